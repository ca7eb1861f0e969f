// The eight exports. No exception leaves them.
#include <new>

#include "context.h"
#include "glamber/glamber.h"
#include "host_read.h"

extern "C" {

GLAMBER_API void GLAMBER_CALL fmp31(GlamberHostRead hostRead) { glamber::installHostRead(hostRead); }

GLAMBER_API GlamberContext *GLAMBER_CALL fmp32(void *hostHandle) {
    if (!hostHandle) return nullptr;
    // Memory running out in new or in the constructor ends as a null result, not as an exception
    // in the host.
    try {
        auto *context = new GlamberContext(hostHandle);
        // A failed engine start does not throw; it leaves the context without an engine, so it is
        // deleted here and the host gets null.
        if (context->ready()) return context;
        delete context;
    } catch (...) {}
    return nullptr;
}

GLAMBER_API void GLAMBER_CALL fmp33(GlamberContext *context, int mode) {
    if (context) context->setMode(mode);
}

GLAMBER_API const int16_t *GLAMBER_CALL fmp36(GlamberContext *context, GlamberProgress progress, int retryLimit,
                                              const volatile int *abortFlag) {
    if (!context) return nullptr;
    try {
        return context->read(progress, retryLimit, abortFlag);
    } catch (...) {
        // By the return value alone the host cannot tell this from a cancelled read.
        return nullptr;
    }
}

GLAMBER_API const int16_t *GLAMBER_CALL fmp35(GlamberContext *context, GlamberProgress progress,
                                              const volatile int *abortFlag) {
    return fmp36(context, progress, 20, abortFlag);
}

// Deleting null does nothing, so no check is needed.
GLAMBER_API void GLAMBER_CALL fmp37(GlamberContext *context) { delete context; }

GLAMBER_API void GLAMBER_CALL fmp38(GlamberContext *context, int sectors) {
    if (context) context->fixOverlap(sectors);
}

GLAMBER_API void GLAMBER_CALL fmp39(GlamberContext *context, int firstSector, int lastSector) {
    if (!context) return;
    // A changed range after a read builds a new engine. A failure is not reported here; without an
    // engine, later reads return null.
    try {
        context->setRange(firstSector, lastSector);
    } catch (...) {}
}

}  // extern "C"

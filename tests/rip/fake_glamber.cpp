// A stand-in for the verified reading library with the same exports, so the
// ripper's own behaviour (reports, skips, exit codes, cancellation, files)
// is tested apart from the real engine. It reads each sector twice, one
// sector per request, and accepts it when both reads agree; after the retry
// limit it skips, unless never skip (32) is set.
// The exports have the header's exact types: a call through a pointer of
// another type is undefined (clang's sanitizer build reports it).
#include "glamber/glamber.h"

#include <cstdint>
#include <cstring>
#include <vector>

struct GlamberContext {
    void *handle;
    int mode = 255;
    int first = 0, last = 0, cursor = 0;
    std::uint8_t sector[2352];
};

namespace {

typedef GlamberHostRead HostRead;
typedef GlamberProgress Progress;
typedef GlamberContext Context;

HostRead g_read = nullptr;

void report(Progress cb, int value, int code) {
    if (cb) cb(value, code);
}

bool readOnce(Context *c, Progress cb, std::uint8_t *dest) {
    int got = g_read(c->handle, dest, c->cursor, 1);
    if (got == -999) return false;
    if (got < 1) report(cb, c->cursor * 1176, 12);
    report(cb, c->cursor * 1176, 0);
    return got >= 1;
}

const std::int16_t *readSector(Context *c, Progress cb, int retries, const volatile int *abortFlag) {
    std::uint8_t again[2352];
    for (int failures = 0;;) {
        if (*abortFlag) return nullptr;
        bool ok = readOnce(c, cb, c->sector) && readOnce(c, cb, again) && std::memcmp(c->sector, again, 2352) == 0;
        if (*abortFlag) return nullptr;
        if (!ok && ++failures < retries) continue;
        if (!ok && (c->mode & 32)) continue;
        if (!ok) report(cb, c->cursor * 1176, 6);
        ++c->cursor;
        return reinterpret_cast<const std::int16_t *>(c->sector);
    }
}

}  // namespace

extern "C" {
GLAMBER_API void fmp31(GlamberHostRead f) { g_read = f; }
GLAMBER_API GlamberContext *fmp32(void *handle) {
    Context *c = new Context();
    c->handle = handle;
    return c;
}
GLAMBER_API void fmp33(GlamberContext *c, int mode) { c->mode = mode; }
GLAMBER_API const int16_t *fmp35(GlamberContext *c, GlamberProgress cb, const volatile int *abortFlag) {
    return readSector(c, cb, 20, abortFlag);
}
GLAMBER_API const int16_t *fmp36(GlamberContext *c, GlamberProgress cb, int retries, const volatile int *abortFlag) {
    return readSector(c, cb, retries, abortFlag);
}
GLAMBER_API void fmp37(GlamberContext *c) { delete c; }
GLAMBER_API void fmp38(GlamberContext *, int) {}
GLAMBER_API void fmp39(GlamberContext *c, int first, int last) {
    c->first = first;
    c->last = last;
    c->cursor = first;
}
}

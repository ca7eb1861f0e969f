/*
 * glamber's eight exports as one table, for hosts that load the library at
 * run time rather than link it.
 *
 * The host loads the library its own way and hands glamberBind a lookup that
 * finds one export in it, by name or, on Windows, by ordinal (the export
 * table gives fmp31..fmp39 the ordinals 1 to 8 in table order). This header
 * knows nothing of any system's loader.
 */
#ifndef GLAMBER_GLAMBER_API_H
#define GLAMBER_GLAMBER_API_H

#include <stddef.h>

#include "glamber/glamber.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The exports in ordinal order: member n (0 to 7) is the export with
 * ordinal n + 1. */
typedef struct GlamberApi {
    void(GLAMBER_CALL *setHostRead)(GlamberHostRead hostRead);       /* fmp31 */
    GlamberContext *(GLAMBER_CALL *createContext)(void *hostHandle); /* fmp32 */
    void(GLAMBER_CALL *setMode)(GlamberContext *context, int mode);  /* fmp33 */
    const int16_t *(GLAMBER_CALL *readSector)(GlamberContext *context, GlamberProgress progress,
                                              const volatile int *abortFlag); /* fmp35 */
    const int16_t *(GLAMBER_CALL *readSectorWithRetries)(GlamberContext *context, GlamberProgress progress,
                                                         int retryLimit, const volatile int *abortFlag); /* fmp36 */
    void(GLAMBER_CALL *releaseContext)(GlamberContext *context);                                         /* fmp37 */
    void(GLAMBER_CALL *setOverlap)(GlamberContext *context, int sectors);                                /* fmp38 */
    void(GLAMBER_CALL *setRange)(GlamberContext *context, int firstSector, int lastSector);              /* fmp39 */
} GlamberApi;

#define GLAMBER_EXPORT_COUNT 8

/* The name of the export with `ordinal` (1 to 8), or null for any other. */
const char *glamberExportName(int ordinal);

/* Some function found in a loaded library; glamberBind casts it. */
typedef void (*GlamberFunction)(void);

/* Finds one export in `library`: by `name`, or by `ordinal` where the host
 * binds by ordinal. Null when the library has no such export. */
typedef GlamberFunction (*GlamberLookup)(void *library, const char *name, int ordinal);

/*
 * Fills every member of `api` through `lookup(library, name, ordinal)`, in
 * ordinal order. Returns how many exports were not found (0: the table is
 * complete), their members left null; when `missing` is not null, their names
 * go there, ", " between two, cut to fit `missingSize` bytes with the
 * terminating zero. Returns -1, and changes nothing, when `api` or `lookup`
 * is null.
 */
int glamberBind(GlamberApi *api, void *library, GlamberLookup lookup, char *missing, size_t missingSize);

#ifdef __cplusplus
}
#endif

#endif

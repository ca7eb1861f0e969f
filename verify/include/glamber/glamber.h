/*
 * glamber: verified reading of CD-DA sectors.
 *
 * The host performs every raw sector read itself, through the host read
 * function it installs with fmp31. A verification context (fmp32) reads a
 * range of sectors (fmp39) one verified sector per call (fmp35, fmp36),
 * correcting jitter, drift and dropped or duplicated samples, retrying or
 * skipping where reads disagree, and reporting what it does through a
 * progress callback. The host owns an abort flag whose address goes with every
 * read; nonzero cancels the read, which then returns null.
 *
 * All exports are cdecl, unmangled, and exported by name.
 */
#ifndef GLAMBER_GLAMBER_H
#define GLAMBER_GLAMBER_H

#include <stdint.h>

#ifdef _WIN32
#define GLAMBER_CALL __cdecl
#ifdef GLAMBER_BUILDING
#define GLAMBER_API __declspec(dllexport)
#else
#define GLAMBER_API __declspec(dllimport)
#endif
#else
#define GLAMBER_CALL
#define GLAMBER_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A sector: 2352 bytes, 588 stereo frames, 1176 16-bit words, in the byte
 * order the host delivered (the library never swaps bytes). */
#define GLAMBER_SECTOR_BYTES 2352
#define GLAMBER_SECTOR_WORDS 1176

/* Mode flags (fmp33). Only these three bits act; the default is 255. */
#define GLAMBER_MODE_VERIFY 1      /* compare every block read with earlier ones */
#define GLAMBER_MODE_OVERLAP 4     /* join fragments to the verified data by overlap */
#define GLAMBER_MODE_NEVER_SKIP 32 /* never give up on a stretch */
#define GLAMBER_MODE_DEFAULT 255
#define GLAMBER_MODE_FAST 0 /* no checking at all */

/* The host read function's result that abandons the current block read. */
#define GLAMBER_READ_ABANDON (-999)

/* Progress codes. Positions count 16-bit words from the start of sector 0
 * (sector x 1176 + word in sector). */
enum GlamberProgressCode {
    GLAMBER_PROGRESS_READ = 0,        /* after every host read: its last sector's position */
    GLAMBER_PROGRESS_VERIFY = 1,      /* a block read or fragment is compared */
    GLAMBER_PROGRESS_EDGE_FIX = 2,    /* a match at a read edge with an offset */
    GLAMBER_PROGRESS_ATOM_FIX = 3,    /* a match edge inside two reads */
    GLAMBER_PROGRESS_SKIP = 6,        /* retries spent: unverified data (or 0 = none) */
    GLAMBER_PROGRESS_DRIFT = 7,       /* a steady offset corrected */
    GLAMBER_PROGRESS_OVERLAP = 9,     /* value: the new overlap in words */
    GLAMBER_PROGRESS_DROPPED = 10,    /* missing samples restored */
    GLAMBER_PROGRESS_DUPLICATED = 11, /* repeated samples removed */
    GLAMBER_PROGRESS_READ_ERROR = 12  /* a host read came back short: first missing sector */
};

/* An opaque verification context. */
typedef struct GlamberContext GlamberContext;

/*
 * The host read function: writes up to `count` sectors starting at
 * `firstSector` to `dest` (room for count x 2352 bytes) and returns how many
 * it delivered from the start (count or more: all; 0..count-1: a short read;
 * negative: none), or GLAMBER_READ_ABANDON to drop the whole block read.
 * `hostHandle` is the pointer given to fmp32; its first 32-bit integer is the
 * sectors per request, the most sectors the library asks for in one call,
 * read afresh at every block read (at least 1). Every request lies inside the
 * range of fmp39; one block read asks for consecutive ascending sectors, 150
 * at most in all.
 */
typedef int(GLAMBER_CALL *GlamberHostRead)(void *hostHandle, void *dest, int firstSector, int count);

/* The progress callback; may be null. Called on the reading thread. */
typedef void(GLAMBER_CALL *GlamberProgress)(int value, int code);

/* Installs the host read function for the whole process. Install it before
 * the first read and do not replace it while a read runs. Until it is
 * installed, every read returns null. */
GLAMBER_API void GLAMBER_CALL fmp31(GlamberHostRead hostRead);

/* A new context for `hostHandle` (mode 255, range sector 0 alone). Makes no
 * call to the host. Null when `hostHandle` is null or memory runs out. */
GLAMBER_API GlamberContext *GLAMBER_CALL fmp32(void *hostHandle);

/* Sets the mode flags. */
GLAMBER_API void GLAMBER_CALL fmp33(GlamberContext *context, int mode);

/* fmp36 with a retry limit of 20. */
GLAMBER_API const int16_t *GLAMBER_CALL fmp35(GlamberContext *context, GlamberProgress progress,
                                              const volatile int *abortFlag);

/*
 * Delivers the sector at the cursor (1176 words, owned by the context, valid
 * until the next read or fmp37 on it) and advances the cursor by one. Null
 * when the abort flag was seen set: the cursor stays, and what was read stays
 * cached, so the host may clear the flag and read the same sector again.
 * A result of GLAMBER_READ_ABANDON alone never makes it return null.
 *
 * Without never skip, a stretch is given up on (code 6) at every fifth failed
 * pass while the overlap is at its ceiling of 32 sectors, or when the count of
 * failed passes equals `retryLimit` (a positive multiple of 5 to matter).
 * With never skip (mode 255) it reads until the sector is verified or the
 * abort flag is set.
 *
 * One sector per request: every request boundary is kept out of the
 * comparison, so with requests of one sector the sector boundaries could never
 * be verified and a checking mode would read forever. With sectors per request
 * 1, the library asks the host for one sector at a time as told, and lets the
 * comparison treat two consecutive requests as one only where other reads
 * show that the two join without a gap or a repeat (an earlier read of one
 * of them that overlaps the other and continues it exactly, or a drive that
 * reads steadily there: the two sectors and those around them read again as
 * they did the time before). Where
 * no read shows that, the seam stays unverified: the stretch is read again,
 * and without never skip it is skipped (code 6), but it is never delivered
 * as verified on the strength of reads that may not join.
 */
GLAMBER_API const int16_t *GLAMBER_CALL fmp36(GlamberContext *context, GlamberProgress progress, int retryLimit,
                                              const volatile int *abortFlag);

/* Releases the context and everything it holds, the last sector included. */
GLAMBER_API void GLAMBER_CALL fmp37(GlamberContext *context);

/* Fixes the overlap at `sectors` x 1176 words (1 to 150 sectors; values
 * outside are brought to the nearer end) for the rest of the context's life. */
GLAMBER_API void GLAMBER_CALL fmp38(GlamberContext *context, int sectors);

/* Sets the range first..last (inclusive; last below first means first alone)
 * and moves the cursor to first. */
GLAMBER_API void GLAMBER_CALL fmp39(GlamberContext *context, int firstSector, int lastSector);

#ifdef __cplusplus
}
#endif

#endif

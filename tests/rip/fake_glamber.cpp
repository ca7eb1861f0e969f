// A stand-in for the verified reading library with the same exports, so the
// ripper's own behaviour (reports, skips, exit codes, cancellation, files)
// is tested apart from the real engine. It reads each sector twice, one
// sector per request, and accepts it when both reads agree; after the retry
// limit it skips, unless never skip (32) is set.
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

typedef int (*HostRead)(void *, void *, int, int);
typedef void (*Progress)(int, int);

HostRead g_read = nullptr;

struct Context {
    void *handle;
    int mode = 255;
    int first = 0, last = 0, cursor = 0;
    std::uint8_t sector[2352];
};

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

const std::int16_t *readSector(Context *c, Progress cb, int retries, int *abortFlag) {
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
__attribute__((visibility("default"))) void fmp31(HostRead f) { g_read = f; }
__attribute__((visibility("default"))) void *fmp32(void *handle) {
    Context *c = new Context();
    c->handle = handle;
    return c;
}
__attribute__((visibility("default"))) void fmp33(void *c, int mode) { static_cast<Context *>(c)->mode = mode; }
__attribute__((visibility("default"))) const std::int16_t *fmp35(void *c, Progress cb, int *abortFlag) {
    return readSector(static_cast<Context *>(c), cb, 20, abortFlag);
}
__attribute__((visibility("default"))) const std::int16_t *fmp36(void *c, Progress cb, int retries, int *abortFlag) {
    return readSector(static_cast<Context *>(c), cb, retries, abortFlag);
}
__attribute__((visibility("default"))) void fmp37(void *c) { delete static_cast<Context *>(c); }
__attribute__((visibility("default"))) void fmp38(void *, int) {}
__attribute__((visibility("default"))) void fmp39(void *c, int first, int last) {
    auto *ctx = static_cast<Context *>(c);
    ctx->first = first;
    ctx->last = last;
    ctx->cursor = first;
}
}

// The verified reading library, loaded at run time and bound by its export
// names, as the suite's host application binds it.
#ifndef RIPCORE_GLAMBER_LIBRARY_H
#define RIPCORE_GLAMBER_LIBRARY_H

#include <cstdint>
#include <string>

namespace ripcore {

extern "C" {
typedef int (*HostReadFunction)(void *hostHandle, void *dest, int firstSector, int count);
typedef void (*ProgressFunction)(int value, int code);
typedef void (*SetHostReadFn)(HostReadFunction);
typedef void *(*CreateContextFn)(void *hostHandle);
typedef void (*SetModeFn)(void *context, int mode);
typedef const std::int16_t *(*ReadSectorFn)(void *context, ProgressFunction, int *abortFlag);
typedef const std::int16_t *(*ReadSectorWithRetriesFn)(void *context, ProgressFunction, int retryLimit, int *abortFlag);
typedef void (*ReleaseContextFn)(void *context);
typedef void (*SetOverlapFn)(void *context, int sectors);
typedef void (*SetRangeFn)(void *context, int firstSector, int lastSector);
}

// Progress codes the ripper acts on.
enum ProgressCode { kProgressRead = 0, kProgressSkip = 6, kProgressReadError = 12 };

// The mode bits.
constexpr int kModeSecure = 255;
constexpr int kModeFast = 0;
constexpr int kModeNeverSkip = 32;

// Words of 16 bits in one sector, the unit of progress positions.
constexpr int kWordsPerSector = 1176;

class GlamberLibrary {
public:
    GlamberLibrary() = default;
    ~GlamberLibrary();
    GlamberLibrary(const GlamberLibrary &) = delete;
    GlamberLibrary &operator=(const GlamberLibrary &) = delete;

    // False with a message in `error` when the file cannot be loaded or
    // lacks one of the exports.
    bool load(const std::string &path, std::string &error);

    SetHostReadFn setHostRead = nullptr;                    // fmp31
    CreateContextFn createContext = nullptr;                // fmp32
    SetModeFn setMode = nullptr;                            // fmp33
    ReadSectorFn readSector = nullptr;                      // fmp35
    ReadSectorWithRetriesFn readSectorWithRetries = nullptr;  // fmp36
    ReleaseContextFn releaseContext = nullptr;              // fmp37
    SetOverlapFn setOverlap = nullptr;                      // fmp38
    SetRangeFn setRange = nullptr;                          // fmp39

private:
    void *handle_ = nullptr;
};

}  // namespace ripcore

#endif

// The verified reading library, loaded at run time and bound by its export
// names, as the suite's host application binds it.
#ifndef RIPCORE_GLAMBER_LIBRARY_H
#define RIPCORE_GLAMBER_LIBRARY_H

#include <mutex>
#include <string>

// Only for the types and the binding: the library is loaded at run time,
// never linked.
#include <glamber/glamber_api.h>

#include "platform/module.h"

namespace ripcore {

using HostReadFunction = GlamberHostRead;
using ProgressFunction = GlamberProgress;

// Progress codes the ripper acts on.
enum ProgressCode {
    kProgressRead = GLAMBER_PROGRESS_READ,
    kProgressSkip = GLAMBER_PROGRESS_SKIP,
    kProgressReadError = GLAMBER_PROGRESS_READ_ERROR,
};

constexpr int kModeSecure = GLAMBER_MODE_DEFAULT;
constexpr int kModeFast = GLAMBER_MODE_FAST;
constexpr int kModeNeverSkip = GLAMBER_MODE_NEVER_SKIP;
constexpr int kModeVerify = GLAMBER_MODE_VERIFY;
constexpr int kModeOverlap = GLAMBER_MODE_OVERLAP;
constexpr int kAbandonBlockRead = GLAMBER_READ_ABANDON;

// Words of 16 bits in one sector, the unit of progress positions.
constexpr int kWordsPerSector = GLAMBER_SECTOR_WORDS;

// The library's exports (GlamberApi's members) once load() has bound them.
class GlamberLibrary : public GlamberApi {
public:
    GlamberLibrary() : GlamberApi{} {}
    GlamberLibrary(const GlamberLibrary &) = delete;
    GlamberLibrary &operator=(const GlamberLibrary &) = delete;

    // False with a message in `error` when the file cannot be loaded or
    // lacks one of the exports.
    bool load(const std::string &path, std::string &error);

    // Installs the host read function once for the process: it must not be
    // replaced while another thread reads.
    void installHostRead(HostReadFunction function) {
        std::call_once(hostReadInstalled_, [&] { setHostRead(function); });
    }

private:
    platform::Module module_;
    std::once_flag hostReadInstalled_;
};

}  // namespace ripcore

#endif

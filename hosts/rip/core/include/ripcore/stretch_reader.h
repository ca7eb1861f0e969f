// Rips a stretch of consecutive sectors through one engine context of the
// verified reading library and hands each sector, in order, to a sink with
// what is known about it.
//
// The stretch is read with a margin on either side where the disc allows, so
// that its first and last sectors lie inside reads that were checked against
// other reads. Where the delivered audio lies is checked against fresh reads
// as the rip goes (see place_check.h); when the engine has locked onto a
// minority position, the unconfirmed part is read again by a fresh context.
// Several stretches may be read at once on different threads, each with its
// own source.
#ifndef RIPCORE_STRETCH_READER_H
#define RIPCORE_STRETCH_READER_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "ripcore/glamber_library.h"
#include "ripcore/sector_source.h"

namespace ripcore {

enum class SectorState : std::uint8_t {
    kVerified,    // verified by the engine, its place confirmed by fresh reads
    kRead,        // read once without checking (no checking mode)
    kUnverified,  // delivered, but not verified: the engine skipped it, or fresh reads did not confirm it
    kMissing,     // no checking mode, and the read of it failed: the bytes are silence
};

class SectorSink {
public:
    virtual ~SectorSink() = default;
    // Sectors arrive in ascending order, each once. False stops the rip.
    virtual bool accept(int sector, const std::uint8_t *bytes, SectorState state) = 0;
};

struct StretchSettings {
    int mode = kModeSecure;
    int retryLimit = -1;     // below 0: the library's own limit
    int overlapSectors = 0;  // 0: the library adapts the overlap
    int sectorsPerRequest = 26;
    // A sector that is still not delivered after this many sectors were
    // read for it is given up (0: never).
    long giveUpAfterSectors = 0;
    // Sectors (ascending) after which the place is checked as well, so that
    // what precedes them reaches the sink promptly: the last sector of each
    // track, say, so that a track is complete before the next one is read.
    std::vector<int> checkAfter;
};

// What was asked of the source, by disc sector.
struct ReadCounts {
    explicit ReadCounts(int sectors = 0);
    // Only sectors firstSector to lastSector are counted (index 0 is
    // firstSector), so that a reader of one track holds counts for that
    // track only, whatever the length of the disc.
    ReadCounts(int firstSector, int lastSector);
    int first = 0;                      // the sector counted at index 0
    std::vector<int> timesRead;         // how often each sector was asked for
    std::vector<int> requestsStarting;  // requests whose first sector it is
    std::vector<int> readErrors;        // short or failed requests whose first missing sector it is
    void countRequest(int firstSector, int count, int delivered);
};

enum class StretchEnd {
    kComplete,     // every sector handed to the sink
    kInterrupted,  // the abort flag was set
    kGaveUp,       // `stuckAt` could not be delivered within the give-up limit
    kStopped,      // the sink refused a sector
    kNoContext,    // the library could not make a context
};

struct StretchResult {
    StretchEnd end = StretchEnd::kComplete;
    int nextSector = 0;  // the first sector not handed to the sink
    int stuckAt = -1;
    int restarts = 0;  // fresh contexts after the engine was found off its place
};

// Rips sectors [first, last] of `source` (clamped to it). `abortFlag` is
// the caller's; `counts`, when given, covers the whole source. The library's
// host read function is installed on the first call.
StretchResult ripStretch(GlamberLibrary &library, SectorSource &source, int first, int last,
                         const StretchSettings &settings, SectorSink &sink, const std::atomic<bool> *abortFlag,
                         ReadCounts *counts = nullptr);

// Sectors read beyond each end of a stretch.
constexpr int kStretchMargin = 2;

}  // namespace ripcore

#endif

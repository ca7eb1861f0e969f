// Rips tracks through the verified reading library: supplies its host read
// function from a sector source, counts what its progress codes say, and
// writes each track with its checksums.
#ifndef RIPCORE_RIPPER_H
#define RIPCORE_RIPPER_H

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "ripcore/cdio_source.h"
#include "ripcore/checksums.h"
#include "ripcore/glamber_library.h"
#include "ripcore/track_writer.h"
#include "ripsim/sector_source.h"

namespace ripcore {

struct RipOptions {
    int mode = kModeSecure;
    int retryLimit = -1;      // below 0: the library's own limit
    int overlapSectors = 0;   // 0: the library adapts the overlap
    int sectorsPerRequest = 26;
    // A sector that is still not delivered after this many sectors were
    // read from the source is given up (0: never give up).
    long giveUpAfterSectors = 0;
    std::string outputDirectory = ".";
    AudioFormat format = AudioFormat::kWav;
    bool showProgress = true;
};

enum class TrackStatus {
    kVerified,     // every sector delivered, none skipped
    kSkipped,      // delivered, but some stretches could not be verified
    kGaveUp,       // a sector could not be read within the give-up limit
    kInterrupted,  // cancelled by the user
    kFailed,       // the output could not be written, or the library failed
};

const char *statusName(TrackStatus status);

struct TrackReport {
    TrackInfo track;
    TrackStatus status = TrackStatus::kFailed;
    std::string file;          // empty unless the track was written
    std::string message;       // why a track failed or was given up
    long sectorsDelivered = 0;
    long hostRequests = 0;
    long hostSectorsRead = 0;  // sectors asked of the source, re-reads included
    long reReads = 0;          // of those, sectors asked for more than once
    long readErrors = 0;       // requests that came back short or failed
    std::vector<long> skippedSectors;  // where verification gave up, ascending
    std::uint32_t crc32 = 0;
    std::uint32_t accurateRipV1 = 0;
    std::uint32_t accurateRipV2 = 0;
};

class Ripper;

// What the library hands back to the host read function.
struct RipHostHandle {
    int sectorsPerRequest;  // read by the library: must come first
    Ripper *ripper;
};

class Ripper {
public:
    // `source` is what the host read function reads (offset correction and
    // fault layer already applied). One Ripper at a time: the library's
    // callbacks carry no user pointer.
    Ripper(GlamberLibrary &library, ripsim::SectorSource &source, RipOptions options);
    ~Ripper();

    TrackReport ripTrack(const TrackInfo &track, TrackPlace place);

    // Safe to call from a signal handler.
    void interrupt() { abortFlag_ = 1; interrupted_ = 1; }
    bool interrupted() const { return interrupted_ != 0; }

    // Called by the library through the static trampolines.
    int hostRead(void *dest, int firstSector, int count);
    void progress(int value, int code);

private:
    const std::int16_t *readOne(GlamberContext *context);
    void finishTrack(TrackReport &report, TrackWriter &writer, bool complete);

    GlamberLibrary &library_;
    ripsim::SectorSource &source_;
    RipOptions options_;
    volatile std::sig_atomic_t abortFlag_ = 0;
    volatile std::sig_atomic_t interrupted_ = 0;
    bool gaveUp_ = false;
    long sectorsSinceDelivery_ = 0;
    TrackReport *current_ = nullptr;
    std::vector<bool> requested_;
};

}  // namespace ripcore

#endif

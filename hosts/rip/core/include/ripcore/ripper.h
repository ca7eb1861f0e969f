// Rips tracks through the verified reading library: adjacent tracks are read
// as one continuous stretch (see stretch_reader.h), so that the boundaries
// between them lie inside checked reads; each track is written with its
// checksums and a report of what is known about its sectors.
#ifndef RIPCORE_RIPPER_H
#define RIPCORE_RIPPER_H

#include <atomic>
#include <cstdint>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostcommon/pcm_source.h"
#include "hostcommon/pipeline.h"
#include "ripcore/accuraterip_db.h"
#include "ripcore/cdio_source.h"
#include "ripcore/checksums.h"
#include "ripcore/glamber_library.h"
#include "ripcore/stretch_reader.h"
#include "ripcore/tag_texts.h"
#include "ripcore/track_writer.h"
#include "ripcore/sector_source.h"

namespace ripcore {

struct TrackReport;
class TrackSpool;

// Called on the reading thread the moment a track's last sector is in,
// while the reading goes on: its report (read counts still growing, they
// come with the final reports) and, with spoolTracks, its audio. The spool
// file goes when the last holder of the audio lets go of it.
using TrackDone = std::function<void(const TrackReport &, std::shared_ptr<const hostcommon::PcmSource>)>;
// With spoolTracks: called on the reading thread when a track's first
// sector is in, with the track's audio as it grows (its report says only
// which track it is). The same spool comes with onTrackDone when the track
// is complete; a track that is not ends its spool as given up.
using TrackBegun = std::function<void(const TrackReport &, std::shared_ptr<TrackSpool>)>;

struct RipOptions {
    StretchSettings reading;
    std::string outputDirectory = ".";
    AudioFormat format = AudioFormat::kWav;
    bool writeFiles = true;  // false: checksums only (the test pass of test and copy)
    bool showProgress = true;
    // A track's file name without extension; trackNN when not given.
    std::map<int, std::string> fileNames;
    // The Vorbis comments of a track's FLAC file, written before the file
    // takes its name.
    std::map<int, VorbisComments> flacTags;
    // Each track goes to "<name>.pcm.part" in the output directory as raw
    // PCM and is handed to onTrackBegun and onTrackDone from there, instead
    // of taking its name: a track's audio is never held in memory.
    bool spoolTracks = false;
    // Where the unfinished files are registered, for an interrupt that
    // cannot wait for the reading to stop; may be null.
    hostcommon::Leftovers *leftovers = nullptr;
    TrackDone onTrackDone;    // called from the reading threads, maybe several at once
    TrackBegun onTrackBegun;  // likewise
    // An image has no head to move: with more than one context, that many
    // threads take the tracks in turn, each track one stretch read by an
    // engine context of its own, through a source of the thread's own
    // (openSource(n) for thread n >= 1; thread 0 reads the Ripper's source).
    int contexts = 1;
    std::function<std::unique_ptr<SectorSource>(int thread)> openSource;
};

enum class TrackStatus {
    kVerified,     // every sector verified and in place
    kRead,         // read without checking: every sector read, none checked
    kSkipped,      // written, but the listed sectors are not verified (or could not be read)
    kMismatch,     // test and copy: the two passes gave different audio
    kGaveUp,       // a sector could not be read within the give-up limit; not written
    kInterrupted,  // cancelled by the user; not written
    kFailed,       // the output could not be written, or the track could not be read at all
};

const char *statusName(TrackStatus status);

struct TrackReport {
    TrackInfo track;
    TrackStatus status = TrackStatus::kFailed;
    std::string file;     // empty unless the track was written
    std::string message;  // why a track failed or was given up
    long sectorsDelivered = 0;
    long hostRequests = 0;
    long hostSectorsRead = 0;          // sectors asked of the source, re-reads and checks included
    long reReads = 0;                  // of those, sectors asked for more than once
    long readErrors = 0;               // requests that came back short or failed
    long restarts = 0;                 // fresh reading contexts after the audio was found off its place
    std::vector<long> skippedSectors;  // sectors of the track that are not verified, ascending
    std::uint32_t crc32 = 0;
    std::uint32_t accurateRipV1 = 0;
    std::uint32_t accurateRipV2 = 0;
    std::optional<std::uint32_t> testCrc32;         // test and copy: the test pass's CRC32
    int peak = 0;                                   // the largest sample magnitude, 0 to 32768
    std::optional<AccurateRipVerdict> accurateRip;  // when the database was asked
    // The playback check of an encoded file: its JSON member
    // ("playback": {...}) and its line for people; empty when none ran.
    std::string playbackJson, playbackText;
    bool complete() const { return sectorsDelivered == track.sectors(); }
};

class Ripper {
public:
    // `source` is what the reads go to (offset correction and fault layer
    // already applied).
    Ripper(GlamberLibrary &library, SectorSource &source, RipOptions options);

    // Rips `tracks` (ascending); `disc` is every audio track of the disc,
    // for the AccurateRip edges. Stops after an interruption.
    std::vector<TrackReport> ripTracks(const std::vector<TrackInfo> &tracks, const std::vector<TrackInfo> &disc);

    // Safe to call from a signal handler.
    void interrupt() { abortFlag_ = true; }
    bool interrupted() const { return abortFlag_; }

private:
    // Rips `reports`' tracks (ascending) through `source`; after an
    // interruption, the reports end with the track it stopped.
    void ripThrough(SectorSource &source, std::vector<TrackReport> &reports, const std::vector<TrackInfo> &disc);
    std::vector<TrackReport> ripInParallel(const std::vector<TrackInfo> &tracks, const std::vector<TrackInfo> &disc);

    GlamberLibrary &library_;
    SectorSource &source_;
    RipOptions options_;
    // Set from a signal handler or another thread: a lock-free atomic.
    std::atomic<bool> abortFlag_{false};
    static_assert(std::atomic<bool>::is_always_lock_free, "interrupt() is called from a signal handler");
};

// Test and copy: the copy pass's reports with the test pass's CRCs, and
// `mismatch` where the two differ.
void combineTestAndCopy(const std::vector<TrackReport> &test, std::vector<TrackReport> &copy);

}  // namespace ripcore

#endif

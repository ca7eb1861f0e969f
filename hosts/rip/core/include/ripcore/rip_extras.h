// What a rip does around reading the tracks: before it, the disc's
// identifiers, its AccurateRip answer (and from it, on request, the drive's
// read offset), its metadata for file names and tags, the audio hidden
// before track 1; after it, each track's AccurateRip verdict, the log and
// the cue sheet beside the files.
#ifndef RIPCORE_RIP_EXTRAS_H
#define RIPCORE_RIP_EXTRAS_H

#include <string>
#include <vector>

#include "ripcore/cdio_source.h"
#include "ripcore/report.h"
#include "ripcore/rip_checks.h"
#include "ripcore/rip_metadata.h"
#include "ripcore/rip_outputs.h"
#include "ripcore/track_naming.h"
#include "ripcore/ripper.h"

namespace ripcore {

struct ExtrasRequest {
    bool lookUp = true;          // ask the AccurateRip database
    AccurateRipSource database;  // where (empty: the public one)
    bool findOffset = false;
    bool hiddenTrack = false;  // rip the audio before track 1 as track 0
    bool writeLog = true;
    std::string metadataFile;
    AlbumFields albumOptions;
    std::string nameTemplate = kDefaultNameTemplate;
};

class RipExtras {
public:
    RipExtras(ExtrasRequest request, const CdioSource &disc, std::string sourcePath);

    // The identifiers, the database's answer and the metadata. False with
    // the reason for a metadata file that is refused.
    bool prepare(std::string &error);
    // Reads the disc uncorrected and finds the correction at which the
    // database's checksums match `tracks`.
    const FoundOffset &findOffset(SectorSource &uncorrected, const std::vector<TrackInfo> &tracks);
    // Looks at the audio before track 1 through the corrected source; with
    // the hidden track asked for and audio there, puts track 0 before
    // `tracks`. Then names the files and gives them their tags.
    void planTracks(SectorSource &corrected, std::vector<TrackInfo> &tracks, RipOptions &options);
    // Judges the tracks and writes the log and the cue sheet into the
    // output folder; what they are is added to `run`. False with the reason
    // when either cannot be written.
    // What the run's report says of the disc, known before the reading.
    void describe(RunSettings &run) const;
    // A track's AccurateRip verdict, as soon as the track is complete.
    void judge(TrackReport &report) const;
    bool finish(const LogSettings &settings, const std::string &outputDirectory, std::vector<TrackReport> &reports,
                RunSettings &run, std::string &error);

    const DiscFacts &facts() const { return facts_; }
    const DiscMetadata &metadata() const { return metadata_.disc; }
    const std::vector<std::string> &warnings() const { return metadata_.warnings; }

private:
    ExtrasRequest request_;
    const CdioSource &disc_;
    std::string sourcePath_;
    DiscFacts facts_;
    bool haveFacts_ = false;
    AccurateRipAnswer answer_;
    FoundOffset offset_;
    RipMetadata metadata_;
};

}  // namespace ripcore

#endif

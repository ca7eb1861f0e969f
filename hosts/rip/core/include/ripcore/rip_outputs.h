// The files a rip leaves beside its tracks: the sealed log (DIR/rip.log)
// and the cue sheet of the ripped files (DIR/disc.cue).
#ifndef RIPCORE_RIP_OUTPUTS_H
#define RIPCORE_RIP_OUTPUTS_H

#include <map>
#include <string>
#include <vector>

#include "ripcore/cue_writer.h"
#include "ripcore/disc_metadata.h"
#include "ripcore/report.h"
#include "ripcore/rip_checks.h"
#include "ripcore/rip_log.h"
#include "ripcore/ripper.h"

namespace ripcore {

// What the log says of the run besides the tracks.
struct LogSettings {
    RunSettings run;
    std::string driveModel;  // empty for an image
    bool isImage = false;
    bool testAndCopy = false;
    int retries = -1;  // below 0: the library's own
    int overlap = 0;   // 0: adaptive
    int sectorsPerRequest = 0;
    long giveUp = 0;
    std::string format;  // "wav", "flac"
    const DiscFacts *disc = nullptr;
};

// "libcdio 2.1.0, libcurl 7.88.1, ..." : the libraries the rip used.
std::string libraryVersions();

RipLog ripLogOf(const LogSettings &settings, const std::vector<TrackReport> &tracks);

// The sheet's files: each audio track of `disc` with its start and pregap,
// the file of each ripped track (its name beside the sheet), and the audio
// before track 1 when it was ripped as track 0.
CueSheetFiles cueFilesOf(const std::vector<TrackInfo> &audioTracks, const std::map<int, int> &pregapStarts,
                         const std::vector<TrackReport> &tracks);

}  // namespace ripcore

#endif

// Makes a cue/bin CD image of the audio a source delivers (simulated music
// for demonstrations and tests): raw 2352-byte sectors with little-endian
// samples.
#ifndef RIPCORE_DISC_IMAGE_H
#define RIPCORE_DISC_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "ripcore/cdio_source.h"
#include "ripcore/sector_source.h"

namespace ripcore {

struct ImageRequest {
    std::string directory;
    int tracks = 3;
    double secondsPerTrack = 20;
    double pregapSeconds = 0;  // an INDEX 00 this long before every track but the first
    double hiddenSeconds = 0;  // audio before track 1's INDEX 01 (a hidden track one)
    bool isrcs = false;        // an ISRC for every track: ZZSIM26 and the track number in 5 digits
    std::string catalog;       // a CATALOG line (13 digits), or none
};

struct SourceTrack {
    TrackInfo place;       // track 0: the hidden audio before track 1
    int pregapStart = -1;  // LSN of its INDEX 00, when it has one
    std::uint32_t crc32 = 0;
    std::uint32_t accurateRipV1 = 0;
    std::uint32_t accurateRipV2 = 0;
};

struct MadeImage {
    std::string cuePath;
    std::string binPath;
    std::vector<SourceTrack> tracks;
};

// The sectors the image of `request` holds, or -1 with a message in `error`
// when the request makes no sensible disc.
int imageSectorCount(const ImageRequest &request, std::string &error);

// Writes <directory>/disc.bin and <directory>/disc.cue (making the
// directory if needed) from the first imageSectorCount() sectors of `audio`.
// Returns false with a message in `error` on failure; nothing half-written
// is left behind then.
bool makeDiscImage(const ImageRequest &request, SectorSource &audio, MadeImage &made, std::string &error);

}  // namespace ripcore

#endif

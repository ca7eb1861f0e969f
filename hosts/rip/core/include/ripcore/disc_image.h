// Makes a cue/bin CD image of simulated music-like audio for demonstrations
// and tests: raw 2352-byte sectors with little-endian samples.
#ifndef RIPCORE_DISC_IMAGE_H
#define RIPCORE_DISC_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "ripcore/cdio_source.h"

namespace ripcore {

struct ImageRequest {
    std::string directory;
    int tracks = 3;
    double secondsPerTrack = 20;
    std::uint64_t seed = 1;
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

// Writes <directory>/disc.bin and <directory>/disc.cue (making the
// directory if needed). Returns false with a message in `error` on failure;
// nothing half-written is left behind then.
bool makeDiscImage(const ImageRequest &request, MadeImage &made, std::string &error);

}  // namespace ripcore

#endif

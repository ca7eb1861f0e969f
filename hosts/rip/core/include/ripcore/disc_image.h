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
};

struct SourceTrack {
    TrackInfo place;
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

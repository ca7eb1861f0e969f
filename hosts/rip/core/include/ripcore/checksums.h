// Checksums of ripped audio: CRC-32 of the PCM bytes, and the AccurateRip
// v1 and v2 track checksums. Both are fed in pieces, in order.
#ifndef RIPCORE_CHECKSUMS_H
#define RIPCORE_CHECKSUMS_H

#include <cstddef>
#include <cstdint>

namespace ripcore {

// The CRC-32 of zlib, PNG and Ethernet (reflected polynomial 0xEDB88320).
class Crc32 {
public:
    void update(const void *data, std::size_t size);
    std::uint32_t value() const { return crc_; }

private:
    std::uint32_t crc_ = 0;
};

// Where a track lies on the disc matters: the first 2939 frames of the
// disc's first track and the last 2940 frames of its last track are left
// out, as drives cannot read reliably up to the disc's edges with every
// read offset.
struct TrackPlace {
    bool firstOnDisc = false;
    bool lastOnDisc = false;
};

class AccurateRip {
public:
    AccurateRip(long trackFrames, TrackPlace place);
    // Frames are 4 bytes: left then right, each little-endian 16-bit.
    void update(const std::uint8_t *frames, std::size_t frameCount);
    std::uint32_t v1() const { return v1_; }
    std::uint32_t v2() const { return v2_; }

private:
    std::uint64_t position_ = 0;  // 1-based index of the next frame
    std::uint64_t firstCounted_;
    std::uint64_t lastCounted_;
    std::uint32_t v1_ = 0;
    std::uint32_t v2_ = 0;
};

}  // namespace ripcore

#endif

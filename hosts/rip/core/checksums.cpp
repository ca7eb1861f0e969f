#include "ripcore/checksums.h"

#include <libdeflate.h>

#include <algorithm>

namespace ripcore {

namespace {

constexpr long kEdgeFramesFirst = 5 * 588 - 1;  // 2939
constexpr long kEdgeFramesLast = 5 * 588;       // 2940

}  // namespace

void Crc32::update(const void *data, std::size_t size) {
    // libdeflate's CRC folds 16 bytes or more at a time with carry-less
    // multiplication where the processor has it: several times zlib's speed,
    // and the CRC was the largest cost of a clean rip after the engine.
    crc_ = libdeflate_crc32(crc_, data, size);
}

AccurateRip::AccurateRip(long trackFrames, TrackPlace place) {
    long first = place.firstOnDisc ? kEdgeFramesFirst + 1 : 1;
    long last = place.lastOnDisc ? trackFrames - kEdgeFramesLast : trackFrames;
    firstCounted_ = static_cast<std::uint64_t>(first);
    lastCounted_ = last < first ? 0 : static_cast<std::uint64_t>(last);
}

void AccurateRip::update(const std::uint8_t *frames, std::size_t frameCount) {
    // Only the counted frames of this piece are visited, without a test per frame.
    const std::uint64_t first = position_ + 1;  // the position of frames[0]
    position_ += frameCount;
    const std::uint64_t from = std::max(first, firstCounted_);
    const std::uint64_t to = std::min(position_, lastCounted_);
    for (std::uint64_t position = from; position <= to; ++position) {
        const std::uint8_t *f = frames + 4 * (position - first);
        std::uint32_t sample = static_cast<std::uint32_t>(f[0]) | static_cast<std::uint32_t>(f[1]) << 8 |
                               static_cast<std::uint32_t>(f[2]) << 16 | static_cast<std::uint32_t>(f[3]) << 24;
        std::uint64_t product = static_cast<std::uint64_t>(sample) * position;
        v1_ += static_cast<std::uint32_t>(product);
        v2_ += static_cast<std::uint32_t>(product) + static_cast<std::uint32_t>(product >> 32);
    }
}

}  // namespace ripcore

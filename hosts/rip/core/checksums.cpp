#include "ripcore/checksums.h"

#include <array>

namespace ripcore {

namespace {

constexpr long kEdgeFramesFirst = 5 * 588 - 1;  // 2939
constexpr long kEdgeFramesLast = 5 * 588;       // 2940

std::array<std::uint32_t, 256> makeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

}  // namespace

void Crc32::update(const void *data, std::size_t size) {
    static const std::array<std::uint32_t, 256> table = makeCrcTable();
    const auto *p = static_cast<const std::uint8_t *>(data);
    std::uint32_t c = state_;
    for (std::size_t i = 0; i < size; ++i) c = table[(c ^ p[i]) & 0xff] ^ (c >> 8);
    state_ = c;
}

AccurateRip::AccurateRip(long trackFrames, TrackPlace place) {
    long first = place.firstOnDisc ? kEdgeFramesFirst + 1 : 1;
    long last = place.lastOnDisc ? trackFrames - kEdgeFramesLast : trackFrames;
    firstCounted_ = static_cast<std::uint64_t>(first);
    lastCounted_ = last < first ? 0 : static_cast<std::uint64_t>(last);
}

void AccurateRip::update(const std::uint8_t *frames, std::size_t frameCount) {
    for (std::size_t i = 0; i < frameCount; ++i) {
        ++position_;
        if (position_ < firstCounted_ || position_ > lastCounted_) continue;
        const std::uint8_t *f = frames + 4 * i;
        std::uint32_t sample = static_cast<std::uint32_t>(f[0]) | static_cast<std::uint32_t>(f[1]) << 8 |
                               static_cast<std::uint32_t>(f[2]) << 16 | static_cast<std::uint32_t>(f[3]) << 24;
        std::uint64_t product = static_cast<std::uint64_t>(sample) * position_;
        v1_ += static_cast<std::uint32_t>(product);
        v2_ += static_cast<std::uint32_t>(product) + static_cast<std::uint32_t>(product >> 32);
    }
}

}  // namespace ripcore

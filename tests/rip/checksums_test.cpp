// CRC-32 and the AccurateRip v1/v2 track checksums.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ripcore/checksums.h"
#include "ripsim/simulated_disc.h"

using namespace ripcore;

namespace {

std::vector<std::uint8_t> framesOf(const std::vector<std::uint32_t> &samples) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t s : samples)
        for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<std::uint8_t>(s >> (8 * k)));
    return bytes;
}

std::vector<std::uint8_t> musicTrack(long frames) {
    ripsim::SimulatedDisc disc(11, static_cast<int>(frames / 588));
    return ripsim::readAll(disc);
}

struct Sums {
    std::uint32_t v1, v2;
};

Sums sumsOf(const std::vector<std::uint8_t> &bytes, TrackPlace place, std::size_t piece) {
    const long frames = static_cast<long>(bytes.size() / 4);
    AccurateRip ar(frames, place);
    for (long at = 0; at < frames; at += static_cast<long>(piece))
        ar.update(bytes.data() + at * 4, std::min<std::size_t>(piece, static_cast<std::size_t>(frames - at)));
    return {ar.v1(), ar.v2()};
}

}  // namespace

// Against zlib's CRC: every start alignment, lengths around the 16- and
// 64-byte steps a vector implementation folds by, and a sector's worth fed
// in uneven pieces.
TEST(Crc32, AgreesWithZlibOnEveryAlignmentAndLength) {
    const std::vector<std::uint8_t> bytes = musicTrack(4 * 588);
    for (std::size_t start = 0; start < 64; ++start) {
        for (std::size_t length : {0, 1, 3, 15, 16, 17, 63, 64, 65, 127, 128, 255, 2352, 4096, 9001}) {
            Crc32 ours;
            ours.update(bytes.data() + start, length);
            const auto theirs = static_cast<std::uint32_t>(crc32(0, bytes.data() + start, static_cast<uInt>(length)));
            ASSERT_EQ(ours.value(), theirs) << "start " << start << ", length " << length;
        }
    }
    Crc32 pieces;
    for (std::size_t at = 0, step = 1; at < bytes.size(); at += step, step = step * 3 % 1000 + 1)
        pieces.update(bytes.data() + at, std::min(step, bytes.size() - at));
    EXPECT_EQ(pieces.value(), static_cast<std::uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size()))));
}

TEST(Crc32, KnownValuesAndPieces) {
    Crc32 empty;
    EXPECT_EQ(empty.value(), 0u);
    Crc32 check;
    check.update("123456789", 9);
    EXPECT_EQ(check.value(), 0xCBF43926u);
    Crc32 pieces;
    pieces.update("1234", 4);
    pieces.update("", 0);
    pieces.update("56789", 5);
    EXPECT_EQ(pieces.value(), 0xCBF43926u);
}

// Worked by hand: v1 keeps the low 32 bits of each product, v2 adds both
// halves; samples are left in the low and right in the high 16 bits.
TEST(AccurateRip, HandComputedSmallTrack) {
    // products: 1 * 0x00000001, 2 * 0xFFFFFFFF = 0x1FFFFFFFE, 3 * 0x80000000 = 0x180000000
    std::vector<std::uint8_t> bytes = framesOf({0x00000001u, 0xFFFFFFFFu, 0x80000000u});
    Sums s = sumsOf(bytes, {}, 3);
    EXPECT_EQ(s.v1, 0x7FFFFFFFu);  // 1 + 0xFFFFFFFE + 0x80000000
    EXPECT_EQ(s.v2, 0x80000001u);  // 1 + (0xFFFFFFFE + 1) + (0x80000000 + 1)
    // left 0x1234 and right 0x5678 of one frame make the sample 0x56781234
    std::vector<std::uint8_t> one = {0x34, 0x12, 0x78, 0x56};
    EXPECT_EQ(sumsOf(one, {}, 1).v1, 0x56781234u);
}

// The published definition, written out plainly: 0-based frame i has the
// multiplier i + 1; the first track leaves out its first 5 sectors less one
// frame, the last track its last 5 sectors.
Sums publishedDefinition(const std::vector<std::uint8_t> &bytes, TrackPlace place) {
    const std::uint64_t n = bytes.size() / 4;
    std::uint32_t v1 = 0, v2 = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        if (place.firstOnDisc && i < 5 * 588 - 1) continue;
        if (place.lastOnDisc && i >= n - 5 * 588) continue;
        std::uint32_t sample;
        std::memcpy(&sample, &bytes[i * 4], 4);  // little-endian host
        std::uint64_t product = static_cast<std::uint64_t>(sample) * (i + 1);
        v1 += static_cast<std::uint32_t>(product);
        v2 += static_cast<std::uint32_t>(product >> 32) + static_cast<std::uint32_t>(product);
    }
    return {v1, v2};
}

TEST(AccurateRip, MatchesThePublishedDefinitionForEveryPlaceOnTheDisc) {
    const std::vector<std::uint8_t> track = musicTrack(40 * 588);
    struct Case {
        TrackPlace place;
        std::size_t piece;
    } cases[] = {{{false, false}, 588}, {{true, false}, 1000}, {{false, true}, 7}, {{true, true}, 23520}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.place.firstOnDisc) + std::to_string(c.place.lastOnDisc));
        Sums want = publishedDefinition(track, c.place);
        Sums got = sumsOf(track, c.place, c.piece);
        EXPECT_EQ(got.v1, want.v1);
        EXPECT_EQ(got.v2, want.v2);
    }
}

// The edges: which frames of the first and last tracks count.
TEST(AccurateRip, ExcludesExactly2939FramesAtTheStartAnd2940AtTheEnd) {
    const std::vector<std::uint8_t> track = musicTrack(20 * 588);
    const long n = static_cast<long>(track.size() / 4);
    struct Case {
        TrackPlace place;
        long frame;   // 0-based frame that is changed
        bool counts;  // whether the checksums must change
    } cases[] = {
        {{true, false}, 0, false},     {{true, false}, 2938, false},     {{true, false}, 2939, true},
        {{false, true}, n - 1, false}, {{false, true}, n - 2940, false}, {{false, true}, n - 2941, true},
        {{false, false}, 0, true},     {{false, false}, n - 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame);
        std::vector<std::uint8_t> changed = track;
        changed[c.frame * 4] ^= 0x01;
        Sums a = sumsOf(track, c.place, 588), b = sumsOf(changed, c.place, 588);
        EXPECT_EQ(a.v1 != b.v1, c.counts);
        EXPECT_EQ(a.v2 != b.v2, c.counts);
    }
}

TEST(AccurateRip, TooShortForItsEdgesGivesZero) {
    std::vector<std::uint8_t> bytes = framesOf(std::vector<std::uint32_t>(4000, 0x01010101u));
    Sums s = sumsOf(bytes, {true, true}, 4000);
    EXPECT_EQ(s.v1, 0u);
    EXPECT_EQ(s.v2, 0u);
}

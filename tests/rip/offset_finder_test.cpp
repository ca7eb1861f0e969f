// Finding the read offset: a simulated disc is "read" shifted by a known
// correction, and the finder must name that correction from the checksums
// the disc itself gives (worked out with the plain track checksum).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ripcore/checksums.h"
#include "ripcore/offset_finder.h"
#include "ripsim/simulated_disc.h"

using namespace ripcore;

namespace {

constexpr long kSector = 588;
// The third track is too short for a frame-450 checksum.
const long kTrackSectors[] = {470, 455, 430};
constexpr int kTracks = 3;
const AccurateRipDiscId kDisc{kTracks, 1, 2, 3};

using Bytes = std::vector<std::uint8_t>;

struct Disc {
    Bytes audio;
    long trackStart[kTracks];
    long trackFrames[kTracks];
};

Disc makeDisc(std::uint64_t seed) {
    long sectors = 0;
    Disc disc{};
    for (int t = 0; t < kTracks; ++t) {
        disc.trackStart[t] = sectors * kSector;
        disc.trackFrames[t] = kTrackSectors[t] * kSector;
        sectors += kTrackSectors[t];
    }
    ripsim::SimulatedDisc source(seed, static_cast<int>(sectors));
    disc.audio = ripsim::readAll(source);
    return disc;
}

TrackPlace placeOf(int t) { return {t == 0, t == kTracks - 1}; }

// The disc as a drive reads it that needs correction `c`: frame q of the
// read is frame q - c of the disc, silence beyond the disc's edges.
Bytes readWithCorrectionNeeded(const Bytes &audio, int c) {
    Bytes read(audio.size(), 0);
    const long frames = static_cast<long>(audio.size() / 4);
    for (long q = 0; q < frames; ++q) {
        const long p = q - c;
        if (p >= 0 && p < frames) std::copy_n(audio.begin() + 4 * p, 4, read.begin() + 4 * q);
    }
    return read;
}

// The widened read of each track the finder takes.
struct Reads {
    std::vector<Bytes> buffers;
    std::vector<ReadTrack> tracks;
};

Reads widenedReads(const Disc &disc, const Bytes &read) {
    Reads reads;
    const long frames = static_cast<long>(read.size() / 4);
    for (int t = 0; t < kTracks; ++t) {
        Bytes buffer(4 * static_cast<std::size_t>(disc.trackFrames[t] + 2 * kOffsetSearchRadius), 0);
        for (long i = 0; i < disc.trackFrames[t] + 2 * kOffsetSearchRadius; ++i) {
            const long q = disc.trackStart[t] - kOffsetSearchRadius + i;
            if (q >= 0 && q < frames) std::copy_n(read.begin() + 4 * q, 4, buffer.begin() + 4 * i);
        }
        reads.buffers.push_back(std::move(buffer));
    }
    for (int t = 0; t < kTracks; ++t)
        reads.tracks.push_back(
            {t + 1, disc.trackFrames[t], placeOf(t), reads.buffers[static_cast<std::size_t>(t)].data()});
    return reads;
}

enum class Kind { V1, V2 };

// A database block for the disc's audio: the track checksums of one kind and
// the v1 checksum of each track's frame 450 (0 for a track too short).
AccurateRipBlock blockOf(const Disc &disc, Kind kind, int confidence, int tracks = kTracks) {
    AccurateRipBlock block{kDisc, {}};
    for (int t = 0; t < kTracks; ++t) {
        const std::uint8_t *track = disc.audio.data() + 4 * disc.trackStart[t];
        AccurateRip whole(disc.trackFrames[t], placeOf(t));
        whole.update(track, static_cast<std::size_t>(disc.trackFrames[t]));
        std::uint32_t frame450 = 0;
        if (disc.trackFrames[t] >= 451 * kSector) {
            AccurateRip sector(kSector, {});
            sector.update(track + 4 * 450 * kSector, kSector);
            frame450 = sector.v1();
        }
        const int entryConfidence = t < tracks ? confidence : 0;
        block.tracks.push_back({entryConfidence, kind == Kind::V1 ? whole.v1() : whole.v2(), frame450});
    }
    return block;
}

AccurateRipAnswer answerOf(std::vector<AccurateRipBlock> blocks) {
    AccurateRipAnswer answer;
    answer.readable = true;
    answer.blocks = std::move(blocks);
    return answer;
}

}  // namespace

TEST(OffsetFinder, NamesTheCorrectionTheReadNeeds) {
    const Disc disc = makeDisc(21);
    struct Case {
        int correction;
        Kind kind;
        int tracks, frame450Tracks;
    };
    // v2 checksums do not slide: those are found through frame 450, which the
    // short third track lacks. Up to 2939 frames lost before the disc's start
    // and 2940 past its end fall in what the track checksums leave out; at
    // +-3000 the first or last track loses counted frames and cannot match.
    const Case cases[] = {
        {667, Kind::V1, 3, 2},  {-1164, Kind::V1, 3, 2}, {6, Kind::V2, 2, 2},
        {0, Kind::V2, 2, 2},    {2940, Kind::V1, 3, 2},  {-2939, Kind::V2, 2, 2},
        {3000, Kind::V1, 2, 2}, {-3000, Kind::V1, 2, 2}, {-3000, Kind::V2, 1, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.correction);
        const Bytes read = readWithCorrectionNeeded(disc.audio, c.correction);
        const Reads reads = widenedReads(disc, read);
        const auto found = findReadOffset(reads.tracks, answerOf({blockOf(disc, c.kind, 7)}));
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found[0].correction, c.correction);
        EXPECT_EQ(found[0].tracksMatched, c.tracks);
        EXPECT_EQ(found[0].frame450TracksMatched, c.frame450Tracks);
        EXPECT_EQ(found[0].confidence, 7);
    }
}

// Two pressings in the database: ours, and one whose audio lies 200 frames
// later, more confident but only on two tracks. Both corrections are
// named, ours first because it matches more tracks.
TEST(OffsetFinder, SeveralPressingsRankByTracksMatched) {
    const Disc disc = makeDisc(22);
    Disc later = disc;
    later.audio = readWithCorrectionNeeded(disc.audio, 200);
    const Bytes read = readWithCorrectionNeeded(disc.audio, 48);
    const Reads reads = widenedReads(disc, read);
    const auto found =
        findReadOffset(reads.tracks, answerOf({blockOf(disc, Kind::V1, 5), blockOf(later, Kind::V1, 30, 2)}));
    ASSERT_GE(found.size(), 2u);
    EXPECT_EQ(found[0].correction, 48);
    EXPECT_EQ(found[0].tracksMatched, 3);
    EXPECT_EQ(found[1].correction, 48 - 200);
    EXPECT_EQ(found[1].tracksMatched, 2);
    EXPECT_EQ(found[1].confidence, 30);
}

TEST(OffsetFinder, NothingFoundForAnotherDiscOrOutOfReach) {
    const Disc disc = makeDisc(23);
    const Disc other = makeDisc(24);
    const Reads reads = widenedReads(disc, readWithCorrectionNeeded(disc.audio, 12));
    EXPECT_TRUE(findReadOffset(reads.tracks, answerOf({blockOf(other, Kind::V1, 9)})).empty());
    AccurateRipAnswer unreadable;
    EXPECT_TRUE(findReadOffset(reads.tracks, unreadable).empty());
    const Reads tooFar = widenedReads(disc, readWithCorrectionNeeded(disc.audio, 3001));
    EXPECT_TRUE(findReadOffset(tooFar.tracks, answerOf({blockOf(disc, Kind::V1, 9)})).empty());
}

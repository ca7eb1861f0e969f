// The simulated disc and the fault layer: determinism, and each kind of
// fault doing what it claims, checked against the clean source.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "ripsim/fault_layer.h"
#include "ripsim/sector_source.h"
#include "ripsim/simulated_disc.h"

using namespace ripsim;
using namespace ripcore;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The buffer is filled with 0xEE before the read, so that a check can tell bytes the source left
// alone from bytes it delivered. It keeps the size asked for even when the read is short or fails;
// how much of it counts is told by *result.
Bytes readSectors(SectorSource &source, int first, int count, int *result) {
    Bytes out(static_cast<std::size_t>(count) * kSectorBytes, 0xEE);
    *result = source.read(first, count, out.data());
    return out;
}

// Positions and lengths are in frames of 4 bytes, not in sectors. A range that does not lie wholly
// on the disc counts as unequal, which lets callers try shifted positions without checking the
// ends first.
bool framesEqual(const Bytes &disc, long discFrame, const std::uint8_t *got, long frames) {
    if (discFrame < 0 || (discFrame + frames) * kFrameBytes > static_cast<long>(disc.size())) return false;
    return std::memcmp(disc.data() + discFrame * kFrameBytes, got, frames * kFrameBytes) == 0;
}

// Gives the index of the first frame that differs, counted from the start of the read, or `frames`
// when none does.
long firstDifference(const Bytes &disc, long discFrame, const std::uint8_t *got, long frames) {
    for (long i = 0; i < frames; ++i)
        if (!framesEqual(disc, discFrame + i, got + i * kFrameBytes, 1)) return i;
    return frames;
}

// The sector numbers written into the tests below (stretches at 300, a span up to 199, requests up
// to 595) rely on this size.
constexpr int kDiscSectors = 600;

// Made once from seed 7 and then shared: the fault tests read from these bytes and compare against
// them too.
const Bytes &referenceDisc() {
    static Bytes bytes = [] {
        SimulatedDisc disc(7, kDiscSectors);
        return readAll(disc);
    }();
    return bytes;
}

}  // namespace

TEST(SimulatedDisc, SameSeedSameBytesWhateverTheRequestSizes) {
    SimulatedDisc a(7, kDiscSectors), b(7, kDiscSectors), other(8, kDiscSectors);
    Bytes pieced;
    // s moves on by the step just read before the next step is worked out, so the pieces of 1, 14,
    // 27, 40 sectors and so on join without a gap.
    for (int s = 0, step = 1; s < kDiscSectors; s += step, step = step % 97 + 13) {
        // The last piece is cut at the end of the disc: at sector 579 the step is 60, but 21
        // sectors are left.
        int n = std::min(step, kDiscSectors - s), got = 0;
        Bytes part = readSectors(b, s, n, &got);
        ASSERT_EQ(got, n);
        pieced.insert(pieced.end(), part.begin(), part.end());
    }
    EXPECT_EQ(readAll(a), pieced);
    EXPECT_EQ(pieced, referenceDisc());
    // Without this, a generator that ignored its seed would pass.
    EXPECT_NE(readAll(other), referenceDisc());
}

TEST(SimulatedDisc, SoundsLikeMusicNotSilenceOrNoise) {
    const Bytes &disc = referenceDisc();
    long zeroRun = 0, longestZeroRun = 0, loud = 0;
    const long frames = static_cast<long>(disc.size()) / kFrameBytes;
    for (long i = 0; i < frames; ++i) {
        std::int16_t left, right;
        std::memcpy(&left, &disc[i * 4], 2);
        std::memcpy(&right, &disc[i * 4 + 2], 2);
        // A frame is silent when both channels are zero; a single sample other than zero starts
        // the count again.
        zeroRun = (left == 0 && right == 0) ? zeroRun + 1 : 0;
        longestZeroRun = std::max(longestZeroRun, zeroRun);
        if (std::abs(left) > 2000) ++loud;
    }
    EXPECT_LT(longestZeroRun, 3);
    EXPECT_GT(loud, frames / 4);  // tones, not just the noise floor
    // No repetition at a sector's distance, as the tones are not sector-periodic.
    EXPECT_NE(std::memcmp(&disc[0], &disc[kSectorBytes], kSectorBytes), 0);
}

TEST(SimulatedDisc, RequestsOutsideTheDisc) {
    SimulatedDisc disc(1, 10);
    int got = 0;
    readSectors(disc, -1, 2, &got);
    EXPECT_LT(got, 0);
    readSectors(disc, 10, 1, &got);
    EXPECT_LT(got, 0);
    // A request that starts on the disc and runs past its end is cut, not refused: sectors 8 and 9
    // are delivered. Starting outside the disc or asking for no sectors is an error.
    readSectors(disc, 8, 5, &got);
    EXPECT_EQ(got, 2);
    readSectors(disc, 0, 0, &got);
    EXPECT_LT(got, 0);
}

TEST(OffsetSource, ShiftsTheWindowAndFillsZerosOutsideTheDisc) {
    MemorySource disc(referenceDisc());
    for (int offset : {0, 1, -1, 30, -30, 588, -700, 1200}) {
        SCOPED_TRACE(offset);
        OffsetSource shifted(disc, offset);
        for (int first : {0, 5, kDiscSectors - 3}) {
            int got = 0;
            Bytes out = readSectors(shifted, first, 3, &got);
            // The count is full even where the window leaves the disc, since the missing frames
            // are delivered as zeros.
            ASSERT_EQ(got, 3);
            for (long i = 0; i < 3L * kFramesPerSector; ++i) {
                // Frame i of the read is the disc's frame first * 588 + offset + i. With offset
                // -30 and first 0, the first 30 frames are zeros and disc frame 0 comes at i = 30;
                // with offset 1200 and first 597, 564 frames are real and the last 1200 are zeros.
                long frame = first * 588L + offset + i;
                bool inside = frame >= 0 && frame < kDiscSectors * 588L;
                Bytes zero(4, 0);
                const std::uint8_t *expected = inside ? &referenceDisc()[frame * 4] : zero.data();
                ASSERT_EQ(std::memcmp(&out[i * 4], expected, 4), 0) << "frame " << i;
            }
        }
    }
}

// Every fault kind at probability 1, checked over many requests against
// what the clean disc holds.
struct FaultCase {
    // More than a label: the test that runs the cases picks other requests for the one named
    // "garbage".
    std::string name;
    FaultProfile profile;
    // Checks one request's result; `got` is the read's result.
    std::function<void(int first, int count, int got, const std::uint8_t *out)> check;
};

std::vector<FaultCase> faultCases() {
    // The checks keep a reference to these bytes after this function returns, which holds because
    // they are static.
    const Bytes &disc = referenceDisc();
    std::vector<FaultCase> cases;

    cases.push_back({"clean", FaultProfile{}, [&disc](int first, int count, int got, const std::uint8_t *out) {
                         ASSERT_EQ(got, count);
                         EXPECT_TRUE(framesEqual(disc, first * 588L, out, count * 588L));
                     }});

    FaultProfile jitter;
    jitter.jitterProbability = 1;
    jitter.maxJitterFrames = 5;
    cases.push_back({"jitter", jitter, [&disc](int first, int count, int got, const std::uint8_t *out) {
                         ASSERT_EQ(got, count);
                         int found = 0;
                         for (int j = -5; j <= 5; ++j) {
                             // At probability 1 each read has to move, so a match at the unshifted
                             // place does not count.
                             if (j == 0) continue;
                             long at = first * 588L + j;
                             // frames outside the disc read as zeros: compare the inside part
                             long skip = at < 0 ? -at : 0;
                             // For a read of one sector at 0 shifted by -3, at is -3 and skip is
                             // 3: the output from its frame 3 on is compared with the disc from
                             // frame 0 on, 585 frames in all.
                             long n = std::min(count * 588L, kDiscSectors * 588L - at) - skip;
                             if (framesEqual(disc, at + skip, out + skip * 4, n)) found = j;
                         }
                         EXPECT_NE(found, 0) << "not a whole-frame shift of 1..5 frames";
                     }});

    for (bool drop : {true, false}) {
        FaultProfile p;
        (drop ? p.dropProbability : p.duplicateProbability) = 1;
        (drop ? p.maxDropFrames : p.maxDuplicateFrames) = 4;
        cases.push_back(
            {drop ? "drop" : "duplicate", p, [&disc, drop](int first, int count, int got, const std::uint8_t *out) {
                 ASSERT_EQ(got, count);
                 const long frames = count * 588L, base = first * 588L;
                 // Here p is the frame at which the read leaves the clean disc, not the profile
                 // outside the lambda.
                 long p = firstDifference(disc, base, out, frames);
                 ASSERT_LT(p, frames) << "no frames lost or repeated";
                 bool explained = false;
                 for (long d = 1; d <= 4 && !explained; ++d) {
                     long from = drop ? p : p + d;  // a repeat is only seen after d frames
                     // With p = 100 and d = 3, a drop puts disc frame 103 (counted from base) at
                     // output frame 100. A repeat puts frames 97 to 99 there once more, and frame
                     // 100 follows at output frame 103.
                     long source = base + from + (drop ? d : -d);
                     long n = std::min(frames - from, kDiscSectors * 588L - source);
                     // The test of from comes first because a repeat close to the end can put p +
                     // d past the read, which would make n negative. It also keeps the comparison
                     // of the repeated frames below inside the buffer.
                     explained = from <= frames && framesEqual(disc, source, out + from * 4, n);
                     if (!drop) explained = explained && framesEqual(disc, base + p - d, out + p * 4, d);
                 }
                 EXPECT_TRUE(explained) << "rest of the read is not shifted by 1..4 frames";
             }});
    }

    FaultProfile garbage;
    // Both ends of a stretch belong to it, so these are sectors 100, 101, 102 and 300.
    garbage.garbageStretches = {{100, 102}, {300, 300}};
    cases.push_back({"garbage", garbage, [&disc](int first, int count, int got, const std::uint8_t *out) {
                         ASSERT_EQ(got, count);
                         for (int j = 0; j < count; ++j) {
                             int s = first + j;
                             bool bad = (s >= 100 && s <= 102) || s == 300;
                             EXPECT_EQ(framesEqual(disc, s * 588L, out + j * kSectorBytes, 588), !bad) << s;
                         }
                     }});

    FaultProfile shortReads;
    shortReads.shortReadProbability = 1;
    cases.push_back({"short", shortReads, [&disc](int first, int count, int got, const std::uint8_t *out) {
                         ASSERT_GE(got, 0);
                         // The result has to be smaller than the request, so a request for one
                         // sector can only give 0.
                         ASSERT_LT(got, count);
                         EXPECT_TRUE(framesEqual(disc, first * 588L, out, got * 588L));
                         // nothing is written past what was delivered
                         for (long i = got * 2352L; i < count * 2352L; ++i) ASSERT_EQ(out[i], 0xEE);
                     }});

    FaultProfile failed;
    failed.failedReadProbability = 1;
    cases.push_back({"failed", failed, [](int, int count, int got, const std::uint8_t *out) {
                         EXPECT_LT(got, 0);
                         for (long i = 0; i < count * 2352L; ++i) ASSERT_EQ(out[i], 0xEE);
                     }});
    return cases;
}

TEST(FaultLayer, EachFaultKindDoesWhatItSays) {
    for (const FaultCase &c : faultCases()) {
        SCOPED_TRACE(c.name);
        MemorySource disc(referenceDisc());
        FaultLayer faulty(disc, c.profile, 42);
        for (int r = 0; r < 60; ++r) {
            // Counts run from 1 to 26 and starts stay below 570, so no request reaches the end of
            // the disc at 600; r = 1 asks for 8 sectors from 37.
            int first = (r * 37) % (kDiscSectors - 30), count = 1 + (r * 7) % 26, got = 0;
            // Starts between 90 and 309 bring the requests close to both garbage stretches.
            if (c.name == "garbage") first = 90 + (r * 13) % 220;
            Bytes out = readSectors(faulty, first, count, &got);
            c.check(first, count, got, out.data());
            // A failed ASSERT in a check leaves just that lambda, so the loop has to stop by
            // itself.
            if (HasFailure()) return;
        }
    }
}

TEST(FaultLayer, GarbageDiffersOnEveryRead) {
    MemorySource disc(referenceDisc());
    FaultProfile p;
    p.garbageStretches = {{10, 10}};
    FaultLayer faulty(disc, p, 1);
    int got = 0;
    Bytes a = readSectors(faulty, 10, 1, &got), b = readSectors(faulty, 10, 1, &got);
    EXPECT_NE(a, b);
    // The count is of sectors delivered as garbage, one for each of the two reads.
    EXPECT_EQ(faulty.stats().garbageSectors, 2);
}

TEST(FaultLayer, SameSeedRepeatsTheRunAnotherSeedDoesNot) {
    auto run = [](std::uint64_t seed) {
        MemorySource disc(referenceDisc());
        FaultProfile p = *faultPreset("flaky", {0, kDiscSectors - 1});
        // This replaces whatever stretches the preset brought along.
        p.garbageStretches = {{50, 52}};
        FaultLayer faulty(disc, p, seed);
        Bytes all;
        for (int r = 0; r < 80; ++r) {
            int got = 0;
            Bytes out = readSectors(faulty, (r * 11) % 500, 26, &got);
            // The whole buffer is kept, with any 0xEE left in it, so two runs also have to agree
            // on what was not delivered.
            all.insert(all.end(), out.begin(), out.end());
            // The result goes in as one byte, so runs that differ just in a short or failed read
            // compare unequal; -1 becomes 255.
            all.push_back(static_cast<std::uint8_t>(got));
        }
        return all;
    };
    EXPECT_EQ(run(5), run(5));
    EXPECT_NE(run(5), run(6));
}

TEST(FaultLayer, PresetsByName) {
    for (const std::string &name : faultPresetNames()) EXPECT_TRUE(faultPreset(name, {0, 99}).has_value()) << name;
    EXPECT_FALSE(faultPreset("nonsense", {0, 99}).has_value());
    FaultProfile g = *faultPreset("garbage-stretch", {1000, 1999});
    ASSERT_EQ(g.garbageStretches.size(), 1u);
    EXPECT_GE(g.garbageStretches[0].first, 1000);
    EXPECT_LE(g.garbageStretches[0].last, 1999);
    // A span of one sector leaves no room to choose, so the stretch has to shrink to that sector.
    FaultProfile tiny = *faultPreset("garbage-stretch", {5, 5});
    EXPECT_EQ(tiny.garbageStretches[0].first, 5);
    EXPECT_EQ(tiny.garbageStretches[0].last, 5);
}

TEST(FaultLayer, RequestsAtTheEndsOfAnAnchoredSpanReadExactly) {
    MemorySource disc(referenceDisc());
    FaultProfile p;
    p.jitterProbability = 1;
    p.maxJitterFrames = 5;
    p.failedReadProbability = 0.5;
    // Sectors 100 to 199, both included. A request that begins at 100 or ends at 199 has to escape
    // jitter and failed reads; lying inside the span, as 101 to 126 does, or running across its
    // start, as 90 to 115 does, is not enough.
    p.anchoredSpans = {{100, 199}};
    p.garbageStretches = {{105, 105}};
    FaultLayer faulty(disc, p, 8);
    struct Case {
        int first, count;
        bool exact;
    } cases[] = {
        {100, 26, true},   // begins the span
        {174, 26, true},   // ends it
        {100, 100, true},  // both
        {101, 26, false}, {173, 26, false}, {90, 26, false}, {200, 5, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first);
        for (int r = 0; r < 8; ++r) {
            int got = 0;
            Bytes out = readSectors(faulty, c.first, c.count, &got);
            // A short or failed read is already not exact, and the loop below then compares
            // nothing.
            bool exact = got == c.count;
            for (int j = 0; exact && j < c.count; ++j)
                if (c.first + j != 105)
                    exact = framesEqual(referenceDisc(), (c.first + j) * 588L, &out[j * 2352L], 588);
            if (c.exact) {
                ASSERT_TRUE(exact);
                if (c.first <= 105 && c.first + c.count > 105) {  // garbage stays garbage
                    EXPECT_FALSE(framesEqual(referenceDisc(), 105 * 588L, &out[(105 - c.first) * 2352L], 588));
                }
            } else {
                ASSERT_FALSE(exact);
            }
        }
    }
    // Requests are counted, not sectors: three exact cases of 8 rounds each, and nothing from the
    // other four.
    EXPECT_EQ(faulty.stats().anchored, 3 * 8);
}

TEST(FaultLayer, FailuresOfTheSourceComeThrough) {
    MemorySource disc(referenceDisc());
    FaultProfile jitter;
    jitter.jitterProbability = 1;
    jitter.maxJitterFrames = 3;
    FaultLayer faulty(disc, jitter, 3);
    int got = 0;
    readSectors(faulty, kDiscSectors, 1, &got);
    EXPECT_LT(got, 0);
    // The source's short count of 2 has to come out unchanged although the audio is jittered.
    readSectors(faulty, kDiscSectors - 2, 5, &got);
    EXPECT_EQ(got, 2);
}

// A read offset under a fault layer, as cdrip stacks them: each jittered
// read is the offset source's audio moved by a few frames, also when the
// requests grow so that every layer needs a larger buffer than before.
TEST(FaultLayer, JitterOverAnOffsetSourceMovesItsAudio) {
    MemorySource disc(referenceDisc());
    constexpr int kOffset = 30, kMaxJitter = 5;
    OffsetSource shifted(disc, kOffset);
    FaultProfile jitter;
    jitter.jitterProbability = 0.7;
    jitter.maxJitterFrames = kMaxJitter;
    FaultLayer faulty(shifted, jitter, 11);
    for (int count = 1; count <= 150; count += 7) {
        SCOPED_TRACE(count);
        // Starts from 100 to 149 with at most 148 sectors keep the window away from both ends of
        // the disc, so no zero fill enters the comparison.
        const int first = 100 + count % 50;
        int got = 0;
        const Bytes out = readSectors(faulty, first, count, &got);
        ASSERT_EQ(got, count);
        bool found = false;
        // At probability 0.7 some reads stay where they are, so d = 0 is accepted here, unlike in
        // the jitter case above.
        for (int d = -kMaxJitter; d <= kMaxJitter && !found; ++d)
            found = framesEqual(referenceDisc(), first * 588L + kOffset + d, out.data(), count * 588L);
        EXPECT_TRUE(found) << "not the source's audio moved by up to " << kMaxJitter << " frames";
    }
}

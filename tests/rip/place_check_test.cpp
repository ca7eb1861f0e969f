// Where delivered audio lies, judged by fresh reads through a drive whose
// reads mostly jitter: the place most reads agree on is the true one.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ripcore/place_check.h"
#include "ripsim/fault_layer.h"
#include "ripsim/simulated_disc.h"

using namespace ripcore;

namespace {

// Forty sectors leave room on both sides of the runs read below (9 to 14, 20, 30 to 35), so the
// shifts tried there never reach past the disc.
constexpr int kSectors = 40;

std::vector<std::uint8_t> discBytes() {
    ripsim::SimulatedDisc disc(3, kSectors);
    return ripsim::readAll(disc);
}

// Sectors [first, first + count) of `disc` as a reader that sits `shift`
// frames late would deliver them (silence beyond the disc).
std::vector<std::uint8_t> shifted(const std::vector<std::uint8_t> &disc, int first, int count, int shift) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count) * ripcore::kSectorBytes, 0);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // A frame is 4 bytes, so sector 9 with shift -7 starts at byte 9 * 2352 - 28 = 21140. The
        // sum is signed because a negative shift at sector 0 gives a place before the disc, which
        // the next test must be able to see.
        const long at = static_cast<long>(first) * ripcore::kSectorBytes + shift * 4L + static_cast<long>(i);
        if (at >= 0 && at < static_cast<long>(disc.size())) out[i] = disc[static_cast<std::size_t>(at)];
    }
    return out;
}

ripsim::FaultProfile everyReadJitters() { return *ripsim::faultPreset("jitter", {0, kSectors - 1}); }

}  // namespace

TEST(PlaceCheck, FindsTheOffsetMostJitteredReadsAgreeOn) {
    const std::vector<std::uint8_t> disc = discBytes();
    ripsim::MemorySource source(disc);
    for (int seed = 1; seed <= 5; ++seed) {
        for (int shift : {0, 5, -7, 12, 200}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", shift " << shift);
            ripsim::FaultLayer drive(source, everyReadJitters(), static_cast<std::uint64_t>(seed));
            PlaceCheck check(drive, 2);
            const std::vector<std::uint8_t> delivered = shifted(disc, 9, 6, shift);
            // The run is claimed to be sectors 9 to 14, and the question is about sector 11 inside
            // it. Only the claim is passed, so the shift has to be found from the drive's reads.
            const PlaceResult r = check.placeOf(11, {9, 6, delivered.data()});
            ASSERT_EQ(r.verdict, shift == 0 ? PlaceVerdict::kInPlace : PlaceVerdict::kMisplaced);
            if (shift != 0) {
                // The sign flips: with shift 12, disc frame f lands at f - 12 in the delivered
                // audio, so it lies 12 frames early and the offset is -12.
                EXPECT_EQ(r.offsetFrames, -shift);
            }
        }
    }
}

TEST(PlaceCheck, AudioFoundNowhereIsMisplacedAndSilenceCannotPlaceItself) {
    const std::vector<std::uint8_t> disc = discBytes();
    ripsim::MemorySource source(disc);
    ripsim::FaultLayer drive(source, everyReadJitters(), 7);
    PlaceCheck check(drive, 2);
    std::vector<std::uint8_t> other = shifted(disc, 30, 6, 0);  // audio from elsewhere on the disc
    EXPECT_EQ(check.placeOf(11, {9, 6, other.data()}).verdict, PlaceVerdict::kMisplaced);

    // On an all-zero disc, zeros match equally well at every offset, so a match says nothing about
    // place and gets a verdict of its own.
    ripsim::MemorySource quiet(
        std::vector<std::uint8_t>(static_cast<std::size_t>(kSectors) * ripcore::kSectorBytes, 0));
    ripsim::FaultLayer quietDrive(quiet, everyReadJitters(), 7);
    PlaceCheck silent(quietDrive, 2);
    std::vector<std::uint8_t> zeros(6 * ripcore::kSectorBytes, 0);
    EXPECT_EQ(silent.placeOf(11, {9, 6, zeros.data()}).verdict, PlaceVerdict::kSilent);
}

TEST(PlaceCheck, AWholeSectorIsConfirmedOnlyWhenItIsWhatMostReadsHold) {
    const std::vector<std::uint8_t> disc = discBytes();
    ripsim::MemorySource source(disc);
    for (int seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE(seed);
        ripsim::FaultLayer drive(source, everyReadJitters(), static_cast<std::uint64_t>(seed));
        PlaceCheck check(drive, 1);
        EXPECT_TRUE(check.confirmSector(20, disc.data() + 20 * ripcore::kSectorBytes));
        // Three frames are only 12 bytes, so a near miss has to be refused too. The temporary
        // vector lives until the call returns, which keeps its pointer valid.
        EXPECT_FALSE(check.confirmSector(20, shifted(disc, 20, 1, 3).data()));
        // The last sector: a read that jitters past the disc's end brings silence.
        std::vector<std::uint8_t> majority(ripcore::kSectorBytes);
        // An assertion, because without a majority the buffer would hold nothing worth comparing.
        ASSERT_TRUE(check.majorityOf(kSectors - 1, majority.data()));
        EXPECT_EQ(0,
                  std::memcmp(majority.data(), disc.data() + (kSectors - 1) * ripcore::kSectorBytes, majority.size()));
    }
}

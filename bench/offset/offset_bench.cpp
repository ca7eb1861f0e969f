// The read-offset search (sliding checksums, one pass and 6001 steps per
// track) against the plain way: the AccurateRip checksum worked out afresh
// at each of the 6001 corrections. The plain way is timed on a sample of
// corrections and scaled to all of them.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "ripcore/checksums.h"
#include "ripcore/offset_finder.h"
#include "ripsim/simulated_disc.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr long kSector = 588;
constexpr int kTrackSectors = 4 * 60 * 75;  // four minutes
constexpr int kCorrection = 667;
constexpr int kSampledCorrections = 60;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main() {
    using namespace ripcore;
    const long frames = kTrackSectors * kSector;
    ripsim::SimulatedDisc source(5, kTrackSectors);
    const std::vector<std::uint8_t> track = ripsim::readAll(source);

    // The track as read by a drive needing correction kCorrection, widened.
    std::vector<std::uint8_t> read(4 * static_cast<std::size_t>(frames + 2 * kOffsetSearchRadius), 0);
    for (long k = 0; k < frames; ++k) {
        const long at = kOffsetSearchRadius + k + kCorrection;
        std::copy_n(track.begin() + 4 * k, 4, read.begin() + 4 * at);
    }
    const TrackPlace place{false, false};
    AccurateRip truth(frames, place);
    truth.update(track.data(), static_cast<std::size_t>(frames));
    AccurateRipAnswer answer;
    answer.readable = true;
    answer.blocks.push_back({{1, 1, 2, 3}, {{5, truth.v1(), 0}}});

    Clock::time_point start = Clock::now();
    const std::vector<OffsetMatch> found = findReadOffset({{1, frames, place, read.data()}}, answer);
    const double sliding = secondsSince(start);

    start = Clock::now();
    std::uint32_t sink = 0;
    const int step = 2 * kOffsetSearchRadius / kSampledCorrections;
    for (int c = -kOffsetSearchRadius; c <= kOffsetSearchRadius; c += step) {
        AccurateRip sums(frames, place);
        sums.update(read.data() + 4 * (kOffsetSearchRadius + c), static_cast<std::size_t>(frames));
        sink ^= sums.v1();
    }
    const double sampled = secondsSince(start);
    const double plain = sampled / (2 * kOffsetSearchRadius / step + 1) * (2 * kOffsetSearchRadius + 1);

    std::printf("four-minute track, corrections -%d..+%d\n", kOffsetSearchRadius, kOffsetSearchRadius);
    std::printf("  found correction: %d (expected %d)\n", found.empty() ? 0 : found[0].correction, kCorrection);
    std::printf("  sliding search:                 %8.3f s\n", sliding);
    std::printf("  checksum at every correction:   %8.1f s (scaled from %d corrections; %08x)\n", plain,
                2 * kOffsetSearchRadius / step + 1, static_cast<unsigned>(sink));
    std::printf("  ratio: %.0fx faster\n", plain / sliding);
    return found.empty() || found[0].correction != kCorrection;
}

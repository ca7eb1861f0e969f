#include "ripcore/place_check.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace ripcore {

namespace {

constexpr int kWindowFrames = 294;  // the opening frames of a fresh read that are looked for
// A drive whose reads mostly jitter spreads them over two dozen positions:
// the true one is the likeliest, but needs a few dozen reads to stand out,
// and now and then, when one wrong position draws many reads, a hundred more.
constexpr int kMostReads = 200;
constexpr int kSilentReads = 4;
constexpr long long kNowhere =
    1LL
    << 40;  // the vote of a read whose opening is nowhere in the delivered audio     // reads that matched everywhere before the place is called unknowable

// Counts votes; settled once one choice has eight votes, at least twice as
// many as any other and five more. A drive that jitters on most reads
// spreads them over two dozen places, each about a tenth as likely as the
// true one; with six votes and three more than the next, one of those places
// won about one vote in a thousand (seen at a disc's edge, where the winner
// is the audio delivered).
class Tally {
public:
    void add(long long choice) {
        for (auto &entry : votes_)
            if (entry.first == choice) {
                ++entry.second;
                return;
            }
        votes_.push_back({choice, 1});
    }
    bool settled() const {
        auto [top, second] = leaders();
        return top >= 8 && top >= 2 * second && top >= second + 5;
    }
    long long winner() const {
        return std::max_element(votes_.begin(), votes_.end(),
                                [](const auto &a, const auto &b) { return a.second < b.second; })
            ->first;
    }

private:
    std::pair<int, int> leaders() const {
        int top = 0, second = 0;
        for (const auto &entry : votes_) {
            if (entry.second > top) {
                second = top;
                top = entry.second;
            } else if (entry.second > second) {
                second = entry.second;
            }
        }
        return {top, second};
    }
    std::vector<std::pair<long long, int>> votes_;
};

std::uint64_t fingerprint(const std::uint8_t *bytes, std::size_t size) {
    std::uint64_t h = 1469598103934665603ULL;  // FNV-1a
    for (std::size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 1099511628211ULL;
    return h;
}

}  // namespace

PlaceCheck::PlaceCheck(SectorSource &source, int sectorsPerRead)
    : source_(source), sectorsPerRead_(std::clamp(sectorsPerRead, 1, 2)) {}

PlaceResult PlaceCheck::placeOf(int sector, const DeliveredAudio &delivered) {
    PlaceResult result;
    const long deliveredFrames = static_cast<long>(delivered.sectorCount) * kFramesPerSector;
    const long home = static_cast<long>(sector - delivered.firstSector) * kFramesPerSector;
    const int count = std::max(1, std::min(sectorsPerRead_, source_.sectorCount() - sector));
    std::vector<std::uint8_t> fresh(static_cast<std::size_t>(count) * kSectorBytes);
    Tally tally;
    int silent = 0;
    while (result.reads < kMostReads && !tally.settled()) {
        ++result.reads;
        if (source_.read(sector, count, fresh.data()) < 1) continue;
        int matches = 0;
        long matchedAt = 0;
        for (long d = -kMaxOffsetFrames; d <= kMaxOffsetFrames && matches < 2; ++d) {
            const long at = home + d;
            if (at < 0 || at + kWindowFrames > deliveredFrames) continue;
            if (std::memcmp(fresh.data(), delivered.bytes + at * kFrameBytes, kWindowFrames * kFrameBytes) == 0) {
                ++matches;
                matchedAt = d;
            }
        }
        // A read found nowhere in the delivered audio speaks against it.
        if (matches == 0) tally.add(kNowhere);
        if (matches == 1) tally.add(matchedAt);
        if (matches > 1 && ++silent >= kSilentReads) {
            result.verdict = PlaceVerdict::kSilent;
            return result;
        }
    }
    if (!tally.settled()) return result;
    if (tally.winner() == kNowhere) {
        result.verdict = PlaceVerdict::kMisplaced;  // most reads hold audio that is not there
        return result;
    }
    result.offsetFrames = static_cast<int>(tally.winner());
    result.verdict = result.offsetFrames == 0 ? PlaceVerdict::kInPlace : PlaceVerdict::kMisplaced;
    return result;
}

bool PlaceCheck::confirmSector(int sector, const std::uint8_t *delivered) {
    std::vector<std::uint8_t> majority(kSectorBytes);
    return majorityOf(sector, majority.data()) && std::memcmp(majority.data(), delivered, kSectorBytes) == 0;
}

bool PlaceCheck::majorityOf(int sector, std::uint8_t *out) {
    std::vector<std::uint8_t> fresh(kSectorBytes);
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> seen;  // one copy of each content
    Tally tally;
    for (int reads = 0; reads < kMostReads && !tally.settled(); ++reads) {
        if (source_.read(sector, 1, fresh.data()) < 1) continue;
        const std::uint64_t key = fingerprint(fresh.data(), fresh.size());
        if (std::none_of(seen.begin(), seen.end(), [key](const auto &s) { return s.first == key; }))
            seen.push_back({key, fresh});
        tally.add(static_cast<long long>(key));
    }
    if (!tally.settled()) return false;
    const auto winner = static_cast<std::uint64_t>(tally.winner());
    for (const auto &s : seen)
        if (s.first == winner) std::memcpy(out, s.second.data(), kSectorBytes);
    return true;
}

}  // namespace ripcore

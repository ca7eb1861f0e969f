#include "read_history.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

namespace glamber {

namespace {

constexpr int kFrames = 588;
constexpr int kFrameBytes = 4;
constexpr int kSectorBytes = kFrames * kFrameBytes;
constexpr std::size_t kReadsKeptPerSector = 8;
// Reads are searched for an overlap within this many frames either way;
// drives that jitter further are not helped by it.
constexpr int kMostShiftFrames = 64;
// The stretch by which an overlapping read must continue past the seam, and
// the variety it must hold, so that a chance agreement (near-silence, or a
// short repeating pattern) does not pass for a seam.
constexpr int kLeastContinuationFrames = 4;
constexpr int kLeastDistinctFrames = 3;

// The frames of a read compared to place another read of the same sector:
// the end of the sector for a seam after it, the start for a seam before it.
// A read that dropped or repeated frames inside the sector still continues
// exactly at its end.
constexpr int kPlacingFrames = 160;

// Whether read[f] == base[f + shift] for the frames f of read whose
// counterparts lie in base's window [windowBegin, windowBegin + windowFrames).
bool agreeAt(const unsigned char *read, const unsigned char *base, int shift, int windowBegin,
             int windowFrames = kPlacingFrames) {
    const int from = std::max(windowBegin - shift, 0);
    const int to = std::min(windowBegin + windowFrames - shift, kFrames);
    if (to - from < windowFrames / 2) return false;
    return std::memcmp(read + from * kFrameBytes, base + (from + shift) * kFrameBytes,
                       static_cast<std::size_t>(to - from) * kFrameBytes) == 0;
}

// The one shift at which `read` agrees with `base` over base's window, if
// there is exactly one.
std::optional<int> uniqueShift(const unsigned char *read, const unsigned char *base, int windowBegin) {
    std::optional<int> found;
    for (int shift = -kMostShiftFrames; shift <= kMostShiftFrames; ++shift) {
        if (!agreeAt(read, base, shift, windowBegin)) continue;
        if (found) return std::nullopt;
        found = shift;
    }
    return found;
}

bool variedEnough(const unsigned char *frames, int count) {
    int distinct = 0;
    for (int i = 0; i < count && distinct < kLeastDistinctFrames; ++i) {
        bool seen = false;
        for (int j = 0; j < i && !seen; ++j)
            seen = std::memcmp(frames + i * kFrameBytes, frames + j * kFrameBytes, kFrameBytes) == 0;
        if (!seen) ++distinct;
    }
    return distinct >= kLeastDistinctFrames;
}

// `read` is another read of the sector `base` was read from. Where its end
// lies later than base's, its last frames are what follows `base` on the
// disc: they must be the first frames of `next`.
bool continuesInto(const unsigned char *read, const unsigned char *base, const unsigned char *next) {
    const std::optional<int> shift = uniqueShift(read, base, kFrames - kPlacingFrames);
    if (!shift || *shift < kLeastContinuationFrames) return false;
    const unsigned char *beyond = read + (kFrames - *shift) * kFrameBytes;
    return std::memcmp(beyond, next, static_cast<std::size_t>(*shift) * kFrameBytes) == 0 &&
           variedEnough(beyond, *shift);
}

// The mirror image: `read`, another read of the sector `base` was read from,
// begins earlier than base; its first frames must be the last of `previous`.
bool continuesFrom(const unsigned char *read, const unsigned char *base, const unsigned char *previous) {
    const std::optional<int> shift = uniqueShift(read, base, 0);
    if (!shift || -*shift < kLeastContinuationFrames) return false;
    const int before = -*shift;
    return std::memcmp(read, previous + (kFrames - before) * kFrameBytes,
                       static_cast<std::size_t>(before) * kFrameBytes) == 0 &&
           variedEnough(read, before);
}

}  // namespace

const std::deque<ReadHistory::Read> *ReadHistory::readsOf(long long sector) const {
    auto it = reads_.find(sector);
    return it == reads_.end() ? nullptr : &it->second;
}

void ReadHistory::compare(long long sector, const unsigned char *data) {
    auto latest = latest_.find(sector);
    if (latest != latest_.end()) steady_[sector] = std::memcmp(latest->second.data(), data, kSectorBytes) == 0;
}

void ReadHistory::record(long long sector, const unsigned char *data) {
    latest_[sector].assign(data, data + kSectorBytes);
    std::deque<Read> &reads = reads_[sector];
    for (const Read &r : reads)
        if (std::memcmp(r.data(), data, kSectorBytes) == 0) return;
    reads.emplace_back(data, data + kSectorBytes);
    if (reads.size() > kReadsKeptPerSector) reads.pop_front();
}

void ReadHistory::forgetOutside(long long first, long long last) {
    reads_.erase(reads_.begin(), reads_.lower_bound(first));
    reads_.erase(reads_.upper_bound(last), reads_.end());
    latest_.erase(latest_.begin(), latest_.lower_bound(first));
    latest_.erase(latest_.upper_bound(last), latest_.end());
    steady_.erase(steady_.begin(), steady_.lower_bound(first));
    steady_.erase(steady_.upper_bound(last), steady_.end());
}

// The seam after `sector` on a steady drive: both sectors read again as
// they did before, and so does every sector around them that was read
// twice. A drive that faults often does not read dozens of sectors in a row
// the same way twice; one that faulted once reads steadily again soon after.
// A range of two or three sectors has no more to show.
bool ReadHistory::steadyAround(long long sector, long long rangeSectors) const {
    constexpr long long kAround = 16;
    constexpr int kLeastSteadySectors = 4;
    auto steady = [this](long long s) {
        auto it = steady_.find(s);
        return it != steady_.end() && it->second;
    };
    if (!steady(sector) || !steady(sector + 1)) return false;
    int known = 0;
    for (auto it = steady_.lower_bound(sector - kAround); it != steady_.end() && it->first <= sector + 1 + kAround;
         ++it) {
        if (!it->second) return false;
        ++known;
    }
    return known >= std::min<long long>(kLeastSteadySectors, rangeSectors);
}

bool ReadHistory::seamHolds(long long sector, const unsigned char *before, const unsigned char *after,
                            long long rangeSectors) const {
    if (steadyAround(sector, rangeSectors)) return true;
    if (const auto *reads = readsOf(sector))
        for (const Read &r : *reads)
            if (continuesInto(r.data(), before, after)) return true;
    if (const auto *reads = readsOf(sector + 1))
        for (const Read &r : *reads)
            if (continuesFrom(r.data(), after, before)) return true;
    return false;
}

void PositionWitness::watch(long long sector) {
    if (sector != sector_) reads_.clear();
    sector_ = sector;
}

void PositionWitness::note(long long first, long count, const unsigned char *data) {
    if (sector_ < first || sector_ >= first + count) return;
    constexpr std::size_t kReadsKept = 32;
    const unsigned char *read = data + (sector_ - first) * kSectorBytes;
    reads_.emplace_back(read, read + kSectorBytes);
    if (reads_.size() > kReadsKept) reads_.pop_front();
}

PositionWitness::Verdict PositionWitness::judge(const unsigned char *delivered) const {
    std::map<int, int> readsAt;  // shift -> reads placing the sector there
    for (const auto &read : reads_) {
        // Shift 0 first: a sector that agrees with itself shifted (silence,
        // a steady tone) is where it is as far as any read can tell.
        for (int step = 0; step <= 2 * kMostShiftFrames; ++step) {
            const int shift = step % 2 ? (step + 1) / 2 : -step / 2;
            if (!agreeAt(read.data(), delivered, shift, 0, kFrames)) continue;
            ++readsAt[shift];
            break;
        }
    }
    const int atZero = readsAt.count(0) ? readsAt.at(0) : 0;
    int elsewhere = 0;  // the most reads that agree on one other place
    for (const auto &[shift, reads] : readsAt)
        if (shift != 0) elsewhere = std::max(elsewhere, reads);
    // A sector that matches no read was put together from reads that
    // disagreed; one that more reads put elsewhere is out of place.
    if (atZero == 0 || elsewhere > atZero) return Verdict::kOutOfPlace;
    if (atZero >= 2) return Verdict::kInPlace;
    return Verdict::kUnsure;
}

}  // namespace glamber

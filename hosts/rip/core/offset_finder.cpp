/*
 * Finds a drive's read offset by shifting each track's samples across the search radius and noting
 * which corrections make its checksums agree with the AccurateRip answer. findReadOffset hands the
 * tracks to matchTrack one by one, adds up what they say about each correction and sorts the
 * totals with the likeliest first. matchTrack slides the v1 sum over the track and over the sector
 * at frame 450, and spends a full v2 pass just where that sector fits. The track buffers must
 * carry the search radius in extra samples on both sides, because the shifted windows reach into
 * them.
 */
#include "ripcore/offset_finder.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

namespace ripcore {

namespace {

constexpr long kSectorFrames = 588;
constexpr long kFrame450Start = 450 * kSectorFrames;

// Puts one 4-byte sample together from little-endian bytes: 01 00 02 00 gives 0x00020001. The
// casts come before the shifts so that a high f[3] is not shifted into the sign bit of an int.
std::uint32_t frameAt(const std::uint8_t *frames, long index) {
    const std::uint8_t *f = frames + 4 * index;
    return static_cast<std::uint32_t>(f[0]) | static_cast<std::uint32_t>(f[1]) << 8 |
           static_cast<std::uint32_t>(f[2]) << 16 | static_cast<std::uint32_t>(f[3]) << 24;
}

// The v1 checksum sum(i x sample[i - 1 + c]) over the 1-based positions
// first..last of a track, for every correction c from -radius up, each from
// the one before in constant time: one step takes the plain sum of the
// window once from the weighted sum and brings in the sample at its end.
// All sums wrap at 32 bits as the checksum does.
class SlidingV1 {
public:
    // `frames` is the widened read: the track's sample k is frames[radius + k].
    SlidingV1(const std::uint8_t *frames, long first, long last)
        : frames_(frames), first_(first), last_(last), correction_(-kOffsetSearchRadius) {
        for (long i = first; i <= last; ++i) {
            const std::uint32_t sample = sampleAt(i - 1);
            weighted_ += static_cast<std::uint32_t>(i) * sample;
            plain_ += sample;
        }
    }

    int correction() const { return correction_; }
    std::uint32_t value() const { return weighted_; }

    // Each sample that stays in the window moves down one position, so it loses its own value
    // once, which is what taking off plain_ does. With positions 1..3 over samples 5, 7, 2 and
    // then 4, the sums are 25 and 14; the step gives 25 + 3 x 4 - 0 x 5 - 14 = 23, the same as 1 x
    // 7 + 2 x 2 + 3 x 4.
    void step() {
        const std::uint32_t leaving = sampleAt(first_ - 1);
        const std::uint32_t entering = sampleAt(last_);
        // Needs plain_ from before the step and both samples at the old correction, so plain_ and
        // correction_ change afterwards.
        weighted_ +=
            static_cast<std::uint32_t>(last_) * entering - static_cast<std::uint32_t>(first_ - 1) * leaving - plain_;
        plain_ += entering - leaving;
        ++correction_;
    }

private:
    // The track's sample k (0-based) at the current correction.
    std::uint32_t sampleAt(long k) const { return frameAt(frames_, kOffsetSearchRadius + k + correction_); }

    const std::uint8_t *frames_;
    long first_, last_;
    int correction_;
    std::uint32_t weighted_ = 0;
    std::uint32_t plain_ = 0;
};

// The 1-based positions the track checksum counts (see AccurateRip).
void countedRange(const ReadTrack &track, long &first, long &last) {
    // Counting starts at position 2940 on the disc's first track and stops 2940 samples early on
    // its last. On a short track that is both, last can fall below first, which matchTrack checks
    // for.
    first = track.place.firstOnDisc ? 5 * kSectorFrames : 1;
    last = track.place.lastOnDisc ? track.trackFrames - 5 * kSectorFrames : track.trackFrames;
}

struct TrackMatch {
    bool full = false;
    bool frame450 = false;
    int confidence = 0;
};

using MatchesByCorrection = std::map<int, TrackMatch>;

// Track numbers count from 1 and block.tracks from 0; a block without this track gives null.
const AccurateRipEntry *entryOf(const AccurateRipBlock &block, int trackNumber) {
    if (trackNumber < 1 || trackNumber > static_cast<int>(block.tracks.size())) return nullptr;
    return &block.tracks[static_cast<std::size_t>(trackNumber - 1)];
}

void noteFull(TrackMatch &match, int confidence) {
    match.full = true;
    match.confidence = std::max(match.confidence, confidence);
}

std::uint32_t v2At(const ReadTrack &track, int correction) {
    AccurateRip sums(track.trackFrames, track.place);
    sums.update(track.frames + 4 * (kOffsetSearchRadius + correction), static_cast<std::size_t>(track.trackFrames));
    return sums.v2();
}

MatchesByCorrection matchTrack(const ReadTrack &track, const AccurateRipAnswer &answer) {
    std::set<std::uint32_t> frame450Sums;
    std::map<std::uint32_t, int> fullSums;  // checksum -> highest confidence
    for (const AccurateRipBlock &block : answer.blocks) {
        const AccurateRipEntry *entry = entryOf(block, track.trackNumber);
        if (!entry || entry->confidence == 0) continue;
        frame450Sums.insert(entry->frame450Checksum);
        int &best = fullSums[entry->checksum];
        best = std::max(best, entry->confidence);
    }
    MatchesByCorrection matches;
    // frame450Sums is filled beside fullSums, so it is empty here too and there is nothing to
    // search for.
    if (fullSums.empty()) return matches;

    long first = 0, last = 0;
    countedRange(track, first, last);
    const bool hasFrame450 = track.trackFrames >= kFrame450Start + kSectorFrames;
    if (last >= first) {
        for (SlidingV1 v1(track.frames, first, last);; v1.step()) {
            auto found = fullSums.find(v1.value());
            if (found != fullSums.end()) noteFull(matches[v1.correction()], found->second);
            // Leaves before another step, which could read one sample past the padding when the
            // range runs to the track's end.
            if (v1.correction() == kOffsetSearchRadius) break;
        }
    }
    if (hasFrame450) {
        const std::uint8_t *frame450 = track.frames + 4 * kFrame450Start;
        for (SlidingV1 sector(frame450, 1, kSectorFrames);; sector.step()) {
            if (frame450Sums.count(sector.value())) matches[sector.correction()].frame450 = true;
            if (sector.correction() == kOffsetSearchRadius) break;
        }
    }
    // v2 does not slide: it is worked out in full where frame 450 points.
    for (auto &[correction, match] : matches) {
        if (!match.frame450 || match.full) continue;
        auto found = fullSums.find(v2At(track, correction));
        if (found != fullSums.end()) noteFull(match, found->second);
    }
    return matches;
}

bool likelierFirst(const OffsetMatch &a, const OffsetMatch &b) {
    // Full matches outrank confidence: three tracks at confidence 2 come before two at confidence
    // 200. With all else equal the smaller shift wins.
    if (a.tracksMatched != b.tracksMatched) return a.tracksMatched > b.tracksMatched;
    if (a.frame450TracksMatched != b.frame450TracksMatched) return a.frame450TracksMatched > b.frame450TracksMatched;
    if (a.confidence != b.confidence) return a.confidence > b.confidence;
    return std::abs(a.correction) < std::abs(b.correction);
}

}  // namespace

std::vector<OffsetMatch> findReadOffset(const std::vector<ReadTrack> &tracks, const AccurateRipAnswer &answer) {
    std::map<int, OffsetMatch> byCorrection;
    if (!answer.readable) return {};
    for (const ReadTrack &track : tracks) {
        if (!track.frames || track.trackFrames <= 0) continue;
        for (const auto &[correction, match] : matchTrack(track, answer)) {
            OffsetMatch &total = byCorrection[correction];
            total.correction = correction;
            total.tracksMatched += match.full ? 1 : 0;
            total.frame450TracksMatched += match.frame450 ? 1 : 0;
            total.confidence = std::max(total.confidence, match.confidence);
        }
    }
    std::vector<OffsetMatch> found;
    for (const auto &[correction, match] : byCorrection) found.push_back(match);
    std::sort(found.begin(), found.end(), likelierFirst);
    return found;
}

}  // namespace ripcore

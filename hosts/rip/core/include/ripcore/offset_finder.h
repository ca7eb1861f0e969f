// Finding a drive's read offset: ripped tracks, read without any offset
// correction, are checked against a disc's AccurateRip checksums at every
// correction within +-kOffsetSearchRadius samples (stereo frames). The
// correction has the sign of the drive lists and of cdrip's --offset: with
// correction c the track's sample k is the read's sample k + c.
#ifndef RIPCORE_OFFSET_FINDER_H
#define RIPCORE_OFFSET_FINDER_H

#include <cstdint>
#include <vector>

#include "ripcore/accuraterip_db.h"
#include "ripcore/checksums.h"

namespace ripcore {

constexpr int kOffsetSearchRadius = 3000;

// One track as read: the frames (4 bytes each, as in a sector) of the
// track's place on the disc widened by kOffsetSearchRadius frames on both
// sides, so trackFrames + 2 x kOffsetSearchRadius frames. Where the
// widening passes the disc's edges the frames are silence.
struct ReadTrack {
    int trackNumber = 0;  // 1-based, as in the database answer
    long trackFrames = 0;
    TrackPlace place;
    const std::uint8_t *frames = nullptr;
};

struct OffsetMatch {
    int correction = 0;
    int tracksMatched = 0;          // tracks whose v1 or v2 checksum is in the database at this correction
    int frame450TracksMatched = 0;  // tracks whose frame-450 checksum is
    int confidence = 0;             // the highest confidence among the matching entries
};

// Every correction at which at least one track matches, the likeliest
// first: most tracks matched, then most frame-450 matches, then highest
// confidence, then the smallest correction. Empty when nothing matches or
// the answer is unreadable.
std::vector<OffsetMatch> findReadOffset(const std::vector<ReadTrack> &tracks, const AccurateRipAnswer &answer);

}  // namespace ripcore

#endif

// Reading an AccurateRip database answer and judging ripped tracks by it.
//
// An answer is one or more blocks, each for the same disc, each written by
// rippers that agreed on one set of checksums:
//   1 byte   track count
//   4 bytes  id1, 4 bytes id2, 4 bytes FreeDB ID (little-endian)
//   per track: 1 byte confidence (how many rips agreed), 4 bytes the track's
//   checksum (v1 or v2), 4 bytes the v1 checksum of the track's frame 450.
#ifndef RIPCORE_ACCURATERIP_DB_H
#define RIPCORE_ACCURATERIP_DB_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ripcore/accuraterip_id.h"

namespace ripcore {

struct AccurateRipEntry {
    int confidence = 0;
    std::uint32_t checksum = 0;
    std::uint32_t frame450Checksum = 0;
};

struct AccurateRipBlock {
    AccurateRipDiscId disc;
    std::vector<AccurateRipEntry> tracks;  // one per track, track 1 first
};

// An answer larger than this is refused: room for 72 blocks of 99 tracks,
// far more than the database holds for one disc.
constexpr std::size_t kMaxAccurateRipAnswerBytes = 64 * 1024;

struct AccurateRipAnswer {
    bool readable = false;
    std::string error;  // "database answer unreadable: ..." when not readable
    std::vector<AccurateRipBlock> blocks;
};

// Reads every block of an answer for `disc`. A short, garbled or oversized
// answer, or one with a block for another disc, is not readable.
AccurateRipAnswer parseAccurateRipAnswer(const std::uint8_t *bytes, std::size_t size, const AccurateRipDiscId &disc);

enum class AccurateRipStatus {
    Accurate,       // the v1 or v2 checksum is in the database
    NotAccurate,    // the database has checksums for the track, none is this one
    NotInDatabase,  // the database has no checksum for the track (or the disc)
    Unavailable,    // no answer could be had, or it was unreadable
};

struct AccurateRipVerdict {
    AccurateRipStatus status = AccurateRipStatus::Unavailable;
    int version = 0;          // 1 or 2 when accurate
    int confidence = 0;       // of the matching entry when accurate
    int totalConfidence = 0;  // of all the track's entries
};

// "accurate", "not accurate", "not in database", "unavailable".
const char *accurateRipStatusText(AccurateRipStatus status);

// The verdict on track `trackNumber` (1-based: the track's place on the
// disc, so on a mixed-mode disc entry 1 is the data track's, an empty
// one) with the given checksums. A
// match on v2 counts before one on v1; among several matching entries the
// most confident is taken.
AccurateRipVerdict judgeTrack(const AccurateRipAnswer &answer, int trackNumber, std::uint32_t v1, std::uint32_t v2);

}  // namespace ripcore

#endif

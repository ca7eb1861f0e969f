// The AccurateRip database's name for a disc: the track count, two sums over
// the table of contents and the FreeDB disc ID, and the file of the
// database that holds the disc's checksums.
#ifndef RIPCORE_ACCURATERIP_ID_H
#define RIPCORE_ACCURATERIP_ID_H

#include <cstdint>
#include <string>

#include "ripcore/disc_toc.h"

namespace ripcore {

// Only audio tracks count, numbered from 1; the lead-out is the disc's.
struct AccurateRipDiscId {
    int trackCount = 0;        // audio tracks
    std::uint32_t id1 = 0;     // sum of the audio track starts and the lead-out
    std::uint32_t id2 = 0;     // sum of max(start, 1) x audio track number, plus lead-out x (audio tracks + 1)
    std::uint32_t freedb = 0;  // the FreeDB disc ID (of every track)

    bool operator==(const AccurateRipDiscId &other) const {
        return trackCount == other.trackCount && id1 == other.id1 && id2 == other.id2 && freedb == other.freedb;
    }
    bool operator!=(const AccurateRipDiscId &other) const { return !(*this == other); }
};

// The table must be usable (isUsableToc). Positions are LSNs; the sums wrap
// at 32 bits.
AccurateRipDiscId accurateRipDiscId(const DiscToc &toc);

// "004-0002189a-00087f33-1f02e004": count, id1, id2, FreeDB ID.
std::string accurateRipIdText(const AccurateRipDiscId &id);

// The file's place in the database, relative to its base: three folders
// named by the last, second-last and third-last hexadecimal digit of id1,
// then dBAR-NNN-XXXXXXXX-XXXXXXXX-XXXXXXXX.bin.
// Example: "a/9/8/dBAR-004-0002189a-00087f33-1f02e004.bin".
std::string accurateRipDatabasePath(const AccurateRipDiscId &id);

}  // namespace ripcore

#endif

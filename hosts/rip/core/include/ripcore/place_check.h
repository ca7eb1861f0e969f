// Checks delivered audio against fresh reads of the same sectors.
//
// Verification compares reads with each other; nothing in the audio says
// where a sample belongs on the disc. The engine takes its frame from the
// first reads that happened to agree, so on a drive whose reads jitter a rip
// can be seamless and still sit a few frames early or late. A drive's reads
// scatter around the true position, so the position most fresh reads agree
// on is taken as the true one, and delivered audio is only accepted where it
// lies there.
#ifndef RIPCORE_PLACE_CHECK_H
#define RIPCORE_PLACE_CHECK_H

#include <cstdint>

#include "ripcore/sector_source.h"

namespace ripcore {

// Delivered sectors [firstSector, firstSector + sectorCount), contiguous.
struct DeliveredAudio {
    int firstSector = 0;
    int sectorCount = 0;
    const std::uint8_t *bytes = nullptr;
};

enum class PlaceVerdict {
    kInPlace,    // most fresh reads agree with the delivered audio where it stands
    kMisplaced,  // most fresh reads agree with it a few frames away, or find it nowhere
    kSilent,     // the audio there matches itself at many offsets (silence): it cannot place itself
    kUnknown,    // the fresh reads never agreed on any position
};

struct PlaceResult {
    PlaceVerdict verdict = PlaceVerdict::kUnknown;
    int offsetFrames = 0;  // kMisplaced: where most reads put the delivered audio
    int reads = 0;         // fresh reads made
};

class PlaceCheck {
public:
    // Fresh reads go to `source` and ask for at most `sectorsPerRead` sectors.
    PlaceCheck(SectorSource &source, int sectorsPerRead);

    // Reads sectors from `sector` on afresh and finds, for each read, the
    // offset at which its opening frames appear in `delivered`, which must
    // hold `sector` and the sector before it.
    PlaceResult placeOf(int sector, const DeliveredAudio &delivered);

    // One sector as a whole: true when the delivered bytes are what most
    // fresh reads of that sector give, false when they are not or the reads
    // never settled. Used where the engine cannot check the seams between
    // requests itself (one sector per request).
    bool confirmSector(int sector, const std::uint8_t *delivered);

    // The content most fresh reads of one sector agree on, into `out`
    // (2352 bytes); false when the reads never settled.
    bool majorityOf(int sector, std::uint8_t *out);

    // Largest offset found, in frames, either way.
    static constexpr int kMaxOffsetFrames = 294;

private:
    SectorSource &source_;
    int sectorsPerRead_;
};

}  // namespace ripcore

#endif

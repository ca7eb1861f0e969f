// Where the ripper's raw CD-DA sectors come from: a drive, an image, or a
// simulated disc. A sector is 2352 bytes, 588 stereo frames of two
// little-endian signed 16-bit samples (left, then right).
#ifndef RIPCORE_SECTOR_SOURCE_H
#define RIPCORE_SECTOR_SOURCE_H

namespace ripcore {

constexpr int kSectorBytes = 2352;
constexpr int kFramesPerSector = 588;
constexpr int kFrameBytes = 4;

class SectorSource {
public:
    virtual ~SectorSource() = default;
    // Writes up to `count` sectors starting at `firstSector` to `dest` (room
    // for count * 2352 bytes). Returns the number of sectors delivered from
    // the start of `dest` (0..count), or a negative number when the read
    // failed and nothing was delivered. Sectors outside 0..sectorCount()-1
    // are not delivered.
    virtual int read(int firstSector, int count, void *dest) = 0;
    virtual int sectorCount() const = 0;
};

}  // namespace ripcore

#endif

// Where the ripper's raw CD-DA sectors come from: a drive, an image, or a
// simulated disc. A sector is 2352 bytes, 588 stereo frames of two
// little-endian signed 16-bit samples (left, then right). Also reading
// frames across sector boundaries, and a source shifted by a read offset.
#ifndef RIPCORE_SECTOR_SOURCE_H
#define RIPCORE_SECTOR_SOURCE_H

#include <cstdint>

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

// How many of the `count` sectors from `firstSector` a source of
// `sectorCount` sectors delivers; -1 when none of them exists.
int sectorsToDeliver(int firstSector, int count, int sectorCount);

// Copies the frames [firstFrame, firstFrame + frameCount) of `source` into
// `dest`, zeros where a frame lies outside the source. Returns the number of
// whole frames from the start that are valid (zeros outside the source count
// as valid), or a negative number when the source failed on the first sector.
long readFrames(SectorSource &source, long firstFrame, long frameCount, std::uint8_t *dest);

// Shifts the read window of `inner` by `offsetFrames` stereo frames (a drive
// read offset correction): sector s delivers the frames that start at
// s * 588 + offsetFrames. Frames outside the inner source read as zeros, so
// every sector 0..sectorCount()-1 stays readable.
class OffsetSource : public SectorSource {
public:
    OffsetSource(SectorSource &inner, int offsetFrames) : inner_(inner), offsetFrames_(offsetFrames) {}
    int read(int firstSector, int count, void *dest) override;
    int sectorCount() const override { return inner_.sectorCount(); }

private:
    SectorSource &inner_;
    int offsetFrames_;
};

}  // namespace ripcore

#endif

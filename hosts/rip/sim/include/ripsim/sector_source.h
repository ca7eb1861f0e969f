// Sector sources for tests, simulations and offset correction, and reading
// frames across sector boundaries, over the ripper's source interface.
#ifndef RIPSIM_SECTOR_SOURCE_H
#define RIPSIM_SECTOR_SOURCE_H

#include <cstdint>
#include <vector>

#include "ripcore/sector_source.h"

namespace ripsim {

// The simulator's sources implement the ripper's interface.
using ripcore::kFrameBytes;
using ripcore::kFramesPerSector;
using ripcore::kSectorBytes;
using ripcore::SectorSource;

// A source over bytes held in memory (whole sectors; a trailing partial
// sector is ignored). Handy for tests and for pre-rendered discs.
class MemorySource : public SectorSource {
public:
    explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    int read(int firstSector, int count, void *dest) override;
    int sectorCount() const override { return static_cast<int>(bytes_.size() / kSectorBytes); }
    const std::vector<std::uint8_t> &bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// Reads `source` completely into memory.
std::vector<std::uint8_t> readAll(SectorSource &source);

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

// Copies the frames [firstFrame, firstFrame + frameCount) of `source` into
// `dest`, zeros where a frame lies outside the source. Returns the number of
// whole frames from the start that are valid (zeros outside the source count
// as valid), or a negative number when the source failed on the first sector.
long readFrames(SectorSource &source, long firstFrame, long frameCount, std::uint8_t *dest);

}  // namespace ripsim

#endif

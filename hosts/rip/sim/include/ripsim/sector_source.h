// Sector sources for tests and simulations, over the ripper's source
// interface.
#ifndef RIPSIM_SECTOR_SOURCE_H
#define RIPSIM_SECTOR_SOURCE_H

#include <cstdint>
#include <vector>

#include "ripcore/sector_source.h"

namespace ripsim {

// A source over bytes held in memory (whole sectors; a trailing partial
// sector is ignored). Handy for tests and for pre-rendered discs.
class MemorySource : public ripcore::SectorSource {
public:
    explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    int read(int firstSector, int count, void *dest) override;
    int sectorCount() const override { return static_cast<int>(bytes_.size() / ripcore::kSectorBytes); }
    const std::vector<std::uint8_t> &bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// Reads `source` completely into memory.
std::vector<std::uint8_t> readAll(ripcore::SectorSource &source);

}  // namespace ripsim

#endif

/*
 * Serves sectors from a byte vector, and drains a sector source into one by repeated reads that
 * may each deliver less than was asked.
 */
#include "ripsim/sector_source.h"

#include <algorithm>
#include <cstring>

namespace ripsim {

int MemorySource::read(int firstSector, int count, void *dest) {
    int n = ripcore::sectorsToDeliver(firstSector, count, sectorCount());
    if (n < 0) return n;
    std::memcpy(dest, bytes_.data() + static_cast<std::size_t>(firstSector) * ripcore::kSectorBytes,
                static_cast<std::size_t>(n) * ripcore::kSectorBytes);
    return n;
}

std::vector<std::uint8_t> readAll(ripcore::SectorSource &source) {
    constexpr int kStep = 75;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(source.sectorCount()) * ripcore::kSectorBytes);
    for (int s = 0; s < source.sectorCount();) {
        int n = std::min(kStep, source.sectorCount() - s);
        int got = source.read(s, n, bytes.data() + static_cast<std::size_t>(s) * ripcore::kSectorBytes);
        // Zero also ends the loop, because s would never advance. The empty result is the same one
        // a source without sectors gives.
        if (got <= 0) return {};
        s += got;
    }
    return bytes;
}

}  // namespace ripsim

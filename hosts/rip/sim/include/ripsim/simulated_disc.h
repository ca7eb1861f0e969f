// A simulated audio CD: music-like audio computed from a seed. Overlapping
// tones with envelopes and a little noise, so the audio never holds long
// runs of digital silence or short repeating patterns, like real music.
// The same seed and length always give the same bytes.
#ifndef RIPSIM_SIMULATED_DISC_H
#define RIPSIM_SIMULATED_DISC_H

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "ripsim/sector_source.h"

namespace ripsim {

class SimulatedDisc : public ripcore::SectorSource {
public:
    SimulatedDisc(std::uint64_t seed, int sectors);
    int read(int firstSector, int count, void *dest) override;
    int sectorCount() const override { return sectors_; }

private:
    using Chunk = std::vector<std::uint8_t>;
    const Chunk &chunk(long index);
    void render(long index, Chunk &out) const;

    std::uint64_t seed_;
    int sectors_;
    // Rendering is cheap but not free: recent chunks are kept, since a
    // verifying reader reads the same stretch several times.
    std::list<long> recent_;
    std::unordered_map<long, std::pair<Chunk, std::list<long>::iterator>> cache_;
};

}  // namespace ripsim

#endif

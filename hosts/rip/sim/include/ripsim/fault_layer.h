// A seeded layer of drive faults between a sector source and its reader.
// Each request may start a few whole frames early or late (jitter), lose or
// repeat a few frames inside the read (shifting the rest), come back short
// or fail; sectors inside garbage stretches read back different noise every
// time. The same seed and the same sequence of requests give the same
// faults.
#ifndef RIPSIM_FAULT_LAYER_H
#define RIPSIM_FAULT_LAYER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ripsim/sector_source.h"

namespace ripsim {

// Sectors first..last, inclusive.
struct SectorRange {
    int first = 0;
    int last = -1;
    bool contains(int sector) const { return sector >= first && sector <= last; }
};

// Probabilities are per request, from 0 to 1.
struct FaultProfile {
    double jitterProbability = 0;
    int maxJitterFrames = 0;  // a jittered read starts 1..max frames early or late
    double dropProbability = 0;
    int maxDropFrames = 0;  // a drop loses 1..max frames inside the read
    double duplicateProbability = 0;
    int maxDuplicateFrames = 0;        // a duplicate repeats 1..max frames inside the read
    double shortReadProbability = 0;   // delivers 0..count-1 sectors
    double failedReadProbability = 0;  // returns -1, delivers nothing
    std::vector<SectorRange> garbageStretches;
    // A request that begins at the first sector of one of these spans, or
    // ends at its last, is read without positioning or read faults (garbage
    // stretches still apply). Reads only ever agree with each other, so
    // where a track lies in absolute terms has to come from somewhere: a
    // drive whose reads all jitter leaves a rip shifted by a few frames as a
    // whole, however well verified. Anchoring a track's two ends to exact
    // reads lets a demonstration compare a rip with its source byte for byte.
    std::vector<SectorRange> anchoredSpans;
};

// Named presets: "clean", "jitter", "drops", "garbage-stretch",
// "short-reads", "flaky". `span` is the stretch of sectors the reader cares
// about; "garbage-stretch" puts three unreadable sectors in its middle.
// Returns nothing for an unknown name.
std::optional<FaultProfile> faultPreset(const std::string &name, SectorRange span);
const std::vector<std::string> &faultPresetNames();

struct FaultStats {
    long requests = 0;
    long jittered = 0;
    long drops = 0;
    long duplicates = 0;
    long shortReads = 0;
    long failedReads = 0;
    long garbageSectors = 0;  // sectors replaced by noise
    long anchored = 0;        // requests read without faults at a span's ends
};

class FaultLayer : public ripcore::SectorSource {
public:
    FaultLayer(ripcore::SectorSource &inner, FaultProfile profile, std::uint64_t seed);
    int read(int firstSector, int count, void *dest) override;
    int sectorCount() const override { return inner_.sectorCount(); }
    const FaultStats &stats() const { return stats_; }
    const FaultProfile &profile() const { return profile_; }

private:
    struct Shift {
        long atFrame;  // from this output frame on
        long by;       // the source frame moves by this much
    };
    std::uint64_t next();
    bool chance(double probability);
    long between(long low, long high);  // inclusive
    std::vector<Shift> drawShifts(long frames);
    bool isAnchored(int firstSector, int count) const;
    void fillGarbage(int firstSector, int count, std::uint8_t *dest);

    ripcore::SectorSource &inner_;
    FaultProfile profile_;
    std::uint64_t state_;
    FaultStats stats_;
    std::vector<std::uint8_t> scratch_;
};

}  // namespace ripsim

#endif

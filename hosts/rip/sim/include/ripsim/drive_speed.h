// A source served at the pace of a real drive: no faster than a given
// number of sectors per second, one request at a time, as a drive with one
// head does it. For demonstrations and benches of what a rip costs beyond
// the time the drive needs anyway.
#ifndef RIPSIM_DRIVE_SPEED_H
#define RIPSIM_DRIVE_SPEED_H

#include <chrono>
#include <mutex>

#include "ripsim/sector_source.h"

namespace ripsim {

// Sectors per second of a drive running at 1x, the speed of playback.
constexpr double kSectorsPerSecondAt1x = 75;

class DriveSpeed : public ripcore::SectorSource {
public:
    // speed: a multiple of 1x, above 0.
    DriveSpeed(ripcore::SectorSource &inner, double speed);
    int read(int firstSector, int count, void *dest) override;
    int sectorCount() const override { return inner_.sectorCount(); }

    // When the last request was served (the clock's epoch when none was).
    std::chrono::steady_clock::time_point lastRead() const;

private:
    ripcore::SectorSource &inner_;
    double sectorsPerSecond_;
    mutable std::mutex lock_;                       // one request at a time
    std::chrono::steady_clock::time_point free_{};  // when the drive can serve the next sector
    std::chrono::steady_clock::time_point lastRead_{};
};

}  // namespace ripsim

#endif

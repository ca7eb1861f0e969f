#include "ripsim/drive_speed.h"

#include <algorithm>
#include <thread>

namespace ripsim {

DriveSpeed::DriveSpeed(ripcore::SectorSource &inner, double speed)
    : inner_(inner), sectorsPerSecond_(std::max(speed, 1e-3) * kSectorsPerSecondAt1x) {}

int DriveSpeed::read(int firstSector, int count, void *dest) {
    std::lock_guard<std::mutex> turn(lock_);
    const auto now = std::chrono::steady_clock::now();
    // A drive that sat idle does not bank the time: its next read still
    // takes as long as the sectors need.
    const auto start = std::max(now, free_);
    const auto cost = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::max(count, 1) / sectorsPerSecond_));
    const int delivered = inner_.read(firstSector, count, dest);
    free_ = start + cost;
    std::this_thread::sleep_until(free_);
    lastRead_ = free_;
    return delivered;
}

std::chrono::steady_clock::time_point DriveSpeed::lastRead() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lastRead_;
}

}  // namespace ripsim

#include "ripsim/sector_source.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace ripsim {

namespace {

long floorDiv(long value, long divisor) {
    long q = value / divisor;
    return (value % divisor != 0 && value < 0) ? q - 1 : q;
}

// Cuts a request to the sectors that exist; -1 when none of it does.
int clampCount(int firstSector, int count, int sectorCount) {
    if (firstSector < 0 || firstSector >= sectorCount || count <= 0) return -1;
    return std::min(count, sectorCount - firstSector);
}

}  // namespace

int MemorySource::read(int firstSector, int count, void *dest) {
    int n = clampCount(firstSector, count, sectorCount());
    if (n < 0) return n;
    std::memcpy(dest, bytes_.data() + static_cast<std::size_t>(firstSector) * kSectorBytes,
                static_cast<std::size_t>(n) * kSectorBytes);
    return n;
}

std::vector<std::uint8_t> readAll(SectorSource &source) {
    constexpr int kStep = 75;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(source.sectorCount()) * kSectorBytes);
    for (int s = 0; s < source.sectorCount();) {
        int n = std::min(kStep, source.sectorCount() - s);
        int got = source.read(s, n, bytes.data() + static_cast<std::size_t>(s) * kSectorBytes);
        if (got <= 0) return {};
        s += got;
    }
    return bytes;
}

long readFrames(SectorSource &source, long firstFrame, long frameCount, std::uint8_t *dest) {
    if (frameCount <= 0) return 0;
    std::memset(dest, 0, static_cast<std::size_t>(frameCount) * kFrameBytes);
    const long endFrame = firstFrame + frameCount;
    const long s0 = std::max(0L, floorDiv(firstFrame, kFramesPerSector));
    const long s1 = std::min<long>(source.sectorCount() - 1, floorDiv(endFrame - 1, kFramesPerSector));
    if (s0 > s1) return frameCount;  // entirely outside the source: all zeros

    thread_local std::vector<std::uint8_t> buffer;
    const int sectors = static_cast<int>(s1 - s0 + 1);
    buffer.resize(static_cast<std::size_t>(sectors) * kSectorBytes);
    int got = source.read(static_cast<int>(s0), sectors, buffer.data());
    if (got < 0) return got;

    const long availableEnd = got >= sectors ? LONG_MAX : (s0 + got) * kFramesPerSector;
    const long from = std::max(firstFrame, s0 * kFramesPerSector);
    const long to = std::min({endFrame, (s1 + 1) * kFramesPerSector, availableEnd});
    if (to > from) {
        std::memcpy(dest + (from - firstFrame) * kFrameBytes,
                    buffer.data() + (from - s0 * kFramesPerSector) * kFrameBytes,
                    static_cast<std::size_t>(to - from) * kFrameBytes);
    }
    if (availableEnd == LONG_MAX) return frameCount;
    return std::max(0L, std::min(frameCount, availableEnd - firstFrame));
}

int OffsetSource::read(int firstSector, int count, void *dest) {
    int n = clampCount(firstSector, count, sectorCount());
    if (n < 0) return n;
    long valid = readFrames(inner_, static_cast<long>(firstSector) * kFramesPerSector + offsetFrames_,
                            static_cast<long>(n) * kFramesPerSector, static_cast<std::uint8_t *>(dest));
    if (valid < 0) return static_cast<int>(valid);
    return static_cast<int>(valid / kFramesPerSector);
}

}  // namespace ripsim

#include "ripcore/sector_source.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <vector>

namespace ripcore {

namespace {

long floorDiv(long value, long divisor) {
    long q = value / divisor;
    return (value % divisor != 0 && value < 0) ? q - 1 : q;
}

// Whole sectors, all of them inside the source: read straight into `dest`.
long readWholeSectors(SectorSource &source, long firstFrame, long frameCount, std::uint8_t *dest) {
    const int sectors = static_cast<int>(frameCount / kFramesPerSector);
    const int got = source.read(static_cast<int>(firstFrame / kFramesPerSector), sectors, dest);
    const int good = std::max(got, 0);
    if (good < sectors)
        std::memset(dest + static_cast<std::size_t>(good) * kSectorBytes, 0,
                    static_cast<std::size_t>(sectors - good) * kSectorBytes);
    if (got < 0) return got;
    return got >= sectors ? frameCount : static_cast<long>(got) * kFramesPerSector;
}

// A buffer kept for the thread's next call at the same depth: a source
// read through readFrames may itself read its inner source through it (an
// offset under a fault layer), and a buffer shared by both calls would move
// under the outer one as the inner one resized it.
class ScratchBuffer {
public:
    explicit ScratchBuffer(std::size_t size) : depth_(t_depth++) {
        if (t_buffers.size() <= depth_) t_buffers.resize(depth_ + 1);
        t_buffers[depth_].resize(size);
    }
    ~ScratchBuffer() { --t_depth; }
    ScratchBuffer(const ScratchBuffer &) = delete;
    ScratchBuffer &operator=(const ScratchBuffer &) = delete;
    std::vector<std::uint8_t> &bytes() { return t_buffers[depth_]; }

private:
    static thread_local std::deque<std::vector<std::uint8_t>> t_buffers;  // growing keeps the others in place
    static thread_local std::size_t t_depth;
    std::size_t depth_;
};

thread_local std::deque<std::vector<std::uint8_t>> ScratchBuffer::t_buffers;
thread_local std::size_t ScratchBuffer::t_depth = 0;

}  // namespace

int sectorsToDeliver(int firstSector, int count, int sectorCount) {
    if (firstSector < 0 || firstSector >= sectorCount || count <= 0) return -1;
    return std::min(count, sectorCount - firstSector);
}

long readFrames(SectorSource &source, long firstFrame, long frameCount, std::uint8_t *dest) {
    if (frameCount <= 0) return 0;
    const long endFrame = firstFrame + frameCount;
    if (firstFrame >= 0 && firstFrame % kFramesPerSector == 0 && frameCount % kFramesPerSector == 0 &&
        endFrame <= static_cast<long>(source.sectorCount()) * kFramesPerSector)
        return readWholeSectors(source, firstFrame, frameCount, dest);
    const long s0 = std::max(0L, floorDiv(firstFrame, kFramesPerSector));
    const long s1 = std::min<long>(source.sectorCount() - 1, floorDiv(endFrame - 1, kFramesPerSector));
    if (s0 > s1) {  // entirely outside the source: all zeros
        std::memset(dest, 0, static_cast<std::size_t>(frameCount) * kFrameBytes);
        return frameCount;
    }

    const int sectors = static_cast<int>(s1 - s0 + 1);
    ScratchBuffer scratch(static_cast<std::size_t>(sectors) * kSectorBytes);
    std::vector<std::uint8_t> &buffer = scratch.bytes();
    int got = source.read(static_cast<int>(s0), sectors, buffer.data());
    if (got < 0) {
        std::memset(dest, 0, static_cast<std::size_t>(frameCount) * kFrameBytes);
        return got;
    }

    const long availableEnd = got >= sectors ? LONG_MAX : (s0 + got) * kFramesPerSector;
    const long from = std::max(firstFrame, s0 * kFramesPerSector);
    const long to = std::max(from, std::min({endFrame, (s1 + 1) * kFramesPerSector, availableEnd}));
    // Only what the copy leaves out is zeroed: most requests are copied whole.
    std::memset(dest, 0, static_cast<std::size_t>(from - firstFrame) * kFrameBytes);
    std::memcpy(dest + (from - firstFrame) * kFrameBytes, buffer.data() + (from - s0 * kFramesPerSector) * kFrameBytes,
                static_cast<std::size_t>(to - from) * kFrameBytes);
    std::memset(dest + (to - firstFrame) * kFrameBytes, 0, static_cast<std::size_t>(endFrame - to) * kFrameBytes);
    if (availableEnd == LONG_MAX) return frameCount;
    return std::max(0L, std::min(frameCount, availableEnd - firstFrame));
}

int OffsetSource::read(int firstSector, int count, void *dest) {
    int n = sectorsToDeliver(firstSector, count, sectorCount());
    if (n < 0) return n;
    long valid = readFrames(inner_, static_cast<long>(firstSector) * kFramesPerSector + offsetFrames_,
                            static_cast<long>(n) * kFramesPerSector, static_cast<std::uint8_t *>(dest));
    if (valid < 0) return static_cast<int>(valid);
    return static_cast<int>(valid / kFramesPerSector);
}

}  // namespace ripcore

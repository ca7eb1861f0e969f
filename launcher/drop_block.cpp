#include "launcher/drop_block.h"

#include <cstdint>
#include <cstring>

namespace launcher {

std::size_t dropBlockSize(std::size_t pathLength) {
    if (pathLength > SIZE_MAX - kDropBlockOverhead) return 0;
    return pathLength + kDropBlockOverhead;
}

void fillDropBlock(unsigned char *block, const char *path, std::size_t pathLength) {
    std::memset(block, 0, dropBlockSize(pathLength));
    // pFiles, little-endian as on every Windows target; the drop point and
    // both flags stay zero.
    const std::uint32_t fileListOffset = kDropFileListOffset;
    for (int i = 0; i < 4; ++i) block[i] = static_cast<unsigned char>(fileListOffset >> (8 * i));
    std::memcpy(block + kDropFileListOffset, path, pathLength);
}

}  // namespace launcher

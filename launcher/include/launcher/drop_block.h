// The block handed over with WM_DROPFILES: a DROPFILES header followed by a
// list of one ANSI file name.
//
//   offset 0       4 bytes  20, where the file list starts
//   offset 4..19   16 bytes drop point (0, 0), non-client flag 0, wide flag 0
//   offset 20      n bytes  the path
//   offset 20+n    4 bytes  zero: ends the path, ends the list, two spare
#ifndef LAUNCHER_DROP_BLOCK_H
#define LAUNCHER_DROP_BLOCK_H

#include <cstddef>

namespace launcher {

constexpr std::size_t kDropFileListOffset = 20;
constexpr std::size_t kDropBlockOverhead = 24;

// Size of the block for a path of `pathLength` bytes; 0 when it would not
// fit in a size_t.
std::size_t dropBlockSize(std::size_t pathLength);

// Writes the whole block (dropBlockSize(pathLength) bytes) for `path`.
void fillDropBlock(unsigned char *block, const char *path, std::size_t pathLength);

}  // namespace launcher

#endif

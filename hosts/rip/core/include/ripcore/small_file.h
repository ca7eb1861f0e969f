// Reads a file that is meant to be small (a cue sheet, a metadata file)
// without trusting its size: at most one byte more than its limit is read.
#ifndef RIPCORE_SMALL_FILE_H
#define RIPCORE_SMALL_FILE_H

#include <cstddef>
#include <string>

namespace ripcore {

// The file's first `maxBytes` + 1 bytes in `text` (more than `maxBytes`
// means it is too large). False with "cannot read PATH: reason" in `error`
// when it cannot be read.
bool readSmallFile(const std::string &path, std::size_t maxBytes, std::string &text, std::string &error);

}  // namespace ripcore

#endif

// Opening the files the runtime reads and writes. Only regular files are
// taken, and for writing also a name that does not exist yet: opening a FIFO
// waits for its other end, which may never come, and a device can be read or
// written for ever, so either would hang a caller whose calls cannot be
// interrupted. The open itself never waits.
#ifndef MEDIARUNTIME_FFMPEG_REGULAR_FILE_H
#define MEDIARUNTIME_FFMPEG_REGULAR_FILE_H

#include <cstdio>
#include <string>

namespace mediaruntime {

enum class FileUse {
    Read,    // an existing file, read only
    Create,  // created, or emptied when it exists; read and write
};

// A UTF-16 file name as the UTF-8 path the C library opens; false for a
// null or empty name and for one with half a surrogate pair, which no
// path can hold (a stand-in character would name another file).
bool pathOfFileName(const char16_t *name, std::string *path);

// The open file, or null when the path cannot be opened that way or names
// anything but a regular file (symbolic links are followed).
std::FILE *openRegularFile(const std::string &path, FileUse use);

}  // namespace mediaruntime

#endif

// What the player can tell about a file before the plug-in sees it, so that
// a failure names its cause (the plug-in only answers -2 or an empty
// record).
#ifndef HOSTS_PLAY_INPUT_FILE_H
#define HOSTS_PLAY_INPUT_FILE_H

#include <string>

namespace wmaplay {

// Empty when the file is a regular file that can be read; else why not
// ("No such file or directory", "not a regular file", ...). Never blocks,
// not even on a FIFO.
std::string whyNotReadable(const std::string &path);

// The file starts with the header object of an ASF file (what WMA files
// are stored in).
bool startsLikeWma(const std::string &path);

}  // namespace wmaplay

#endif

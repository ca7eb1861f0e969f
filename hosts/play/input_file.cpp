/*
 * Opens a path briefly to tell why it cannot be read as a regular file, or whether its first 16
 * bytes are those of an ASF header object.
 */
#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wmaplay {

std::string whyNotReadable(const std::string &path) {
    // O_NONBLOCK lets the open of a FIFO without a writer return at once; the mode check below
    // then turns it away.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct stat info;
    std::string why;
    if (fstat(fd, &info) != 0) {
        why = std::strerror(errno);
    } else if (S_ISDIR(info.st_mode)) {
        why = "is a folder";
    } else if (!S_ISREG(info.st_mode)) {
        why = "not a regular file";
    }
    ::close(fd);
    return why;
}

bool startsLikeWma(const std::string &path) {
    static const unsigned char kHeaderObject[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                    0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char start[16];
    // A file shorter than 16 bytes gives a short read and counts as no match.
    const bool asf = read(fd, start, sizeof start) == static_cast<ssize_t>(sizeof start) &&
                     std::memcmp(start, kHeaderObject, sizeof start) == 0;
    ::close(fd);
    return asf;
}

}  // namespace wmaplay

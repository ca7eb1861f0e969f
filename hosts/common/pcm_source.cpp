/*
 * Gives access by frame number to interleaved 16-bit stereo audio, held in memory or in a file of
 * raw samples. Both readers check the range against their frame count first, and report success
 * only when the whole request was copied.
 */
#include "hostcommon/pcm_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hostcommon {

namespace {

constexpr std::size_t kFrameBytes = 4;

// Subtracting avoids the sum first + count, which could wrap; the first test keeps the subtraction
// from wrapping. Of 10 frames, first 8 allows a count of 2 but not 3.
bool inRange(std::uint64_t first, std::size_t count, std::uint64_t frames) {
    return first <= frames && count <= frames - first;
}

// The descriptor and its size in bytes, or -1 with the reason.
int openForReading(const std::string &path, off_t &size, std::string &error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return -1;
    }
    size = info.st_size;
    return fd;
}

}  // namespace

bool PcmInMemory::read(std::uint64_t first, std::size_t count, std::int16_t *out) const {
    if (!inRange(first, count, frames())) return false;
    std::copy_n(pcm_->data() + 2 * first, 2 * count, out);
    return true;
}

std::unique_ptr<PcmFile> PcmFile::open(const std::string &path, std::string &error) {
    off_t size = 0;
    const int fd = openForReading(path, size, error);
    if (fd < 0) return nullptr;
    // The division drops an incomplete last frame: 10 bytes count as 2 frames.
    return std::unique_ptr<PcmFile>(new PcmFile(path, fd, static_cast<std::uint64_t>(size) / kFrameBytes));
}

std::unique_ptr<PcmFile> PcmFile::openGrowing(const std::string &path, std::uint64_t frames, std::string &error) {
    off_t size = 0;
    const int fd = openForReading(path, size, error);
    if (fd < 0) return nullptr;
    // The caller's frame count is not compared with the size, so a read within it still fails
    // where the file has no data yet.
    return std::unique_ptr<PcmFile>(new PcmFile(path, fd, frames));
}

PcmFile::~PcmFile() { ::close(fd_); }

bool PcmFile::read(std::uint64_t first, std::size_t count, std::int16_t *out) const {
    if (!inRange(first, count, frames_)) return false;
    auto *bytes = reinterpret_cast<char *>(out);
    std::size_t left = count * kFrameBytes;
    auto at = static_cast<off_t>(first * kFrameBytes);
    // pread may deliver less than asked, so the loop goes on from where it stopped; after a
    // failure, out may be partly filled.
    while (left > 0) {
        const ssize_t n = ::pread(fd_, bytes, left, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // shortened since it was opened, or a read error
        bytes += n;
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace hostcommon

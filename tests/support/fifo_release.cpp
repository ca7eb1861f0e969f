#include "testsupport/fifo_release.h"

#include <fcntl.h>
#include <unistd.h>

namespace testsupport {
namespace {

void openEachEnd(const std::string &fifoPath) {
    // A writer that comes and goes: a blocked reader opens, then sees the end.
    int fd = ::open(fifoPath.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    // A reader that takes what was written: a blocked writer moves on.
    fd = ::open(fifoPath.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return;
    char bytes[65536];
    while (::read(fd, bytes, sizeof bytes) > 0) {}
    ::close(fd);
}

}  // namespace

FifoRelease::FifoRelease(const std::string &fifoPath, std::chrono::milliseconds limit)
    : thread_(&FifoRelease::watch, this, fifoPath, limit) {}

FifoRelease::~FifoRelease() { stop(); }

void FifoRelease::watch(std::string fifoPath, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_.wait_for(lock, limit, [this] { return stopped_; })) return;
    released_ = true;
    do {
        lock.unlock();
        openEachEnd(fifoPath);
        lock.lock();
    } while (!stopping_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stopped_; }));
}

bool FifoRelease::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    stopping_.notify_all();
    if (thread_.joinable()) thread_.join();
    return released_;
}

}  // namespace testsupport

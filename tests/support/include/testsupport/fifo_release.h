// A time limit for code that might block on a FIFO: a test of how a program
// treats a FIFO must fail, not hang, when the program waits on it.
#ifndef TESTSUPPORT_FIFO_RELEASE_H
#define TESTSUPPORT_FIFO_RELEASE_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

// From its construction on, gives the code under test the time limit. Once
// that has passed it opens and closes the FIFO's writing end and drains its
// reading end, over and over until stopped: whoever waits to open, read or
// write the FIFO gets through (an empty stream, or a reader) and returns.
class FifoRelease {
public:
    FifoRelease(const std::string &fifoPath, std::chrono::milliseconds limit);
    ~FifoRelease();
    FifoRelease(const FifoRelease &) = delete;
    FifoRelease &operator=(const FifoRelease &) = delete;

    // Ends the watch; true when the limit had passed, so something waited.
    bool stop();

private:
    void watch(std::string fifoPath, std::chrono::milliseconds limit);

    std::mutex mutex_;
    std::condition_variable stopping_;
    bool stopped_ = false;
    bool released_ = false;
    std::thread thread_;  // last: starts once the rest is there
};

}  // namespace testsupport

#endif

// The parts of a pipelined rip: a bounded queue that runs jobs (encode and
// check a finished track) on worker threads while the reader goes on, a
// register of the child processes and unfinished files an interrupt must
// not leave behind, and the interrupt watch that ends them.
#ifndef HOSTCOMMON_PIPELINE_H
#define HOSTCOMMON_PIPELINE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "hostcommon/pcm_compare.h"
#include "hostcommon/peldrin_process.h"
#include "hostcommon/playback_check.h"

namespace hostcommon {

// Set once; jobs look at it between steps and stop early.
class Cancellation {
public:
    bool requested() const { return flag_.load(std::memory_order_acquire); }
    void request() { flag_.store(true, std::memory_order_release); }

private:
    std::atomic<bool> flag_{false};
};

class JobQueue {
public:
    using Job = std::function<void(const Cancellation &)>;

    // capacity: jobs that may wait (not yet running) at once; a producer
    // that would exceed it waits, which bounds the memory the waiting
    // jobs hold whatever the length of the disc.
    JobQueue(unsigned workers, std::size_t capacity);
    ~JobQueue();  // cancels what is left and waits for the workers
    JobQueue(const JobQueue &) = delete;
    JobQueue &operator=(const JobQueue &) = delete;

    // Waits for room; false (the job is dropped) once cancelled.
    bool push(Job job);
    // No more jobs: waits until every job taken has run.
    void finish();
    // Running jobs see the cancellation; waiting ones are dropped.
    void cancel();

    const Cancellation &cancellation() const { return cancellation_; }
    std::size_t dropped() const { return dropped_; }

private:
    void work();

    Cancellation cancellation_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Job> waiting_;
    std::size_t capacity_;
    std::size_t dropped_ = 0;
    bool closed_ = false;
    std::vector<std::thread> workers_;
};

// Child processes and files being written that must go when the run is
// interrupted. Jobs add them while they are in progress and remove them
// when they are done with them.
class Leftovers {
public:
    void addChild(pid_t pid);
    void removeChild(pid_t pid);
    void addFile(const std::string &path);
    void removeFile(const std::string &path);
    // Kills every child still registered, waits for it, and deletes every
    // file still registered.
    void endAll();
    // What a second interrupt does: ends everything registered and then
    // the process, with the interrupted status, from whatever thread.
    [[noreturn]] void endAllAndExit();

private:
    std::mutex lock_;
    std::set<pid_t> children_;
    std::set<std::string> files_;
};

// The exit status of a host that was interrupted.
constexpr int kInterruptedStatus = 130;

// One per process at a time. SIGINT and SIGTERM while it lives: the queue is cancelled at once, so
// running jobs abort their encoders (which delete their files); whatever
// is still registered after the grace time (a job stuck in a read) is
// ended through the leftovers. The host then exits with 130. A second
// SIGINT or SIGTERM ends the leftovers and the process (status 130) at
// once, grace time or not.
class InterruptWatch {
public:
    InterruptWatch(JobQueue &queue, Leftovers &leftovers,
                   std::chrono::milliseconds grace = std::chrono::milliseconds(1000));
    ~InterruptWatch();  // restores the previous handlers
    InterruptWatch(const InterruptWatch &) = delete;
    InterruptWatch &operator=(const InterruptWatch &) = delete;

    bool interrupted() const;
    // Waits until the interrupt has been dealt with (the leftovers ended).
    void waitUntilDealtWith();

private:
    void watch();

    JobQueue &queue_;
    Leftovers &leftovers_;
    std::chrono::milliseconds grace_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> dealtWith_{false};
    std::thread watcher_;
};

// The processors the readers leave over, shared out among the encoders as
// they start: each takes its share of what is free among the tracks still
// to be encoded (at most `jobs` of them at once), and gives it back when it
// is done. While many tracks wait each gets what processorsPerEncoder
// gives; the last tracks of a disc, which nothing will join, get what the
// others gave back, so the job's tail after the last read is short. At
// least one each, so never more than one over per encoder.
class ProcessorShares {
public:
    ProcessorShares(unsigned usable, unsigned reserved, unsigned jobs);
    // tracksToCome: this one and those not started yet.
    unsigned take(std::size_t tracksToCome);
    // Once per take, with what it gave.
    void giveBack(unsigned count);

private:
    std::mutex lock_;
    unsigned usable_, reserved_, jobs_;
    unsigned taken_ = 0;
    unsigned running_ = 0;
};

// One finished track for the encode-and-check job.
struct TrackWork {
    int number = 0;
    std::shared_ptr<const PcmSource> pcm;  // read a chunk at a time
    EncodeSettings settings;               // its baseName says where the file goes
};

struct TrackJobOptions {
    std::string peldrin;             // the encoder program
    unsigned encoderProcessors = 0;  // 0: no limit (see processorsPerEncoder)
    // The playback check, in this process or through player processes
    // (several at once); both null: none.
    PlaybackChecker *checker = nullptr;
    PlayerProcessChecker *playerChecker = nullptr;
    std::size_t chunkBytes = 588 * 4 * 75;  // a second of CD audio per read and write
};

struct TrackOutcome {
    int number = 0;
    std::string output;  // the file written ("" when none is left)
    bool ok = false;
    bool cancelled = false;
    std::string error;
    bool checked = false;
    PlaybackResult playback;
};

// Encodes the track's PCM through PELDRIN and, with a checker, plays the
// file back and compares. A cancellation between chunks aborts the encoder
// (no file is left); a failed encode leaves no file; a failed check keeps
// the file and says why.
TrackOutcome encodeAndCheck(const TrackWork &work, const TrackJobOptions &options, const Cancellation &cancel,
                            Leftovers &leftovers);

}  // namespace hostcommon

#endif

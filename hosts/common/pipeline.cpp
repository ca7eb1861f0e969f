#include "hostcommon/pipeline.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

#include "hostcommon/track_encoder.h"

namespace hostcommon {

JobQueue::JobQueue(unsigned workers, std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {
    for (unsigned i = 0; i < (workers == 0 ? 1 : workers); ++i) workers_.emplace_back(&JobQueue::work, this);
}

JobQueue::~JobQueue() {
    cancel();
    finish();
}

bool JobQueue::push(Job job) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return waiting_.size() < capacity_ || cancellation_.requested() || closed_; });
    if (cancellation_.requested() || closed_) {
        ++dropped_;
        return false;
    }
    waiting_.push_back(std::move(job));
    changed_.notify_all();
    return true;
}

void JobQueue::finish() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        closed_ = true;
    }
    changed_.notify_all();
    for (std::thread &t : workers_)
        if (t.joinable()) t.join();
}

void JobQueue::cancel() {
    std::lock_guard<std::mutex> guard(lock_);
    cancellation_.request();
    dropped_ += waiting_.size();
    waiting_.clear();
    changed_.notify_all();
}

void JobQueue::work() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> guard(lock_);
            changed_.wait(guard, [this] { return !waiting_.empty() || closed_ || cancellation_.requested(); });
            if (waiting_.empty()) return;  // closed or cancelled, and nothing left
            job = std::move(waiting_.front());
            waiting_.pop_front();
        }
        changed_.notify_all();  // room for a producer
        job(cancellation_);
    }
}

void Leftovers::addChild(pid_t pid) {
    std::lock_guard<std::mutex> guard(lock_);
    children_.insert(pid);
}

void Leftovers::removeChild(pid_t pid) {
    std::lock_guard<std::mutex> guard(lock_);
    children_.erase(pid);
}

void Leftovers::addFile(const std::string &path) {
    std::lock_guard<std::mutex> guard(lock_);
    files_.insert(path);
}

void Leftovers::removeFile(const std::string &path) {
    std::lock_guard<std::mutex> guard(lock_);
    files_.erase(path);
}

void Leftovers::endAll() {
    std::lock_guard<std::mutex> guard(lock_);
    // A job removes its child before it waits for it on finish or abort, so
    // the ids here are children of ours not yet waited for; only a program
    // that died while being fed is waited for (in the write that found it
    // gone) a moment before its job removes it.
    for (pid_t pid : children_) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    children_.clear();
    for (const std::string &file : files_) ::unlink(file.c_str());
    files_.clear();
}

ProcessorShares::ProcessorShares(unsigned usable, unsigned reserved, unsigned jobs)
    : usable_(usable), reserved_(reserved), jobs_(jobs == 0 ? 1 : jobs) {}

unsigned ProcessorShares::take(std::size_t tracksToCome) {
    std::lock_guard<std::mutex> guard(lock_);
    // The encoders that may run beside the running ones, this one included.
    const std::size_t slots = jobs_ > running_ ? jobs_ - running_ : 1;
    const auto together = static_cast<unsigned>(std::max<std::size_t>(1, std::min(slots, tracksToCome)));
    const unsigned share = processorsPerEncoder(usable_, reserved_ + taken_, together);
    taken_ += share;
    ++running_;
    return share;
}

void ProcessorShares::giveBack(unsigned count) {
    std::lock_guard<std::mutex> guard(lock_);
    taken_ -= std::min(count, taken_);
    if (running_ > 0) --running_;
}

namespace {

// How many interrupts came, up to 2; the watch thread acts on them. An
// atomic, as another thread reads it: lock-free, as a signal handler may use it.
std::atomic<int> interruptsSeen{0};
static_assert(std::atomic<int>::is_always_lock_free, "the interrupt count is set in a signal handler");
void onInterrupt(int) {
    const int seen = interruptsSeen.load();
    if (seen < 2) interruptsSeen.store(seen + 1);
}
struct sigaction previousInt, previousTerm;

constexpr auto kPoll = std::chrono::milliseconds(10);

}  // namespace

InterruptWatch::InterruptWatch(JobQueue &queue, Leftovers &leftovers, std::chrono::milliseconds grace)
    : queue_(queue), leftovers_(leftovers), grace_(grace) {
    interruptsSeen = 0;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousInt);
    sigaction(SIGTERM, &action, &previousTerm);
    watcher_ = std::thread(&InterruptWatch::watch, this);
}

InterruptWatch::~InterruptWatch() {
    stopping_ = true;
    watcher_.join();
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
}

bool InterruptWatch::interrupted() const { return interruptsSeen != 0; }

void InterruptWatch::waitUntilDealtWith() {
    while (interrupted() && !dealtWith_) std::this_thread::sleep_for(kPoll);
}

void InterruptWatch::watch() {
    while (!stopping_ && interruptsSeen == 0) std::this_thread::sleep_for(kPoll);
    if (interruptsSeen == 0) return;
    queue_.cancel();
    // Jobs that see the cancellation clean up after themselves; what is
    // still registered after the grace time (a job stuck in a read) is
    // ended here. A second interrupt does not wait for anything.
    const auto graceEnds = std::chrono::steady_clock::now() + grace_;
    while (interruptsSeen < 2 && std::chrono::steady_clock::now() < graceEnds) std::this_thread::sleep_for(kPoll);
    if (interruptsSeen < 2) {
        leftovers_.endAll();
        dealtWith_ = true;
    }
    while (!stopping_ && interruptsSeen < 2) std::this_thread::sleep_for(kPoll);
    if (interruptsSeen >= 2) leftovers_.endAllAndExit();
}

void Leftovers::endAllAndExit() {
    endAll();
    // A file registered just before the first pass may be created just
    // after it; a second pass a moment later removes it too.
    std::this_thread::sleep_for(kPoll);
    endAll();
    std::fflush(stdout);
    ::_exit(kInterruptedStatus);
}

namespace {

// Registers the encoder's program and file for as long as the job feeds it.
class Registered {
public:
    Registered(Leftovers &leftovers, pid_t pid, std::string file)
        : leftovers_(leftovers), pid_(pid), file_(std::move(file)) {
        leftovers_.addChild(pid_);
        leftovers_.addFile(file_);
    }
    // Before the job waits for the program (finish, abort), so that the
    // leftovers never hold an id that could be reused.
    void release() {
        if (pid_ > 0) leftovers_.removeChild(pid_);
        if (!file_.empty()) leftovers_.removeFile(file_);
        pid_ = -1;
        file_.clear();
    }
    ~Registered() { release(); }

private:
    Leftovers &leftovers_;
    pid_t pid_;
    std::string file_;
};

// The track's audio into the encoder a chunk at a time, until it is all in
// or the run is cancelled; false when the encoder stopped reading or the
// audio could not be read (then `error` says so).
bool feedEncoder(const PcmSource &pcm, std::size_t chunkBytes, TrackEncoder &encoder, const Cancellation &cancel,
                 std::string &error) {
    const std::size_t chunkFrames = std::max<std::size_t>(1, chunkBytes / 4);
    StereoPcm chunk(2 * chunkFrames);
    const std::uint64_t total = pcm.frames();
    for (std::uint64_t at = 0; at < total && !cancel.requested();) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunkFrames, total - at));
        if (!pcm.read(at, n, chunk.data())) {
            error = "the ripped audio could not be read back at frame " + std::to_string(at);
            return false;
        }
        if (!encoder.write(chunk.data(), n * 4)) return false;
        at += n;
    }
    return true;
}

}  // namespace

TrackOutcome encodeAndCheck(const TrackWork &work, const TrackJobOptions &options, const Cancellation &cancel,
                            Leftovers &leftovers) {
    TrackOutcome outcome;
    outcome.number = work.number;
    if (cancel.requested()) {
        outcome.cancelled = true;
        outcome.error = "interrupted";
        return outcome;
    }
    TrackEncoder encoder(options.peldrin);
    if (options.encoderProcessors > 0) encoder.limitProcessors(options.encoderProcessors);
    if (encoder.begin(work.settings) != EncodeStatus::Done) {
        outcome.error = encoder.error();
        return outcome;
    }
    Registered registered(leftovers, encoder.processId(), encoder.outputPath());
    const bool written = feedEncoder(*work.pcm, options.chunkBytes, encoder, cancel, outcome.error);
    registered.release();
    if (!written) {  // the encoder removed the file and waited for its program, or the audio could not be read
        if (outcome.error.empty()) outcome.error = encoder.error();
        encoder.abort();
        return outcome;
    }
    if (cancel.requested()) {
        encoder.abort();
        outcome.cancelled = true;
        outcome.error = "interrupted";
        return outcome;
    }
    if (encoder.finish() != EncodeStatus::Done) {
        outcome.error = encoder.error();
        return outcome;
    }
    outcome.output = encoder.outputPath();
    outcome.ok = true;
    const double floor = snrFloorDb(work.settings.bitrate);
    if (options.playerChecker != nullptr && !cancel.requested()) {
        outcome.checked = true;
        outcome.playback = options.playerChecker->check(outcome.output, *work.pcm, floor, [&](pid_t pid, bool runs) {
            if (runs)
                leftovers.addChild(pid);
            else
                leftovers.removeChild(pid);
        });
    } else if (options.checker != nullptr && !cancel.requested()) {
        outcome.checked = true;
        outcome.playback = options.checker->check(outcome.output, *work.pcm, floor);
    }
    if (outcome.checked) {
        outcome.ok = outcome.playback.ok;
        if (!outcome.ok) outcome.error = "playback check failed: " + outcome.playback.error;
    }
    return outcome;
}

}  // namespace hostcommon

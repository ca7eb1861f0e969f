/*
 * Runs the decoder on a thread of its own and queues the results for one caller. The thread sleeps
 * when the queue is full and the caller when it is empty, each until it is about half full, so one
 * wake-up covers several blocks. If the caller had to wait too often during the trial, next()
 * stops the thread for good and decodes itself. Calls to next() must not overlap, as it changes
 * its block counter without the lock.
 */
#include "sync_reader_ahead.h"

#include <exception>
#include <new>

namespace mediaruntime {

// run() starts at once, so the class must declare thread_ after every member run() uses.
DecodeAhead::DecodeAhead(AudioDecoder &decoder) : decoder_(decoder), thread_([this] { run(); }) {}

DecodeAhead::~DecodeAhead() {
    if (thread_.joinable()) stopThread();
    for (Result &result : results_)
        if (result.sample.buffer != nullptr) result.sample.buffer->Release();
}

void DecodeAhead::run() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (results_.size() >= kDepth) {
                decoderWaiting_ = true;
                changed_.wait(lock, [this] { return stopping_ || results_.size() <= kDepth / 2; });
                decoderWaiting_ = false;
            }
            if (stopping_) return;
        }
        Result result{S_OK, DecodedSample{}};
        try {
            result.code = decoder_.next(&result.sample);
        } catch (const std::bad_alloc &) {
            // As when decoding on the caller's thread: this call fails, the
            // next one tries again.
            result = Result{E_OUTOFMEMORY, DecodedSample{}};
        } catch (...) {
            // Nothing may escape the thread; the stream ends with a failure.
            result = Result{E_FAIL, DecodedSample{}};
        }
        push(result);
        if (ends(result.code)) return;
    }
}

void DecodeAhead::push(const Result &result) {
    bool wake;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        results_.push_back(result);
        ended_ = ends(result.code);
        wake = callerWaiting_ && (ended_ || result.code != S_OK || results_.size() >= kDepth / 2);
    }
    if (wake) changed_.notify_all();
}

void DecodeAhead::stopThread() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // A block being decoded at this moment is still pushed before the thread ends, so none is
    // lost.
    thread_.join();
}

// What the thread decoded before it stopped comes first, then the decoder.
HRESULT DecodeAhead::nextAlone(DecodedSample *sample) {
    // The thread is joined by now, so neither the queue nor the decoder needs the lock.
    if (results_.empty()) return decoder_.next(sample);
    Result result = results_.front();
    if (ends(result.code)) return result.code;
    results_.pop_front();
    *sample = result.sample;
    return result.code;
}

HRESULT DecodeAhead::next(DecodedSample *sample) {
    if (alone_) return nextAlone(sample);
    std::unique_lock<std::mutex> lock(mutex_);
    if (results_.empty()) {
        ++waits_;
        callerWaiting_ = true;
        // kDepth must be at least 2: half of 1 is 0, which would end the wait with nothing queued.
        changed_.wait(lock, [this] {
            return ended_ || results_.size() >= kDepth / 2 || (!results_.empty() && results_.back().code != S_OK);
        });
        callerWaiting_ = false;
    }
    Result result = results_.front();
    // The end stays at the front: every later call gives it again.
    if (ends(result.code)) return result.code;
    results_.pop_front();
    bool wake = decoderWaiting_ && results_.size() <= kDepth / 2;
    lock.unlock();
    if (wake) changed_.notify_all();
    // With a kTrialBlocks of 64 and a kWaitShare of 4, say, 17 waits give 68, more than 64, and
    // end the thread, while 16 keep it. stopThread takes the mutex, so the lock must be released
    // before this.
    if (++taken_ == kTrialBlocks && waits_ * kWaitShare > taken_) {
        stopThread();
        alone_ = true;
    }
    *sample = result.sample;
    return result.code;
}

}  // namespace mediaruntime

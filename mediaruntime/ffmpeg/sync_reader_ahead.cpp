#include "sync_reader_ahead.h"

#include <exception>
#include <new>

namespace mediaruntime {

DecodeAhead::DecodeAhead(AudioDecoder &decoder) : decoder_(decoder), thread_([this] { run(); }) {}

DecodeAhead::~DecodeAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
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

HRESULT DecodeAhead::next(DecodedSample *sample) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (results_.empty()) {
        callerWaiting_ = true;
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
    *sample = result.sample;
    return result.code;
}

}  // namespace mediaruntime

// Decoding ahead of the reader's caller: a thread of the reader's own runs
// the decoder some blocks ahead, so that decoding overlaps whatever the
// caller does with each block (converting, writing). The blocks come out
// exactly as the decoder gives them, in order, the end included.
#ifndef MEDIARUNTIME_FFMPEG_SYNC_READER_AHEAD_H
#define MEDIARUNTIME_FFMPEG_SYNC_READER_AHEAD_H

#include "audio_decoder.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace mediaruntime {

class DecodeAhead {
public:
    // Starts the thread; throws std::system_error when it cannot. The
    // decoder is the thread's alone until this object is destroyed.
    explicit DecodeAhead(AudioDecoder &decoder);
    // Stops the thread (at most one block's decoding later) and releases
    // the blocks not taken.
    ~DecodeAhead();
    DecodeAhead(const DecodeAhead &) = delete;
    DecodeAhead &operator=(const DecodeAhead &) = delete;

    // What AudioDecoder::next would give, in the same order.
    HRESULT next(DecodedSample *sample);

private:
    struct Result {
        HRESULT code;
        DecodedSample sample;
    };
    // Blocks decoded ahead at most (a block is a few kilobytes; the
    // decoder's pool of buffers is as large). Each side
    // that has to wait sleeps until half of them are free or ready, so the
    // two threads wake each other once per many blocks, not for each.
    static constexpr size_t kDepth = 16;
    static bool ends(HRESULT code) { return code != S_OK && code != E_OUTOFMEMORY; }
    // After this many blocks taken, a caller that had to wait for the
    // decoder at more than one refill in kWaitShare is faster than it: the
    // thread then only costs, so it stops and the caller decodes alone.
    static constexpr size_t kTrialBlocks = 256;
    static constexpr size_t kWaitShare = 16;

    void run();
    void push(const Result &result);
    void stopThread();
    HRESULT nextAlone(DecodedSample *sample);

    AudioDecoder &decoder_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Result> results_;
    bool stopping_ = false;
    bool ended_ = false;  // the end is in results_
    bool decoderWaiting_ = false;
    bool callerWaiting_ = false;
    size_t taken_ = 0;    // blocks the caller took while the thread ran
    size_t waits_ = 0;    // times it found none ready
    bool alone_ = false;  // the thread has stopped; the caller decodes
    std::thread thread_;  // last: starts once the rest is set up
};

}  // namespace mediaruntime

#endif

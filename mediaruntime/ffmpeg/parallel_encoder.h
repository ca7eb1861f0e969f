// Encodes a stream of planar float samples on several threads and hands
// the packets back in order.
//
// The WMA encoders carry nothing from one frame to the next but the
// previous frame's samples (the MDCT overlap), so a stretch of frames can
// be encoded apart from the others once its encoder has seen the frame
// before it: each job starts with that frame, whose packet is dropped. The
// packets are the same as one encoder would make for the whole stream.
//
// The stream starts with one frame of silence: the decoder's first frame
// only primes its overlap, so that frame carries nothing it would lose and
// the decoded output starts with the first real sample. finish() pads the
// last frame with silence and adds one more silent frame so the last real
// samples are fully decoded too. A stream given no samples has no frames at
// all.
#ifndef MEDIARUNTIME_FFMPEG_PARALLEL_ENCODER_H
#define MEDIARUNTIME_FFMPEG_PARALLEL_ENCODER_H

#include "frame_encoder.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mediaruntime {

// Receives each packet (blockAlign bytes) in stream order, on the thread
// that called append(), drain() or finish().
using PacketSink = std::function<HRESULT(const BYTE *packet, size_t size)>;

class ParallelEncoder {
public:
    ParallelEncoder();
    ~ParallelEncoder();
    ParallelEncoder(const ParallelEncoder &) = delete;
    ParallelEncoder &operator=(const ParallelEncoder &) = delete;

    // workers 0 encodes on the caller's thread. framesPerJob is the length
    // of the stretches encoded apart.
    HRESULT start(const CodecFormat &format, unsigned workers, int framesPerJob, PacketSink sink);

    // count samples of each channel. Waits while the workers are behind, so
    // memory stays bounded.
    HRESULT append(const float *const *planes, size_t count);
    // Hands over every packet already encoded, waiting for none.
    HRESULT drain();
    // Pads, encodes what is left and hands over every packet.
    HRESULT finish();

    // Per channel: real samples given so far (the lead-in not counted).
    unsigned long long samplesAppended() const { return appended_; }

    static unsigned defaultWorkers();

private:
    struct Job;
    HRESULT copyIn(const float *const *planes, size_t count);
    HRESULT appendSilence(size_t count);
    HRESULT submitCurrent();
    HRESULT deliverFinished(size_t keepAtMost);
    Job *takeFreeJob();
    void encodeJob(FrameEncoder &encoder, Job &job);
    void workerLoop(FrameEncoder *encoder);

    CodecFormat format_;
    int framesPerJob_ = 0;
    size_t jobSamples_ = 0;  // per channel, the priming frame included
    PacketSink sink_;
    HRESULT failure_ = S_OK;
    unsigned long long appended_ = 0;
    unsigned long long streamSamples_ = 0;  // lead-in and padding included

    std::vector<std::unique_ptr<FrameEncoder>> encoders_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable workReady_;
    std::condition_variable jobDone_;
    bool stopping_ = false;
    std::deque<std::unique_ptr<Job>> inFlight_;  // in stream order
    std::vector<std::unique_ptr<Job>> spare_;
    std::unique_ptr<Job> current_;
    std::vector<float> silence_;
};

}  // namespace mediaruntime

#endif

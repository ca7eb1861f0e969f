/*
 * Cuts the sample stream into jobs, encodes them on worker threads with one encoder each, and
 * hands the packets to the sink in stream order on the caller's thread. start comes first, then
 * append as often as needed, then finish. copyIn fills current_, submitCurrent queues it, and
 * deliverFinished takes finished jobs from the front of inFlight_. Workers and caller meet at the
 * mutex over the queue and the job states; the first failure stays in failure_ and stops further
 * delivery.
 */
#include "parallel_encoder.h"

#include "no_throw.h"

#include <algorithm>
#include <cstring>

namespace mediaruntime {

// The state says who may touch a job's buffers: the caller while Filling and again once Done, a
// worker while Encoding. That is why encoding and delivery can use them without holding the mutex.
struct ParallelEncoder::Job {
    enum State { Filling, Queued, Encoding, Done };
    std::vector<float> samples;  // channel after channel, jobSamples_ each
    size_t filled = 0;           // per channel, the priming frame included
    std::vector<BYTE> packets;
    HRESULT result = S_OK;
    State state = Filling;
};

ParallelEncoder::ParallelEncoder() = default;

ParallelEncoder::~ParallelEncoder() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    workReady_.notify_all();
    // A worker in the middle of a job finishes it first; jobs still queued are dropped.
    for (std::thread &thread : threads_) thread.join();
}

unsigned ParallelEncoder::defaultWorkers() {
    // The processors this process may run on: a host that encodes several
    // files at once starts each encoder on a share of them. Beyond four the
    // muxing and the conversion on the caller's thread become the limit.
    DWORD_PTR mine = 0, all = 0;
    unsigned usable = 0;
    // Each pass clears the lowest set bit, so the loop counts processors: mask 1011 becomes 1010,
    // then 1000, then 0, which gives 3.
    if (GetProcessAffinityMask(GetCurrentProcess(), &mine, &all))
        for (; mine != 0; mine &= mine - 1) ++usable;
    if (usable == 0) usable = std::thread::hardware_concurrency();
    return std::min(4u, std::max(1u, usable));
}

HRESULT ParallelEncoder::start(const CodecFormat &format, unsigned workers, int framesPerJob, PacketSink sink) {
    if (framesPerJob < 1 || format.frameSamples <= 0 || format.channels == 0) return E_INVALIDARG;
    format_ = format;
    framesPerJob_ = framesPerJob;
    // One frame more than asked, because a job's first frame only primes the encoder. With
    // framesPerJob 8 and 2048 samples a frame, a job holds 9 * 2048 = 18432 samples per channel
    // and yields 8 packets.
    jobSamples_ = static_cast<size_t>(framesPerJob + 1) * static_cast<size_t>(format.frameSamples);
    sink_ = std::move(sink);
    // With no workers there is still one encoder, which submitCurrent uses on the caller's thread.
    for (unsigned i = 0; i < std::max(1u, workers); ++i) {
        encoders_.push_back(std::make_unique<FrameEncoder>());
        HRESULT opened = encoders_.back()->open(format);
        if (opened != S_OK) return opened;
    }
    silence_.assign(static_cast<size_t>(format.frameSamples), 0.0f);
    current_.reset(takeFreeJob());
    // The priming frame of the first job is silence, as a new encoder's
    // overlap is; the lead-in frame follows with the first real sample.
    current_->filled = static_cast<size_t>(format.frameSamples);
    for (unsigned i = 0; i < workers; ++i)
        threads_.emplace_back(&ParallelEncoder::workerLoop, this, encoders_[i].get());
    return S_OK;
}

ParallelEncoder::Job *ParallelEncoder::takeFreeJob() {
    std::unique_ptr<Job> job;
    if (!spare_.empty()) {
        job = std::move(spare_.back());
        spare_.pop_back();
    } else {
        job = std::make_unique<Job>();
        job->samples.resize(jobSamples_ * format_.channels);
    }
    job->filled = 0;
    job->packets.clear();
    job->result = S_OK;
    job->state = Job::Filling;
    return job.release();
}

HRESULT ParallelEncoder::append(const float *const *planes, size_t count) {
    if (count == 0) return failure_;
    HRESULT copied = appended_ == 0 ? appendSilence(static_cast<size_t>(format_.frameSamples)) : S_OK;
    if (copied == S_OK) copied = copyIn(planes, count);
    if (copied == S_OK) appended_ += count;
    return copied;
}

HRESULT ParallelEncoder::copyIn(const float *const *planes, size_t count) {
    if (failure_ != S_OK) return failure_;
    for (size_t done = 0; done < count;) {
        const size_t step = std::min(count - done, jobSamples_ - current_->filled);
        for (WORD c = 0; c < format_.channels; ++c)
            std::memcpy(&current_->samples[c * jobSamples_ + current_->filled], planes[c] + done, step * sizeof(float));
        current_->filled += step;
        done += step;
        if (current_->filled == jobSamples_) {
            HRESULT submitted = submitCurrent();
            if (submitted != S_OK) return submitted;
        }
    }
    // Counts the added silence too, unlike appended_, so that finish can pad from the true
    // position in the stream.
    streamSamples_ += count;
    return S_OK;
}

HRESULT ParallelEncoder::appendSilence(size_t count) {
    std::vector<const float *> planes(format_.channels, silence_.data());
    for (size_t done = 0; done < count;) {
        const size_t step = std::min(count - done, silence_.size());
        HRESULT added = copyIn(planes.data(), step);
        if (added != S_OK) return added;
        done += step;
    }
    return S_OK;
}

HRESULT ParallelEncoder::submitCurrent() {
    const size_t frame = static_cast<size_t>(format_.frameSamples);
    std::unique_ptr<Job> next(takeFreeJob());
    // The next job's priming frame is this job's last frame.
    for (WORD c = 0; c < format_.channels; ++c)
        std::memcpy(&next->samples[c * jobSamples_], &current_->samples[c * jobSamples_ + current_->filled - frame],
                    frame * sizeof(float));
    next->filled = frame;

    if (threads_.empty()) {
        encodeJob(*encoders_[0], *current_);
        current_->state = Job::Done;
        inFlight_.push_back(std::move(current_));
    } else {
        std::lock_guard<std::mutex> lock(mutex_);
        current_->state = Job::Queued;
        inFlight_.push_back(std::move(current_));
    }
    workReady_.notify_one();
    current_ = std::move(next);
    // Two jobs per worker keep every worker busy while the caller fills the
    // next one.
    return deliverFinished(threads_.size() * 2);
}

void ParallelEncoder::encodeJob(FrameEncoder &encoder, Job &job) {
    const size_t frame = static_cast<size_t>(format_.frameSamples);
    job.result = noThrow([&]() -> HRESULT {
        std::vector<const float *> planes(format_.channels);
        for (WORD c = 0; c < format_.channels; ++c) planes[c] = &job.samples[c * jobSamples_];
        job.packets.reserve(job.filled / frame * format_.blockAlign);
        // An encoder's last job need not be the one before this in the stream, so the overlap it
        // still holds must be replaced first.
        HRESULT result = encoder.prime(planes.data(), 0);
        for (size_t at = frame; result == S_OK && at + frame <= job.filled; at += frame)
            result = encoder.encode(planes.data(), at, job.packets);
        return result;
    });
}

void ParallelEncoder::workerLoop(FrameEncoder *encoder) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        Job *job = nullptr;
        // Picks the oldest queued job, as delivery waits on the front. The pointer stays good
        // after unlocking because deliverFinished removes a job only once it is Done.
        workReady_.wait(lock, [&] {
            if (stopping_) return true;
            for (std::unique_ptr<Job> &queued : inFlight_) {
                if (queued->state == Job::Queued) {
                    job = queued.get();
                    return true;
                }
            }
            return false;
        });
        if (stopping_) return;
        job->state = Job::Encoding;
        lock.unlock();
        encodeJob(*encoder, *job);
        lock.lock();
        job->state = Job::Done;
        jobDone_.notify_all();
    }
}

HRESULT ParallelEncoder::deliverFinished(size_t keepAtMost) {
    for (;;) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (inFlight_.empty()) return failure_;
            // Waits for the front job only while more than keepAtMost are in flight; otherwise an
            // unfinished front ends the call. With 4 workers submitCurrent passes 8, so a ninth
            // job waits for the first, and a limit of 0 empties the queue.
            if (inFlight_.size() > keepAtMost)
                jobDone_.wait(lock, [&] { return inFlight_.front()->state == Job::Done; });
            if (inFlight_.front()->state != Job::Done) return failure_;
            job = std::move(inFlight_.front());
            inFlight_.pop_front();
        }
        if (failure_ == S_OK) failure_ = job->result;
        const size_t block = format_.blockAlign;
        // The sink gets one block per call and runs without the mutex, so workers carry on
        // meanwhile.
        for (size_t at = 0; failure_ == S_OK && at + block <= job->packets.size(); at += block)
            failure_ = sink_(&job->packets[at], block);
        spare_.push_back(std::move(job));
        if (failure_ != S_OK) return failure_;
    }
}

// The limit is the present length, so nothing is waited for: only jobs already done at the front
// go out.
HRESULT ParallelEncoder::drain() { return deliverFinished(inFlight_.size()); }

HRESULT ParallelEncoder::finish() {
    if (failure_ != S_OK) return failure_;
    // No input, no frames: not even the silent lead-in and closing frames,
    // which would play as two frames' worth of silence.
    if (appended_ == 0) return deliverFinished(0);
    const size_t frame = static_cast<size_t>(format_.frameSamples);
    const size_t partial = static_cast<size_t>(streamSamples_ % frame);
    // Fills up the last frame and adds a closing one. With 2048-sample frames and 5000 samples
    // appended, the stream stands at 7048, 904 into a frame; 1144 + 2048 zeros bring it to 10240,
    // five whole frames.
    HRESULT padded = appendSilence((partial == 0 ? 0 : frame - partial) + frame);
    if (padded != S_OK) return padded;
    // A job holding only its priming frame has nothing to encode: that frame already went out as
    // the last of the job before.
    if (current_->filled > frame) {
        HRESULT submitted = submitCurrent();
        if (submitted != S_OK) return submitted;
    }
    return deliverFinished(0);
}

}  // namespace mediaruntime

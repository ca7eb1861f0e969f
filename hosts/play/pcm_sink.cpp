/*
 * Stores PCM in a WAV file or on standard output. openPcmSink picks the sink, and fileOutput wraps
 * it in a device that hands blocks straight on, or collects them in held_ while paused. Resuming,
 * closing or finishing sends the held blocks on in order; dropping discards them. The locking is
 * in FileOutput, and the sinks have none of their own.
 */
#include "pcm_sink.h"

#include <sndfile.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace wmaplay {
namespace {

class RawSink : public PcmSink {
public:
    bool write(const char *data, std::size_t length) override { return std::fwrite(data, 1, length, stdout) == length; }
    // stdio buffers the blocks, so a write error may come to light only here.
    bool finish() override { return std::fflush(stdout) == 0; }
};

// WAV via libsndfile. The plug-in's blocks are a few kilobytes each; they
// are gathered into large writes, and bytes are carried over until a whole
// frame is there since a block may end inside one.
class WavSink : public PcmSink {
public:
    explicit WavSink(SNDFILE *file) : file_(file) {}
    // finish clears file_, so after an explicit finish this second call does nothing and the file
    // is closed once.
    ~WavSink() override { finish(); }
    bool write(const char *data, std::size_t length) override {
        pending_.insert(pending_.end(), data, data + length);
        return pending_.size() < kGatherBytes || writeWholeFrames();
    }
    bool finish() override {
        if (file_ == nullptr) return true;
        // Bytes left over after the last whole frame count as a failure: 4098 pending bytes give
        // 1024 frames, and the 2 that remain make the result false.
        bool ok = writeWholeFrames() && pending_.empty();
        // sf_close stands first so that the file is closed even when ok is already false.
        ok = sf_close(file_) == 0 && ok;
        file_ = nullptr;
        return ok;
    }

private:
    static constexpr std::size_t kFrameBytes = 4;
    // 1048576 bytes, or about 5.9 seconds of audio, gathered between writes to the file.
    static constexpr std::size_t kGatherBytes = 1 << 20;

    bool writeWholeFrames() {
        const std::size_t frames = pending_.size() / kFrameBytes;
        if (frames == 0) return true;
        samples_.resize(frames * 2);
        std::memcpy(samples_.data(), pending_.data(), frames * kFrameBytes);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(frames * kFrameBytes));
        return sf_writef_short(file_, samples_.data(), static_cast<sf_count_t>(frames)) ==
               static_cast<sf_count_t>(frames);
    }

    SNDFILE *file_;
    std::vector<char> pending_;
    std::vector<short> samples_;
};

class FileOutput : public OutputDevice {
public:
    explicit FileOutput(std::unique_ptr<PcmSink> sink) : sink_(std::move(sink)) {}

    bool write(const char *data, std::size_t length) override {
        std::lock_guard<std::mutex> guard(lock_);
        // Reported as success although nothing is stored, so that the writer carries on; the block
        // does not count as taken.
        if (dropped_) return true;
        taken_ += length;
        if (paused_) {
            held_.insert(held_.end(), data, data + length);
        } else {
            store(data, length);
        }
        return !failed_;
    }
    void pause(bool paused) override {
        std::lock_guard<std::mutex> guard(lock_);
        paused_ = paused;
        if (!paused_) storeHeld();
    }
    bool playing() override {
        std::lock_guard<std::mutex> guard(lock_);
        return !held_.empty();
    }
    std::uint64_t playedBytes() override {
        std::lock_guard<std::mutex> guard(lock_);
        // Held blocks are not heard yet: with 10000 bytes taken and 4000 of them held, the answer
        // is 6000.
        return taken_ - held_.size();
    }
    void drop() override {
        std::lock_guard<std::mutex> guard(lock_);
        dropped_ = true;
        held_.clear();
    }
    void close() override {
        std::lock_guard<std::mutex> guard(lock_);
        storeHeld();
    }
    bool finish() override {
        std::lock_guard<std::mutex> guard(lock_);
        storeHeld();
        if (sink_ != nullptr && !sink_->finish()) failed_ = true;
        // Without a sink, store does nothing, and another finish repeats the same result. failed_
        // is never cleared, so one failed write is still reported at the end.
        sink_.reset();
        return !failed_;
    }

private:
    void store(const char *data, std::size_t length) {
        if (sink_ != nullptr && !sink_->write(data, length)) failed_ = true;
    }
    void storeHeld() {
        if (!held_.empty() && !dropped_) store(held_.data(), held_.size());
        held_.clear();
    }

    std::mutex lock_;
    std::unique_ptr<PcmSink> sink_;
    std::vector<char> held_;
    std::uint64_t taken_ = 0;
    bool paused_ = false;
    bool dropped_ = false;
    bool failed_ = false;
};

}  // namespace

std::unique_ptr<PcmSink> openPcmSink(const std::string &path, std::string &error) {
    if (path == "-") return std::make_unique<RawSink>();
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        // There is no handle after a failed open; a null argument asks libsndfile for the error of
        // that open.
        error = sf_strerror(nullptr);
        return nullptr;
    }
    return std::make_unique<WavSink>(file);
}

std::unique_ptr<OutputDevice> fileOutput(std::unique_ptr<PcmSink> sink) {
    return std::make_unique<FileOutput>(std::move(sink));
}

}  // namespace wmaplay

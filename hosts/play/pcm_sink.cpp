#include "pcm_sink.h"

#include <sndfile.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace wmaplay {
namespace {

class RawSink : public PcmSink {
public:
    bool write(const char *data, std::size_t length) override {
        return std::fwrite(data, 1, length, stdout) == length;
    }
    bool finish() override { return std::fflush(stdout) == 0; }
};

// WAV via libsndfile. Blocks may end inside a frame, so bytes are carried
// over until a whole frame is there.
class WavSink : public PcmSink {
public:
    explicit WavSink(SNDFILE *file) : file_(file) {}
    ~WavSink() override { finish(); }
    bool write(const char *data, std::size_t length) override {
        pending_.insert(pending_.end(), data, data + length);
        const std::size_t frames = pending_.size() / kFrameBytes;
        if (frames == 0) return true;
        std::vector<short> samples(frames * 2);
        std::memcpy(samples.data(), pending_.data(), frames * kFrameBytes);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(frames * kFrameBytes));
        return sf_writef_short(file_, samples.data(), static_cast<sf_count_t>(frames)) ==
               static_cast<sf_count_t>(frames);
    }
    bool finish() override {
        if (file_ == nullptr) return true;
        bool ok = pending_.empty() && sf_close(file_) == 0;
        file_ = nullptr;
        return ok;
    }

private:
    static constexpr std::size_t kFrameBytes = 4;
    SNDFILE *file_;
    std::vector<char> pending_;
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
        error = sf_strerror(nullptr);
        return nullptr;
    }
    return std::make_unique<WavSink>(file);
}

}  // namespace wmaplay

#include "audio_source.h"

#include <sndfile.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <vector>

namespace encodehost {

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr std::size_t kFrameBytes = 4;

struct SndfileCloser {
    void operator()(SNDFILE *f) const { sf_close(f); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

struct SwrFreer {
    void operator()(SwrContext *c) const { swr_free(&c); }
};
using SwrPtr = std::unique_ptr<SwrContext, SwrFreer>;

// The frame count the file declares; 0 when it is unknown (a pipe).
std::uint64_t knownFrames(const SF_INFO &info) {
    if (info.frames <= 0 || info.frames > (SF_COUNT_MAX >> 8)) return 0;
    return static_cast<std::uint64_t>(info.frames);
}

bool holdsFloatSamples(const SF_INFO &info) {
    const int subformat = info.format & SF_FORMAT_SUBMASK;
    return subformat == SF_FORMAT_FLOAT || subformat == SF_FORMAT_DOUBLE;
}

// Full scale is 1.0, as libsndfile reads integer samples as float; what lies
// beyond it is clipped.
void floatToPcm16(const float *in, std::size_t count, std::int16_t *out) {
    for (std::size_t i = 0; i < count; ++i) {
        const long sample = std::lrint(static_cast<double>(in[i]) * 32768.0);
        out[i] = static_cast<std::int16_t>(std::clamp(sample, -32768L, 32767L));
    }
}

// Already 44.1 kHz stereo. libsndfile scales integer samples of any width to
// 16 bits, but float samples it only rounds (a full-scale wave becomes
// +-1) unless told to scale them, and then it scales by the file's own
// peak, not by full scale: those are read as float and converted here.
class DirectSource final : public AudioSource {
public:
    explicit DirectSource(SndfilePtr file, const SF_INFO &info)
        : file_(std::move(file)), floatSamples_(holdsFloatSamples(info)) {
        sourceRate_ = info.samplerate;
        sourceChannels_ = info.channels;
        expectedBytes_ = knownFrames(info) * kFrameBytes;
        converted_ = (info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16;
    }
    long read(std::uint8_t *pcm, std::size_t maxBytes) override {
        const sf_count_t wanted = static_cast<sf_count_t>(maxBytes / kFrameBytes);
        std::int16_t *out = reinterpret_cast<std::int16_t *>(pcm);
        sf_count_t frames;
        if (floatSamples_) {
            floats_.resize(static_cast<std::size_t>(wanted) * kChannels);
            frames = sf_readf_float(file_.get(), floats_.data(), wanted);
            if (frames > 0) floatToPcm16(floats_.data(), static_cast<std::size_t>(frames) * kChannels, out);
        } else {
            frames = sf_readf_short(file_.get(), out, wanted);
        }
        if (frames == 0 && sf_error(file_.get()) != SF_ERR_NO_ERROR) return -1;
        return static_cast<long>(frames * kFrameBytes);
    }

private:
    SndfilePtr file_;
    bool floatSamples_;
    std::vector<float> floats_;
};

// Any other rate or channel count, through libswresample.
class ResampledSource final : public AudioSource {
public:
    static std::unique_ptr<AudioSource> create(SndfilePtr file, const SF_INFO &info, std::string &error) {
        AVChannelLayout in{}, out{};
        av_channel_layout_default(&in, info.channels);
        av_channel_layout_default(&out, kChannels);
        SwrContext *raw = nullptr;
        int rc = swr_alloc_set_opts2(&raw, &out, AV_SAMPLE_FMT_S16, kRate, &in, AV_SAMPLE_FMT_FLT, info.samplerate, 0,
                                     nullptr);
        av_channel_layout_uninit(&in);
        av_channel_layout_uninit(&out);
        SwrPtr swr(raw);
        // Mono is played on both speakers at its own level, not 3 dB down as
        // a centre channel would be.
        const double monoToStereo[2] = {1.0, 1.0};
        if (rc >= 0 && info.channels == 1) swr_set_matrix(swr.get(), monoToStereo, 1);
        if (rc < 0 || swr_init(swr.get()) < 0) {
            error = "cannot convert this file's format to 44.1 kHz stereo";
            return nullptr;
        }
        return std::unique_ptr<AudioSource>(new ResampledSource(std::move(file), info, std::move(swr)));
    }

    long read(std::uint8_t *pcm, std::size_t maxBytes) override {
        const int outFrames = static_cast<int>(maxBytes / kFrameBytes);
        std::uint8_t *out[1] = {pcm};
        while (!ended_) {
            // Half a block of input at a time: what the converter makes
            // beyond the block stays in it for the next call.
            long long wanted = static_cast<long long>(outFrames) * sourceRate_ / kRate / 2;
            const int inFrames = static_cast<int>(wanted < 64 ? 64 : wanted);
            buffer_.resize(static_cast<std::size_t>(inFrames) * sourceChannels_);
            sf_count_t frames = sf_readf_float(file_.get(), buffer_.data(), inFrames);
            if (frames == 0 && sf_error(file_.get()) != SF_ERR_NO_ERROR) return -1;
            if (frames == 0) {
                ended_ = true;
                break;
            }
            const std::uint8_t *in[1] = {reinterpret_cast<const std::uint8_t *>(buffer_.data())};
            int made = swr_convert(swr_.get(), out, outFrames, in, static_cast<int>(frames));
            if (made < 0) return -1;
            if (made > 0) return static_cast<long>(made) * static_cast<long>(kFrameBytes);
        }
        // At the end a null input drains what the converter still holds.
        int made = swr_convert(swr_.get(), out, outFrames, nullptr, 0);
        return made < 0 ? -1 : static_cast<long>(made) * static_cast<long>(kFrameBytes);
    }

private:
    ResampledSource(SndfilePtr file, const SF_INFO &info, SwrPtr swr) : file_(std::move(file)), swr_(std::move(swr)) {
        sourceRate_ = info.samplerate;
        sourceChannels_ = info.channels;
        expectedBytes_ = knownFrames(info) * kRate / static_cast<std::uint64_t>(info.samplerate) * kFrameBytes;
        converted_ = true;
    }
    SndfilePtr file_;
    SwrPtr swr_;
    std::vector<float> buffer_;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<AudioSource> AudioSource::open(const std::string &path, std::string &error) {
    SF_INFO info{};
    SndfilePtr file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) {
        error = sf_strerror(nullptr);
        return nullptr;
    }
    if (info.channels < 1 || info.samplerate < 1) {
        error = "the file holds no audio";
        return nullptr;
    }
    if (info.samplerate == kRate && info.channels == kChannels)
        return std::make_unique<DirectSource>(std::move(file), info);
    return ResampledSource::create(std::move(file), info, error);
}

}  // namespace encodehost

// The converter behind CSampleRateConverter2: sample formats and channels
// on either side of a Resampler, and the blocks handed to the caller.
#ifndef ZORBALT_CONVERTER_H
#define ZORBALT_CONVERTER_H

#include "resampler.h"

#include <cstdint>
#include <vector>

namespace zorbalt {

struct PcmFormat {
    unsigned bits;
    unsigned channels;
    unsigned rate;
    unsigned frameBytes() const { return channels * (bits / 8); }
};

class Converter {
public:
    // Largest input block handed out; larger requests fail.
    static constexpr unsigned kMaxInputBytes = 64u << 20;

    // False when a format is not supported or memory is short; the blocks
    // are then still valid (unless memory is short) and conversion gives 0.
    bool init(const PcmFormat &source, const PcmFormat &target, unsigned maxInputBytes, ResamplerKind kind);
    void *input() { return input_.empty() ? nullptr : input_.data(); }
    void *output() { return output_.empty() ? nullptr : output_.data(); }
    unsigned resample(unsigned frames);
    unsigned flush();

private:
    static bool supported(const PcmFormat &source, const PcmFormat &target);
    void reset();
    void sourceToFloat(size_t frames);
    void floatToTarget(const float *samples, size_t frames);

    PcmFormat source_{16, 2, 44100};
    PcmFormat target_{16, 2, 44100};
    bool ready_ = false;
    size_t maxInputFrames_ = 0;
    size_t outputCapacity_ = 0;  // frames
    // Channels the filter runs on: mono stays mono until the end, which
    // halves the work for it.
    unsigned workChannels_ = 2;
    std::unique_ptr<Resampler> resampler_;  // null when the rates agree
    uint64_t framesIn_ = 0;
    uint64_t framesOut_ = 0;
    std::vector<uint8_t> input_;
    std::vector<int16_t> output_;
    std::vector<float> floatIn_;
    std::vector<float> floatOut_;
};

}  // namespace zorbalt

#endif

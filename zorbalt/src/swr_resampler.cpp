// Rate conversion on libswresample, set up for the shared filter design.
#include "resampler.h"

#include <algorithm>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace zorbalt {
namespace {

constexpr int kPhaseShift = 12;
static_assert(1u << kPhaseShift == FilterDesign::phases, "one table size for both backends");

class SwrResampler final : public Resampler {
public:
    ~SwrResampler() override { swr_free(&swr_); }

    bool setUp(unsigned channels, unsigned inRate, unsigned outRate) {
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, static_cast<int>(channels));
        int result = swr_alloc_set_opts2(&swr_, &layout, AV_SAMPLE_FMT_FLT, static_cast<int>(outRate), &layout,
                                         AV_SAMPLE_FMT_FLT, static_cast<int>(inRate), 0, nullptr);
        av_channel_layout_uninit(&layout);
        if (result < 0) return false;
        av_opt_set_int(swr_, "filter_size", FilterDesign::taps, 0);
        // Common rate pairs have an exact phase table (48000 -> 44100 needs
        // 147 phases); only odd ones interpolate between phases, which
        // doubles the work.
        av_opt_set_int(swr_, "phase_shift", kPhaseShift, 0);
        av_opt_set_int(swr_, "exact_rational", 1, 0);
        av_opt_set_int(swr_, "linear_interp", exactPhaseCount(inRate, outRate) != 0 ? 0 : 1, 0);
        // libswresample takes the cutoff as a fraction of the target's
        // Nyquist frequency and caps the result at the source's: when
        // raising the rate that cap, not the design, would set the filter,
        // with its transition band above the source's Nyquist frequency and
        // the images of the top octave left in. The design's cutoff is a
        // fraction of the lower Nyquist frequency, so it is scaled to it.
        av_opt_set_double(swr_, "cutoff", FilterDesign::cutoff * std::min(1.0, double(inRate) / outRate), 0);
        av_opt_set_double(swr_, "kaiser_beta", FilterDesign::kaiserBeta, 0);
        av_opt_set_sample_fmt(swr_, "internal_sample_fmt", AV_SAMPLE_FMT_FLTP, 0);
        return swr_init(swr_) >= 0;
    }

    size_t process(const float *in, size_t frames, float *out, size_t capacity) override {
        uint8_t *target = reinterpret_cast<uint8_t *>(out);
        const uint8_t *source = reinterpret_cast<const uint8_t *>(in);
        int written = swr_convert(swr_, &target, static_cast<int>(capacity), &source, static_cast<int>(frames));
        return written > 0 ? static_cast<size_t>(written) : 0;
    }

    size_t drain(float *out, size_t capacity) override {
        uint8_t *target = reinterpret_cast<uint8_t *>(out);
        int written = swr_convert(swr_, &target, static_cast<int>(capacity), nullptr, 0);
        swr_init(swr_);  // a fresh stream from here on
        return written > 0 ? static_cast<size_t>(written) : 0;
    }

private:
    SwrContext *swr_ = nullptr;
};

}  // namespace

std::unique_ptr<Resampler> makeSwrResampler(unsigned channels, unsigned inRate, unsigned outRate) {
    auto resampler = std::make_unique<SwrResampler>();
    if (!resampler->setUp(channels, inRate, outRate)) return nullptr;
    return resampler;
}

}  // namespace zorbalt

// The rate conversion itself, on interleaved float frames, behind one small
// interface so that a build without libswresample uses its own filter.
#ifndef ZORBALT_RESAMPLER_H
#define ZORBALT_RESAMPLER_H

#include <cstddef>
#include <memory>

namespace zorbalt {

class Resampler {
public:
    virtual ~Resampler() = default;
    // Takes `frames` input frames and writes at most `capacity` output
    // frames; what cannot be given yet is kept for the next call.
    virtual size_t process(const float *in, size_t frames, float *out, size_t capacity) = 0;
    // Gives what is still held, the input taken as ended, and starts afresh.
    virtual size_t drain(float *out, size_t capacity) = 0;
};

enum class ResamplerKind { Swr, Sinc };

// The quality every backend is built to: a pass band flat to about 0.97 of
// the lower Nyquist frequency and aliases and images below -100 dB.
struct FilterDesign {
    static constexpr double cutoff = 0.97;        // of the lower Nyquist frequency
    static constexpr int taps = 128;              // filter length at the lower rate
    static constexpr double kaiserBeta = 11.0;    // about 110 dB stop band
};

// Null when the kind is not built in or the rates cannot be served.
std::unique_ptr<Resampler> makeResampler(ResamplerKind kind, unsigned channels, unsigned inRate, unsigned outRate);
std::unique_ptr<Resampler> makeSwrResampler(unsigned channels, unsigned inRate, unsigned outRate);
std::unique_ptr<Resampler> makeSincResampler(unsigned channels, unsigned inRate, unsigned outRate);
ResamplerKind defaultResamplerKind();

// The most output frames one process() call with `inputFrames` frames can
// give, whatever the backend holds from earlier calls.
size_t maxOutputFrames(size_t inputFrames, unsigned inRate, unsigned outRate);

}  // namespace zorbalt

#endif

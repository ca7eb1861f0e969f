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

// The quality every backend is built to, a listener's choice and no more
// (the filter's length is what conversion costs): flat within 0.2 dB to 0.9
// of the lower Nyquist frequency (19.8 kHz at 44.1 kHz), a transition band
// from there to 1.025 of it, and above that aliases and images more than
// 90 dB down, so a 23 kHz tone in a 48 kHz source ends at the floor of 16
// bits (about -96 dB) and tones up to 19 kHz keep a 90 dB SNR. A longer
// filter would only move error that 16 bits cannot show anyway. The cutoff
// is a fraction of the lower Nyquist frequency whichever way the rate goes.
struct FilterDesign {
    static constexpr double cutoff = 0.95;     // of the lower Nyquist frequency
    static constexpr int taps = 80;            // filter length at the lower rate
    static constexpr double kaiserBeta = 9.5;  // about 95 dB stop band
    // Filter positions tabulated: a rate pair whose positions repeat with at
    // most this period (48000 -> 44100: 147) gets one exact row for each;
    // others interpolate between this many.
    static constexpr unsigned phases = 4096;
};

// The period of the filter positions of a rate pair, 0 when it is longer
// than FilterDesign::phases.
unsigned exactPhaseCount(unsigned inRate, unsigned outRate);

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

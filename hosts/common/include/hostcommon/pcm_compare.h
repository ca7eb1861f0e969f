// Comparing two recordings of the same audio: the lag between them and the
// signal-to-noise ratio once aligned. Interleaved 16-bit stereo frames.
#ifndef HOSTCOMMON_PCM_COMPARE_H
#define HOSTCOMMON_PCM_COMPARE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "hostcommon/pcm_source.h"

namespace hostcommon {

// The lag in frames, within ±maxLag, at which test[i + lag] best matches
// reference[i], by cross-correlation of a window in the reference's middle
// (all lags at once through an FFT; the best few checked exactly).
long findLag(const StereoPcm &reference, const StereoPcm &test, long maxLag = 8192);

// The same search when only a stretch of the test is at hand: its frames
// [stretchFirst, stretchFirst + stretchFrames), interleaved at stretch.
long findLagInStretch(const StereoPcm &reference, const std::int16_t *stretch, long stretchFirst, long stretchFrames,
                      long maxLag = 8192);

// The reference window the lag search correlates: frames [start, start + frames).
struct LagWindow {
    long start = 0;
    long frames = 0;
};
LagWindow lagWindow(long referenceFrames);

// SNR in dB of test against reference over the frames both hold at that lag;
// +inf when they are identical there.
double snrDb(const StereoPcm &reference, const StereoPcm &test, long lag);

// Frames that differ at that lag (exact comparison).
std::size_t differingFrames(const StereoPcm &reference, const StereoPcm &test, long lag);

// A test that arrives in pieces (a player's output) compared with a
// reference read a piece at a time alongside it (from memory or from a
// spooled track), keeping only the stretch of the test that the lag search
// needs and the reference's lag window: its SNR at lag 0, its length and
// its lag, whatever the length of the audio.
class StreamedComparison {
public:
    explicit StreamedComparison(const StereoPcm &reference, long maxLag = 8192);
    // The reference must outlive the comparison.
    explicit StreamedComparison(const PcmSource &reference, long maxLag = 8192);
    // The next frames of the test, interleaved.
    void feed(const std::int16_t *samples, std::size_t frameCount);

    std::uint64_t frames() const { return played_; }
    std::uint64_t referenceFrames() const { return static_cast<std::uint64_t>(referenceFrames_); }
    // The reference could not be read back (a spool that went or shrank).
    bool referenceFailed() const { return referenceFailed_; }
    long lag() const;
    // At lag 0, over the frames both hold; +inf when they are identical there.
    double snrDb() const;
    // Over the lag search's window only, at the given lag: whether the test
    // matches there at all.
    double windowSnrDb(long lag) const;

private:
    StreamedComparison(std::shared_ptr<const PcmSource> reference, long maxLag);

    std::shared_ptr<const PcmSource> reference_;
    long referenceFrames_;
    long maxLag_;
    LagWindow window_;
    StereoPcm windowSamples_;
    StereoPcm referencePiece_;
    bool referenceFailed_ = false;
    long stretchFirst_ = 0, stretchEnd_ = 0;
    StereoPcm stretch_;
    std::uint64_t played_ = 0;
    std::uint64_t signal_ = 0, noise_ = 0;  // sums of squares over every sample compared
};

}  // namespace hostcommon

#endif

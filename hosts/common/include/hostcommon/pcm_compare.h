// Comparing two recordings of the same audio: the lag between them and the
// signal-to-noise ratio once aligned. Interleaved 16-bit stereo frames.
#ifndef HOSTCOMMON_PCM_COMPARE_H
#define HOSTCOMMON_PCM_COMPARE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hostcommon {

using StereoPcm = std::vector<std::int16_t>;  // L, R, L, R, ...

// The lag in frames, within ±maxLag, at which test[i + lag] best matches
// reference[i], by cross-correlation of a window in the reference's middle
// (all lags at once through an FFT; the best few checked exactly).
long findLag(const StereoPcm &reference, const StereoPcm &test, long maxLag = 8192);

// SNR in dB of test against reference over the frames both hold at that lag;
// +inf when they are identical there.
double snrDb(const StereoPcm &reference, const StereoPcm &test, long lag);

// Frames that differ at that lag (exact comparison).
std::size_t differingFrames(const StereoPcm &reference, const StereoPcm &test, long lag);

}  // namespace hostcommon

#endif

// A self-contained windowed-sinc resampler: a Kaiser-windowed low-pass
// kernel tabulated at many fractional offsets, interpolated linearly between
// them, so any pair of rates is served by one table.
//
// The input is kept one array per channel, so that one output frame is a
// dot product of a row with each channel over contiguous memory, in whole
// vector registers, the row's taps loaded once for both channels.
#include "resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

// On x86 with GCC or Clang the dot product is also built for AVX2 with FMA,
// used when the processor has them.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define ZORBALT_AVX2_VARIANT 1
#endif

namespace zorbalt {
namespace {

constexpr int kPhases = static_cast<int>(FilterDesign::phases);
constexpr double kPi = 3.14159265358979323846;

// Rows are padded with zero taps to whole blocks of this many.
constexpr size_t kBlockTaps = 16;

// One output frame from `taps` taps (a whole number of blocks) and as many
// input frames from each channel.
using FrameFilter = void (*)(const float *row, const float *const *channels, size_t taps, float *out);

#if defined(__GNUC__)
// The element type's alignment (4) makes loads through it unaligned ones.
typedef float Vector8 __attribute__((vector_size(32), aligned(4)));
typedef float Vector4 __attribute__((vector_size(16)));

inline float sumOf(const Vector8 &v) {
    float lanes[8];
    std::memcpy(lanes, &v, sizeof lanes);
    return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
}

// Two sums per channel, so that the multiply-adds do not wait for each
// other; named, as the compiler would keep an array of them in memory.
// Inlined into each variant below, so that each is compiled for its target.
__attribute__((always_inline)) inline void stereoFrameOf(const float *row, const float *const *channels, size_t taps,
                                                         float *out) {
    const Vector8 *t = reinterpret_cast<const Vector8 *>(row);
    const Vector8 *l = reinterpret_cast<const Vector8 *>(channels[0]);
    const Vector8 *r = reinterpret_cast<const Vector8 *>(channels[1]);
    Vector8 l0 = {0, 0, 0, 0, 0, 0, 0, 0}, l1 = l0, r0 = l0, r1 = l0;
    for (size_t i = 0; i < taps / 8; i += 2) {
        l0 += t[i] * l[i];
        r0 += t[i] * r[i];
        l1 += t[i + 1] * l[i + 1];
        r1 += t[i + 1] * r[i + 1];
    }
    // Both channels' sums folded together in registers.
    Vector8 left = l0 + l1, right = r0 + r1;
    Vector4 left4 = __builtin_shufflevector(left, left, 0, 1, 2, 3) + __builtin_shufflevector(left, left, 4, 5, 6, 7);
    Vector4 right4 =
        __builtin_shufflevector(right, right, 0, 1, 2, 3) + __builtin_shufflevector(right, right, 4, 5, 6, 7);
    Vector4 pairs = __builtin_shufflevector(left4, right4, 0, 4, 1, 5) + __builtin_shufflevector(left4, right4, 2, 6, 3, 7);
    out[0] = pairs[0] + pairs[2];
    out[1] = pairs[1] + pairs[3];
}

__attribute__((always_inline)) inline void monoFrameOf(const float *row, const float *const *channels, size_t taps,
                                                       float *out) {
    const Vector8 *t = reinterpret_cast<const Vector8 *>(row);
    const Vector8 *m = reinterpret_cast<const Vector8 *>(channels[0]);
    Vector8 a = {0, 0, 0, 0, 0, 0, 0, 0}, b = a;
    for (size_t i = 0; i < taps / 8; i += 2) {
        a += t[i] * m[i];
        b += t[i + 1] * m[i + 1];
    }
    out[0] = sumOf(a + b);
}

void stereoFrame(const float *row, const float *const *channels, size_t taps, float *out) {
    stereoFrameOf(row, channels, taps, out);
}
void monoFrame(const float *row, const float *const *channels, size_t taps, float *out) {
    monoFrameOf(row, channels, taps, out);
}
#if ZORBALT_AVX2_VARIANT
__attribute__((target("avx2,fma"))) void stereoFrameAvx2(const float *row, const float *const *channels, size_t taps,
                                                          float *out) {
    stereoFrameOf(row, channels, taps, out);
}
__attribute__((target("avx2,fma"))) void monoFrameAvx2(const float *row, const float *const *channels, size_t taps,
                                                        float *out) {
    monoFrameOf(row, channels, taps, out);
}
#endif
#else
void frameOf(const float *row, const float *const *channels, unsigned count, size_t taps, float *out) {
    for (unsigned c = 0; c < count; ++c) {
        float sum = 0;
        for (size_t j = 0; j < taps; ++j) sum += row[j] * channels[c][j];
        out[c] = sum;
    }
}
void stereoFrame(const float *row, const float *const *channels, size_t taps, float *out) {
    frameOf(row, channels, 2, taps, out);
}
void monoFrame(const float *row, const float *const *channels, size_t taps, float *out) {
    frameOf(row, channels, 1, taps, out);
}
#endif

FrameFilter fastestFrameFilter(unsigned channels) {
#if ZORBALT_AVX2_VARIANT
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return channels == 2 ? stereoFrameAvx2 : monoFrameAvx2;
#endif
    return channels == 2 ? stereoFrame : monoFrame;
}

// Modified Bessel function of the first kind, order 0 (series).
double besselI0(double x) {
    double sum = 1.0, term = 1.0, quarter = x * x / 4.0;
    for (int k = 1; k < 64 && term > sum * 1e-17; ++k) {
        term *= quarter / (static_cast<double>(k) * k);
        sum += term;
    }
    return sum;
}

class SincResampler final : public Resampler {
public:
    SincResampler(unsigned channels, unsigned inRate, unsigned outRate)
        : channels_(channels), frameFilter_(fastestFrameFilter(channels)) {
        double downRatio = std::min(1.0, static_cast<double>(outRate) / inRate);
        // As long as libswresample's filter of the same design, in input frames.
        halfWidth_ = FilterDesign::taps / 2.0 / (downRatio * FilterDesign::cutoff);
        reach_ = static_cast<int>(std::ceil(halfWidth_));
        exactPhases_ = exactPhaseCount(inRate, outRate);
        unsigned common = greatestCommonDivisor(inRate, outRate);
        period_ = outRate / common;
        wholeStep_ = (inRate / common) / period_;
        phaseStep_ = (inRate / common) % period_;
        buildTable(0.5 * FilterDesign::cutoff * downRatio);
        reset();
    }

    static bool servesChannels(unsigned channels) { return channels == 1 || channels == 2; }

    size_t process(const float *in, size_t frames, float *out, size_t capacity) override {
        for (unsigned c = 0; c < channels_; ++c) {
            std::vector<float> &history = history_[c];
            size_t start = history.size();
            history.resize(start + frames);
            for (size_t i = 0; i < frames; ++i) history[start + i] = in[i * channels_ + c];
        }
        return produce(out, capacity);
    }

    size_t drain(float *out, size_t capacity) override {
        // Silence after the end lets the last input frames through the filter.
        for (unsigned c = 0; c < channels_; ++c)
            history_[c].resize(history_[c].size() + static_cast<size_t>(2 * reach_ + 1), 0.0f);
        size_t written = produce(out, capacity);
        reset();
        return written;
    }

private:
    // Kernel value at `offset` input frames from the centre.
    double kernel(double offset, double cutoff) const {
        if (std::fabs(offset) >= halfWidth_) return 0.0;
        double x = 2.0 * cutoff * offset;
        double sinc = x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
        double ratio = offset / halfWidth_;
        double window = besselI0(FilterDesign::kaiserBeta * std::sqrt(1.0 - ratio * ratio)) /
                        besselI0(FilterDesign::kaiserBeta);
        return 2.0 * cutoff * sinc * window;
    }

    // Row p holds the taps for a fractional position p / rows: tap j weighs
    // input frame (n - reach + 1 + j); the zero taps that pad the row to
    // whole blocks reach padFrames_ frames past n + reach.
    void buildTable(double cutoff) {
        const size_t width = static_cast<size_t>(2 * reach_);
        rowTaps_ = (width + kBlockTaps - 1) / kBlockTaps * kBlockTaps;
        padFrames_ = static_cast<int>(rowTaps_ - width);
        const int rows = exactPhases_ != 0 ? static_cast<int>(exactPhases_) : kPhases + 1;
        const double step = exactPhases_ != 0 ? 1.0 / exactPhases_ : 1.0 / kPhases;
        table_.assign(static_cast<size_t>(rows) * rowTaps_, 0.0f);
        for (int p = 0; p < rows; ++p) {
            for (size_t j = 0; j < width; ++j) {
                double offset = static_cast<double>(j) - (reach_ - 1) - p * step;
                table_[p * rowTaps_ + j] = static_cast<float>(kernel(offset, cutoff));
            }
        }
        row_.resize(rowTaps_);
    }

    void reset() {
        // The stream starts at frame 0 with silence before it.
        for (unsigned c = 0; c < channels_; ++c) history_[c].assign(static_cast<size_t>(reach_), 0.0f);
        historyStart_ = -static_cast<int64_t>(reach_);
        frame_ = 0;
        phase_ = 0;
    }

    size_t produce(float *out, size_t capacity) {
        int64_t available = historyStart_ + static_cast<int64_t>(history_[0].size());
        size_t written = 0;
        while (written < capacity) {
            const int64_t frame = frame_;
            if (frame + reach_ + padFrames_ >= available) break;
            const float *row = rowFor(phase_);
            size_t first = static_cast<size_t>(frame - reach_ + 1 - historyStart_);
            const float *channels[2] = {history_[0].data() + first, history_[channels_ - 1].data() + first};
            frameFilter_(row, channels, rowTaps_, out + written * channels_);
            ++written;
            advance();
        }
        dropUsedHistory();
        return written;
    }

    // The next output frame's position, without a division per frame.
    void advance() {
        frame_ += wholeStep_;
        phase_ += phaseStep_;
        if (phase_ >= period_) {
            phase_ -= period_;
            ++frame_;
        }
    }

    // The taps for a position `phase` / period past an input frame.
    const float *rowFor(unsigned phase) {
        if (exactPhases_ != 0) return &table_[static_cast<size_t>(phase) * rowTaps_];
        double scaled = static_cast<double>(phase) / period_ * kPhases;
        int below = static_cast<int>(scaled);
        float weight = static_cast<float>(scaled - below);
        const float *a = &table_[below * rowTaps_];
        const float *b = a + rowTaps_;
        for (size_t j = 0; j < rowTaps_; ++j) row_[j] = a[j] + weight * (b[j] - a[j]);
        return row_.data();
    }

    void dropUsedHistory() {
        int64_t keepFrom = frame_ - reach_ + 1;
        if (keepFrom <= historyStart_) return;
        size_t drop = std::min(static_cast<size_t>(keepFrom - historyStart_), history_[0].size());
        for (unsigned c = 0; c < channels_; ++c)
            history_[c].erase(history_[c].begin(), history_[c].begin() + static_cast<std::ptrdiff_t>(drop));
        historyStart_ += static_cast<int64_t>(drop);
    }

    unsigned channels_;
    double halfWidth_ = 0;
    int reach_ = 0;
    size_t rowTaps_ = 0;  // padded
    int padFrames_ = 0;
    FrameFilter frameFilter_;
    unsigned exactPhases_ = 0;  // 0: interpolated rows
    // Output frames step by wholeStep_ + phaseStep_ / period_ input frames.
    unsigned period_ = 1, wholeStep_ = 1, phaseStep_ = 0;
    std::vector<float> table_, row_;
    std::vector<float> history_[2];  // one per channel
    int64_t historyStart_ = 0;  // stream frame of history_[0]
    int64_t frame_ = 0;   // input frame at or before the next output frame
    unsigned phase_ = 0;  // and how far past it, in 1 / period_
};

}  // namespace

std::unique_ptr<Resampler> makeSincResampler(unsigned channels, unsigned inRate, unsigned outRate) {
    if (!SincResampler::servesChannels(channels) || inRate == 0 || outRate == 0) return nullptr;
    return std::make_unique<SincResampler>(channels, inRate, outRate);
}

size_t maxOutputFrames(size_t inputFrames, unsigned inRate, unsigned outRate) {
    double ratio = static_cast<double>(outRate) / inRate;
    // Input frames a filter can hold back from earlier calls (and the
    // silence a drain adds), given with this one.
    double held = 2.0 * FilterDesign::taps * std::max(1.0, 1.0 / ratio) + 64;
    return static_cast<size_t>(std::ceil((static_cast<double>(inputFrames) + held) * ratio)) + 64;
}

}  // namespace zorbalt

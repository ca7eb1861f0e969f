// A self-contained windowed-sinc resampler: a Kaiser-windowed low-pass
// kernel tabulated at many fractional offsets, interpolated linearly between
// them, so any pair of rates is served by one table.
//
// Each table row repeats every tap once per channel, so that one output
// frame is a single dot product of the row with the interleaved input that
// runs over contiguous memory in whole vector registers; the channels are
// separated only in the final sum.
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

// Rows are padded with zero taps to whole blocks of this many floats.
constexpr size_t kBlockFloats = 32;

#if defined(__GNUC__)
typedef float Vector8 __attribute__((vector_size(32), aligned(4)));

// Dot product of a row and the input, both `floats` long (a whole number of
// blocks), in eight lanes; lane k holds the products of every position k
// modulo 8. The element type's alignment (4) makes the loads unaligned ones.
// Inlined into each variant, so that each is compiled for its own target.
__attribute__((always_inline)) inline void laneSumsOf(const float *row, const float *input, size_t floats,
                                                      float lanes[8]) {
    // Four sums, so that the multiply-adds do not wait for each other.
    // (Named, not an array, which the compiler would keep in memory.)
    Vector8 a = {0, 0, 0, 0, 0, 0, 0, 0}, b = a, c = a, d = a;
    for (size_t i = 0; i < floats; i += kBlockFloats) {
        const Vector8 *taps = reinterpret_cast<const Vector8 *>(row + i);
        const Vector8 *frames = reinterpret_cast<const Vector8 *>(input + i);
        a += taps[0] * frames[0];
        b += taps[1] * frames[1];
        c += taps[2] * frames[2];
        d += taps[3] * frames[3];
    }
    Vector8 sum = (a + b) + (c + d);
    std::memcpy(lanes, &sum, sizeof sum);
}

void laneSums(const float *row, const float *input, size_t floats, float lanes[8]) {
    laneSumsOf(row, input, floats, lanes);
}
#if ZORBALT_AVX2_VARIANT
__attribute__((target("avx2,fma"))) void laneSumsAvx2(const float *row, const float *input, size_t floats,
                                                       float lanes[8]) {
    laneSumsOf(row, input, floats, lanes);
}
#endif
#else
void laneSums(const float *row, const float *input, size_t floats, float lanes[8]) {
    for (int k = 0; k < 8; ++k) lanes[k] = 0;
    for (size_t i = 0; i < floats; i += 8)
        for (size_t k = 0; k < 8; ++k) lanes[k] += row[i + k] * input[i + k];
}
#endif

using LaneSums = void (*)(const float *, const float *, size_t, float *);

LaneSums fastestLaneSums() {
#if ZORBALT_AVX2_VARIANT
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return laneSumsAvx2;
#endif
    return laneSums;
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
        : channels_(channels) {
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
        history_.insert(history_.end(), in, in + frames * channels_);
        return produce(out, capacity);
    }

    size_t drain(float *out, size_t capacity) override {
        // Silence after the end lets the last input frames through the filter.
        history_.resize(history_.size() + static_cast<size_t>(2 * reach_ + 1) * channels_, 0.0f);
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
    // input frame (n - reach + 1 + j), once per channel; the zero taps that
    // pad the row to whole blocks reach padFrames_ frames past n + reach.
    void buildTable(double cutoff) {
        const size_t width = static_cast<size_t>(2 * reach_);
        rowFloats_ = (width * channels_ + kBlockFloats - 1) / kBlockFloats * kBlockFloats;
        padFrames_ = static_cast<int>(rowFloats_ / channels_ - width);
        const int rows = exactPhases_ != 0 ? static_cast<int>(exactPhases_) : kPhases + 1;
        const double step = exactPhases_ != 0 ? 1.0 / exactPhases_ : 1.0 / kPhases;
        table_.assign(static_cast<size_t>(rows) * rowFloats_, 0.0f);
        for (int p = 0; p < rows; ++p) {
            float *row = &table_[p * rowFloats_];
            for (size_t j = 0; j < width; ++j) {
                double offset = static_cast<double>(j) - (reach_ - 1) - p * step;
                std::fill_n(row + j * channels_, channels_, static_cast<float>(kernel(offset, cutoff)));
            }
        }
        row_.resize(rowFloats_);
    }

    void reset() {
        // The stream starts at frame 0 with silence before it.
        history_.assign(static_cast<size_t>(reach_) * channels_, 0.0f);
        historyStart_ = -static_cast<int64_t>(reach_);
        frame_ = 0;
        phase_ = 0;
    }

    size_t produce(float *out, size_t capacity) {
        int64_t available = historyStart_ + static_cast<int64_t>(history_.size() / channels_);
        size_t written = 0;
        while (written < capacity) {
            const int64_t frame = frame_;
            if (frame + reach_ + padFrames_ >= available) break;
            const float *row = rowFor(phase_);
            const float *first = &history_[static_cast<size_t>(frame - reach_ + 1 - historyStart_) * channels_];
            filter(row, first, out + written * channels_);
            ++written;
            advance();
        }
        dropUsedHistory();
        return written;
    }

    void filter(const float *row, const float *first, float *out) const {
        float lanes[8];
        laneSums_(row, first, rowFloats_, lanes);
        if (channels_ == 2) {
            out[0] = (lanes[0] + lanes[2]) + (lanes[4] + lanes[6]);
            out[1] = (lanes[1] + lanes[3]) + (lanes[5] + lanes[7]);
        } else {
            out[0] = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
        }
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
        if (exactPhases_ != 0) return &table_[static_cast<size_t>(phase) * rowFloats_];
        double scaled = static_cast<double>(phase) / period_ * kPhases;
        int below = static_cast<int>(scaled);
        float weight = static_cast<float>(scaled - below);
        const float *a = &table_[below * rowFloats_];
        const float *b = a + rowFloats_;
        for (size_t j = 0; j < rowFloats_; ++j) row_[j] = a[j] + weight * (b[j] - a[j]);
        return row_.data();
    }

    void dropUsedHistory() {
        int64_t keepFrom = frame_ - reach_ + 1;
        if (keepFrom <= historyStart_) return;
        size_t drop = std::min(static_cast<size_t>(keepFrom - historyStart_) * channels_, history_.size());
        history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(drop));
        historyStart_ += static_cast<int64_t>(drop / channels_);
    }

    unsigned channels_;
    double halfWidth_ = 0;
    int reach_ = 0;
    size_t rowFloats_ = 0;  // taps x channels, padded
    int padFrames_ = 0;
    LaneSums laneSums_ = fastestLaneSums();
    unsigned exactPhases_ = 0;  // 0: interpolated rows
    // Output frames step by wholeStep_ + phaseStep_ / period_ input frames.
    unsigned period_ = 1, wholeStep_ = 1, phaseStep_ = 0;
    std::vector<float> table_, row_, history_;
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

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

// Output frames computed together. Each frame's dot products run in one
// register per channel; reducing the eight sums of four stereo frames
// together costs a few instructions where each frame's own reduction would
// cost a dozen, and the four frames' multiply-adds do not wait for each
// other.
constexpr size_t kBatchFrames = 4;

// What one output frame is made of: its row of taps and the first input
// frame it weighs, in each channel.
struct FrameInput {
    const float *row;
    const float *channel[2];
};

// kBatchFrames output frames (interleaved, channels each) from `taps` taps
// (a whole number of blocks) and as many input frames each.
using BatchFilter = void (*)(const FrameInput *frames, size_t taps, float *out);

#if defined(__GNUC__)
// The vector helpers below are always inlined, so the ABI GCC warns about
// for passing vectors wider than the baseline target never applies.
#pragma GCC diagnostic ignored "-Wpsabi"
// The element type's alignment (4) makes loads through it unaligned ones.
typedef float Vector8 __attribute__((vector_size(32), aligned(4)));
typedef float Vector4 __attribute__((vector_size(16)));

// Pairwise sums of neighbours, x's and y's interleaved by halves, as the
// processor's horizontal add gives them.
__attribute__((always_inline)) inline Vector8 pairSums(Vector8 x, Vector8 y) {
    return __builtin_shufflevector(x, y, 0, 2, 8, 10, 4, 6, 12, 14) +
           __builtin_shufflevector(x, y, 1, 3, 9, 11, 5, 7, 13, 15);
}

// Four sums, each of one of a0..a3, in lanes 0..3.
__attribute__((always_inline)) inline Vector4 sumsOf(Vector8 a0, Vector8 a1, Vector8 a2, Vector8 a3) {
    Vector8 q = pairSums(pairSums(a0, a1), pairSums(a2, a3));
    return __builtin_shufflevector(q, q, 0, 1, 2, 3) + __builtin_shufflevector(q, q, 4, 5, 6, 7);
}

// Inlined into each variant below, so that each is compiled for its target.
__attribute__((always_inline)) inline void stereoFramesOf(const FrameInput *f, size_t taps, float *out) {
    const Vector8 *t0 = reinterpret_cast<const Vector8 *>(f[0].row), *t1 = reinterpret_cast<const Vector8 *>(f[1].row),
                  *t2 = reinterpret_cast<const Vector8 *>(f[2].row), *t3 = reinterpret_cast<const Vector8 *>(f[3].row);
    const Vector8 *l0 = reinterpret_cast<const Vector8 *>(f[0].channel[0]),
                  *l1 = reinterpret_cast<const Vector8 *>(f[1].channel[0]),
                  *l2 = reinterpret_cast<const Vector8 *>(f[2].channel[0]),
                  *l3 = reinterpret_cast<const Vector8 *>(f[3].channel[0]);
    const Vector8 *r0 = reinterpret_cast<const Vector8 *>(f[0].channel[1]),
                  *r1 = reinterpret_cast<const Vector8 *>(f[1].channel[1]),
                  *r2 = reinterpret_cast<const Vector8 *>(f[2].channel[1]),
                  *r3 = reinterpret_cast<const Vector8 *>(f[3].channel[1]);
    Vector8 sl0 = {0, 0, 0, 0, 0, 0, 0, 0}, sl1 = sl0, sl2 = sl0, sl3 = sl0, sr0 = sl0, sr1 = sl0, sr2 = sl0, sr3 = sl0;
    for (size_t i = 0; i < taps / 8; ++i) {
        sl0 += t0[i] * l0[i];
        sr0 += t0[i] * r0[i];
        sl1 += t1[i] * l1[i];
        sr1 += t1[i] * r1[i];
        sl2 += t2[i] * l2[i];
        sr2 += t2[i] * r2[i];
        sl3 += t3[i] * l3[i];
        sr3 += t3[i] * r3[i];
    }
    Vector4 first = sumsOf(sl0, sr0, sl1, sr1), second = sumsOf(sl2, sr2, sl3, sr3);
    std::memcpy(out, &first, sizeof first);
    std::memcpy(out + 4, &second, sizeof second);
}

__attribute__((always_inline)) inline void monoFramesOf(const FrameInput *f, size_t taps, float *out) {
    const Vector8 *t0 = reinterpret_cast<const Vector8 *>(f[0].row), *t1 = reinterpret_cast<const Vector8 *>(f[1].row),
                  *t2 = reinterpret_cast<const Vector8 *>(f[2].row), *t3 = reinterpret_cast<const Vector8 *>(f[3].row);
    const Vector8 *m0 = reinterpret_cast<const Vector8 *>(f[0].channel[0]),
                  *m1 = reinterpret_cast<const Vector8 *>(f[1].channel[0]),
                  *m2 = reinterpret_cast<const Vector8 *>(f[2].channel[0]),
                  *m3 = reinterpret_cast<const Vector8 *>(f[3].channel[0]);
    Vector8 s0 = {0, 0, 0, 0, 0, 0, 0, 0}, s1 = s0, s2 = s0, s3 = s0;
    for (size_t i = 0; i < taps / 8; ++i) {
        s0 += t0[i] * m0[i];
        s1 += t1[i] * m1[i];
        s2 += t2[i] * m2[i];
        s3 += t3[i] * m3[i];
    }
    Vector4 sums = sumsOf(s0, s1, s2, s3);
    std::memcpy(out, &sums, sizeof sums);
}

void stereoFrames(const FrameInput *frames, size_t taps, float *out) { stereoFramesOf(frames, taps, out); }
void monoFrames(const FrameInput *frames, size_t taps, float *out) { monoFramesOf(frames, taps, out); }
#if ZORBALT_AVX2_VARIANT
__attribute__((target("avx2,fma"))) void stereoFramesAvx2(const FrameInput *frames, size_t taps, float *out) {
    stereoFramesOf(frames, taps, out);
}
__attribute__((target("avx2,fma"))) void monoFramesAvx2(const FrameInput *frames, size_t taps, float *out) {
    monoFramesOf(frames, taps, out);
}
#endif
#else
void framesOf(const FrameInput *frames, unsigned count, size_t taps, float *out) {
    for (size_t f = 0; f < kBatchFrames; ++f) {
        for (unsigned c = 0; c < count; ++c) {
            float sum = 0;
            for (size_t j = 0; j < taps; ++j) sum += frames[f].row[j] * frames[f].channel[c][j];
            *out++ = sum;
        }
    }
}
void stereoFrames(const FrameInput *frames, size_t taps, float *out) { framesOf(frames, 2, taps, out); }
void monoFrames(const FrameInput *frames, size_t taps, float *out) { framesOf(frames, 1, taps, out); }
#endif

BatchFilter fastestBatchFilter(unsigned channels) {
#if ZORBALT_AVX2_VARIANT
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return channels == 2 ? stereoFramesAvx2 : monoFramesAvx2;
#endif
    return channels == 2 ? stereoFrames : monoFrames;
}

// Floats in a block that starts on a cache line, so that a row of taps
// (a whole number of blocks) never has a load split across two lines.
class AlignedFloats {
public:
    void assign(size_t count) {
        storage_.assign(count + kLineFloats, 0.0f);
        const size_t misalignment = reinterpret_cast<uintptr_t>(storage_.data()) % kLineBytes;
        start_ = storage_.data() + (misalignment == 0 ? 0 : (kLineBytes - misalignment) / sizeof(float));
    }
    float *data() { return start_; }
    const float *data() const { return start_; }

private:
    static constexpr size_t kLineBytes = 64;
    static constexpr size_t kLineFloats = kLineBytes / sizeof(float);
    std::vector<float> storage_;
    float *start_ = nullptr;
};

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
        : channels_(channels), batchFilter_(fastestBatchFilter(channels)) {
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
        const size_t start = makeRoom(frames);
        float *left = history_[0].data() + start;
        if (channels_ == 2) {
            float *right = history_[1].data() + start;
            for (size_t i = 0; i < frames; ++i) {
                left[i] = in[2 * i];
                right[i] = in[2 * i + 1];
            }
        } else {
            std::memcpy(left, in, frames * sizeof(float));
        }
        return produce(out, capacity);
    }

    size_t drain(float *out, size_t capacity) override {
        // Silence after the end lets the last input frames through the filter.
        const size_t silence = static_cast<size_t>(2 * reach_ + 1);
        const size_t start = makeRoom(silence);
        for (unsigned c = 0; c < channels_; ++c) std::fill_n(history_[c].begin() + start, silence, 0.0f);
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

    // A row holds the taps for one fractional position past an input frame
    // n: tap j weighs input frame (n - reach + 1 + j); the zero taps that
    // pad the row to whole blocks reach padFrames_ frames past n + reach.
    // Interpolated tables have a row for each position p / kPhases; exact
    // ones have their rows in the order the output frames use them (row k
    // for the k-th frame of each period), so that they are read one after
    // the other.
    void buildTable(double cutoff) {
        const size_t width = static_cast<size_t>(2 * reach_);
        rowTaps_ = (width + kBlockTaps - 1) / kBlockTaps * kBlockTaps;
        padFrames_ = static_cast<int>(rowTaps_ - width);
        const unsigned rows = exactPhases_ != 0 ? exactPhases_ : kPhases + 1;
        table_.assign(static_cast<size_t>(rows) * rowTaps_);
        for (unsigned r = 0; r < rows; ++r) {
            const double position = exactPhases_ != 0
                                        ? static_cast<double>(static_cast<uint64_t>(r) * phaseStep_ % period_) / period_
                                        : static_cast<double>(r) / kPhases;
            for (size_t j = 0; j < width; ++j) {
                double offset = static_cast<double>(j) - (reach_ - 1) - position;
                table_.data()[r * rowTaps_ + j] = static_cast<float>(kernel(offset, cutoff));
            }
        }
        rows_.assign(kBatchFrames * rowTaps_);
    }

    void reset() {
        // The stream starts at frame 0 with silence before it.
        historyLength_ = 0;
        makeRoom(static_cast<size_t>(reach_));
        for (unsigned c = 0; c < channels_; ++c) std::fill_n(history_[c].begin(), reach_, 0.0f);
        historyStart_ = -static_cast<int64_t>(reach_);
        position_ = Position{0, 0, 0};
    }

    // Room for `frames` more input frames after those held, in each
    // channel; returns where they go. The arrays only ever grow, so a
    // stream's blocks are neither allocated nor cleared one by one.
    size_t makeRoom(size_t frames) {
        const size_t start = historyLength_;
        historyLength_ += frames;
        for (unsigned c = 0; c < channels_; ++c)
            if (history_[c].size() < historyLength_) history_[c].resize(historyLength_);
        return start;
    }

    // Where the next output frame lies: the input frame at or before it,
    // how far past it (in 1 / period_), and its place in its period.
    struct Position {
        int64_t frame;
        unsigned phase;
        unsigned visit;
    };

    // Output frames in batches; a batch cut short by the capacity or the
    // input is filled up with copies of its last frame, whose results are
    // not kept. The position lives in locals here, which the compiler keeps
    // in registers, not in members it would reload after every store.
    size_t produce(float *out, size_t capacity) {
        // A frame needs its input up to frame + reach + padFrames.
        const int64_t end = historyStart_ + static_cast<int64_t>(historyLength_) - reach_ - padFrames_;
        const int64_t origin = historyStart_ + reach_ - 1;  // the frame whose window starts the history
        const float *left = history_[0].data(), *right = history_[channels_ - 1].data();
        Position at = position_;
        FrameInput batch[kBatchFrames];
        size_t written = 0, count = 0;
        while (written + count < capacity && at.frame < end) {
            const size_t first = static_cast<size_t>(at.frame - origin);
            batch[count] = FrameInput{rowAt(at, count), {left + first, right + first}};
            advance(at);
            if (++count == kBatchFrames) {
                batchFilter_(batch, rowTaps_, out + written * channels_);
                written += count;
                count = 0;
            }
        }
        if (count != 0) {
            for (size_t i = count; i < kBatchFrames; ++i) batch[i] = batch[count - 1];
            float whole[kBatchFrames * 2];
            batchFilter_(batch, rowTaps_, whole);
            std::memcpy(out + written * channels_, whole, count * channels_ * sizeof(float));
            written += count;
        }
        position_ = at;
        dropUsedHistory();
        return written;
    }

    // The next output frame's position, without a division per frame.
    void advance(Position &at) const {
        at.frame += wholeStep_;
        if (++at.visit == period_) at.visit = 0;
        at.phase += phaseStep_;
        if (at.phase >= period_) {
            at.phase -= period_;
            ++at.frame;
        }
    }

    // The taps for a position; `slot` is the frame's place in its batch,
    // where an interpolated row is kept.
    const float *rowAt(const Position &at, size_t slot) {
        if (exactPhases_ != 0) return table_.data() + static_cast<size_t>(at.visit) * rowTaps_;
        double scaled = static_cast<double>(at.phase) / period_ * kPhases;
        int below = static_cast<int>(scaled);
        float weight = static_cast<float>(scaled - below);
        const float *a = table_.data() + below * rowTaps_;
        const float *b = a + rowTaps_;
        float *row = rows_.data() + slot * rowTaps_;
        for (size_t j = 0; j < rowTaps_; ++j) row[j] = a[j] + weight * (b[j] - a[j]);
        return row;
    }

    void dropUsedHistory() {
        int64_t keepFrom = position_.frame - reach_ + 1;
        if (keepFrom <= historyStart_) return;
        size_t drop = std::min(static_cast<size_t>(keepFrom - historyStart_), historyLength_);
        for (unsigned c = 0; c < channels_; ++c)
            std::memmove(history_[c].data(), history_[c].data() + drop, (historyLength_ - drop) * sizeof(float));
        historyLength_ -= drop;
        historyStart_ += static_cast<int64_t>(drop);
    }

    unsigned channels_;
    double halfWidth_ = 0;
    int reach_ = 0;
    size_t rowTaps_ = 0;  // padded
    int padFrames_ = 0;
    BatchFilter batchFilter_;
    unsigned exactPhases_ = 0;  // 0: interpolated rows
    // Output frames step by wholeStep_ + phaseStep_ / period_ input frames.
    unsigned period_ = 1, wholeStep_ = 1, phaseStep_ = 0;
    AlignedFloats table_;
    AlignedFloats rows_;  // the interpolated rows of a batch
    std::vector<float> history_[2];  // one per channel, historyLength_ frames of it used
    size_t historyLength_ = 0;
    int64_t historyStart_ = 0;  // stream frame of history_[c][0]
    Position position_{0, 0, 0};  // of the next output frame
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

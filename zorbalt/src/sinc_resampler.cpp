// A self-contained windowed-sinc resampler: a Kaiser-windowed low-pass
// kernel tabulated at the fractional offsets a rate pair uses (or at many,
// interpolated linearly between them, for any other pair).
//
// The input is kept one array per channel. Output frames are made four at
// a time over one window of input that covers all four: each frame's row
// of taps is shifted within the window to where its own input starts, so
// that every input vector is loaded once for the four frames and both
// channels, and the eight sums are reduced together.
#include "resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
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

// Rows are padded with zero taps to whole vectors.
constexpr size_t kBlockTaps = 8;

// Output frames computed together.
constexpr size_t kBatchFrames = 4;

// The largest table of ready-made batches (for a rate pair with exact
// rows); a pair needing more builds each batch's rows from single rows.
constexpr size_t kMaxBatchTableBytes = 1u << 20;

// What kBatchFrames consecutive output frames are made of: their rows of
// taps back to back, each `taps` wide (the window), and the window's first
// input frame in each channel.
struct BatchInput {
    const float *rows;
    const float *channel[2];
};

// The batch's frames, interleaved, channels each.
using BatchFilter = void (*)(const BatchInput &batch, size_t taps, float *out);

#if defined(__GNUC__)
// The vector helpers below are always inlined, so the ABI GCC warns about
// for passing vectors wider than the baseline target never applies.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef float Vector8 __attribute__((vector_size(32), aligned(4)));  // loads through it are unaligned ones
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

__attribute__((always_inline)) inline const Vector8 *vectors(const float *floats) {
    return reinterpret_cast<const Vector8 *>(floats);
}

// Inlined into each variant below, so that each is compiled for its target.
__attribute__((always_inline)) inline void stereoFramesOf(const BatchInput &b, size_t taps, float *out) {
    const Vector8 *t0 = vectors(b.rows), *t1 = vectors(b.rows + taps), *t2 = vectors(b.rows + 2 * taps),
                  *t3 = vectors(b.rows + 3 * taps);
    const Vector8 *l = vectors(b.channel[0]), *r = vectors(b.channel[1]);
    Vector8 l0 = {0, 0, 0, 0, 0, 0, 0, 0}, l1 = l0, l2 = l0, l3 = l0, r0 = l0, r1 = l0, r2 = l0, r3 = l0;
    for (size_t i = 0; i < taps / 8; ++i) {
        const Vector8 x = l[i], y = r[i];
        l0 += t0[i] * x;
        r0 += t0[i] * y;
        l1 += t1[i] * x;
        r1 += t1[i] * y;
        l2 += t2[i] * x;
        r2 += t2[i] * y;
        l3 += t3[i] * x;
        r3 += t3[i] * y;
    }
    Vector4 first = sumsOf(l0, r0, l1, r1), second = sumsOf(l2, r2, l3, r3);
    std::memcpy(out, &first, sizeof first);
    std::memcpy(out + 4, &second, sizeof second);
}

__attribute__((always_inline)) inline void monoFramesOf(const BatchInput &b, size_t taps, float *out) {
    const Vector8 *t0 = vectors(b.rows), *t1 = vectors(b.rows + taps), *t2 = vectors(b.rows + 2 * taps),
                  *t3 = vectors(b.rows + 3 * taps);
    const Vector8 *m = vectors(b.channel[0]);
    Vector8 s0 = {0, 0, 0, 0, 0, 0, 0, 0}, s1 = s0, s2 = s0, s3 = s0;
    for (size_t i = 0; i < taps / 8; ++i) {
        const Vector8 x = m[i];
        s0 += t0[i] * x;
        s1 += t1[i] * x;
        s2 += t2[i] * x;
        s3 += t3[i] * x;
    }
    Vector4 sums = sumsOf(s0, s1, s2, s3);
    std::memcpy(out, &sums, sizeof sums);
}

void stereoFrames(const BatchInput &batch, size_t taps, float *out) { stereoFramesOf(batch, taps, out); }
void monoFrames(const BatchInput &batch, size_t taps, float *out) { monoFramesOf(batch, taps, out); }
#if ZORBALT_AVX2_VARIANT
__attribute__((target("avx2,fma"))) void stereoFramesAvx2(const BatchInput &batch, size_t taps, float *out) {
    stereoFramesOf(batch, taps, out);
}
__attribute__((target("avx2,fma"))) void monoFramesAvx2(const BatchInput &batch, size_t taps, float *out) {
    monoFramesOf(batch, taps, out);
}
#endif
#else
void framesOf(const BatchInput &batch, unsigned count, size_t taps, float *out) {
    for (size_t f = 0; f < kBatchFrames; ++f) {
        for (unsigned c = 0; c < count; ++c) {
            float sum = 0;
            for (size_t j = 0; j < taps; ++j) sum += batch.rows[f * taps + j] * batch.channel[c][j];
            *out++ = sum;
        }
    }
}
void stereoFrames(const BatchInput &batch, size_t taps, float *out) { framesOf(batch, 2, taps, out); }
void monoFrames(const BatchInput &batch, size_t taps, float *out) { framesOf(batch, 1, taps, out); }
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
        count_ = count;
    }
    float *data() { return start_; }
    const float *data() const { return start_; }
    bool empty() const { return count_ == 0; }

private:
    static constexpr size_t kLineBytes = 64;
    static constexpr size_t kLineFloats = kLineBytes / sizeof(float);
    std::vector<float> storage_;
    float *start_ = nullptr;
    size_t count_ = 0;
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

size_t roundUpToBlocks(size_t taps) { return (taps + kBlockTaps - 1) / kBlockTaps * kBlockTaps; }

class SincResampler final : public Resampler {
public:
    SincResampler(unsigned channels, unsigned inRate, unsigned outRate)
        : channels_(channels), batchFilter_(fastestBatchFilter(channels)) {
        double downRatio = std::min(1.0, static_cast<double>(outRate) / inRate);
        // As long as libswresample's filter of the same design, in input frames.
        halfWidth_ = FilterDesign::taps / 2.0 / (downRatio * FilterDesign::cutoff);
        reach_ = static_cast<int>(std::ceil(halfWidth_));
        cutoff_ = 0.5 * FilterDesign::cutoff * downRatio;
        exactPhases_ = exactPhaseCount(inRate, outRate);
        unsigned common = std::gcd(inRate, outRate);
        period_ = outRate / common;
        wholeStep_ = (inRate / common) / period_;
        phaseStep_ = (inRate / common) % period_;
        windowTaps_ = roundUpToBlocks(static_cast<size_t>(2 * reach_) + largestBatchShift());
        const size_t batchTableBytes = static_cast<size_t>(period_) * kBatchFrames * windowTaps_ * sizeof(float);
        if (exactPhases_ != 0 && batchTableBytes <= kMaxBatchTableBytes)
            buildBatches();
        else
            buildRows();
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
        // Silence after the end lets the last input frames through the
        // filter, and the last batch's window fill up.
        const size_t silence = static_cast<size_t>(2 * reach_ + 1) + windowTaps_;
        const size_t start = makeRoom(silence);
        for (unsigned c = 0; c < channels_; ++c) std::fill_n(history_[c].begin() + start, silence, 0.0f);
        size_t written = produce(out, capacity);
        reset();
        return written;
    }

private:
    // Where an output frame lies: the input frame at or before it, how far
    // past it (in 1 / period_), and its place in its period.
    struct Position {
        int64_t frame;
        unsigned phase;
        unsigned visit;
    };

    // Kernel value at `offset` input frames from the centre.
    double kernel(double offset) const {
        if (std::fabs(offset) >= halfWidth_) return 0.0;
        double x = 2.0 * cutoff_ * offset;
        double sinc = x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
        double ratio = offset / halfWidth_;
        double window =
            besselI0(FilterDesign::kaiserBeta * std::sqrt(1.0 - ratio * ratio)) / besselI0(FilterDesign::kaiserBeta);
        return 2.0 * cutoff_ * sinc * window;
    }

    // The taps for a frame `position` (a fraction of an input frame) past
    // input frame n, written from `row` on: tap j weighs input frame
    // (n - reach + 1 + j).
    void writeRow(double position, float *row) const {
        for (int j = 0; j < 2 * reach_; ++j) row[j] = static_cast<float>(kernel(j - (reach_ - 1) - position));
    }

    static Position advanced(Position at, unsigned wholeStep, unsigned phaseStep, unsigned period) {
        at.frame += wholeStep;
        if (++at.visit == period) at.visit = 0;
        at.phase += phaseStep;
        if (at.phase >= period) {
            at.phase -= period;
            ++at.frame;
        }
        return at;
    }
    Position advanced(const Position &at) const { return advanced(at, wholeStep_, phaseStep_, period_); }

    // How many input frames the last frame of a batch starts after its
    // first, at the most: counted over the period where it is short, else
    // bounded.
    size_t largestBatchShift() const {
        if (period_ > kPhases) return (kBatchFrames - 1) * (static_cast<size_t>(wholeStep_) + 1);
        size_t largest = 0;
        Position start{0, 0, 0};
        for (unsigned v = 0; v < period_; ++v, start = advanced(start)) {
            Position last = start;
            for (size_t k = 1; k < kBatchFrames; ++k) last = advanced(last);
            largest = std::max(largest, static_cast<size_t>(last.frame - start.frame));
        }
        return largest;
    }

    // A rate pair with exact rows: the rows of the batch that starts at
    // each place in the period, ready-made. Frame k of the batch starting
    // at frame v of the period weighs the window from v's input on, its row
    // shifted by where its own input starts.
    void buildBatches() {
        batches_.assign(static_cast<size_t>(period_) * kBatchFrames * windowTaps_);
        Position start{0, 0, 0};
        for (unsigned v = 0; v < period_; ++v, start = advanced(start)) {
            Position at = start;
            for (size_t k = 0; k < kBatchFrames; ++k, at = advanced(at)) {
                float *row = batches_.data() + (static_cast<size_t>(v) * kBatchFrames + k) * windowTaps_;
                writeRow(static_cast<double>(at.phase) / period_, row + (at.frame - start.frame));
            }
        }
    }

    // Any other pair: one row per position (a fraction p / kPhases, or,
    // for an exact pair whose batches would not fit, each place in the
    // period), from which each batch's rows are made as it comes.
    void buildRows() {
        rowTaps_ = static_cast<size_t>(2 * reach_);
        const unsigned rows = exactPhases_ != 0 ? period_ : kPhases + 1;
        table_.assign(static_cast<size_t>(rows) * rowTaps_);
        Position at{0, 0, 0};
        for (unsigned r = 0; r < rows; ++r, at = advanced(at)) {
            const double position =
                exactPhases_ != 0 ? static_cast<double>(at.phase) / period_ : static_cast<double>(r) / kPhases;
            writeRow(position, table_.data() + static_cast<size_t>(r) * rowTaps_);
        }
        rows_.assign(kBatchFrames * windowTaps_);
    }

    // The rows of the batch that starts at `first`.
    const float *batchRows(const Position &first) {
        if (!batches_.empty()) return batches_.data() + static_cast<size_t>(first.visit) * kBatchFrames * windowTaps_;
        float *rows = rows_.data();
        std::fill_n(rows, kBatchFrames * windowTaps_, 0.0f);
        Position at = first;
        for (size_t k = 0; k < kBatchFrames; ++k, at = advanced(at))
            rowInto(at, rows + k * windowTaps_ + (at.frame - first.frame));
        return rows;
    }

    void rowInto(const Position &at, float *row) const {
        if (exactPhases_ != 0) {
            std::memcpy(row, table_.data() + static_cast<size_t>(at.visit) * rowTaps_, rowTaps_ * sizeof(float));
            return;
        }
        double scaled = static_cast<double>(at.phase) / period_ * kPhases;
        int below = static_cast<int>(scaled);
        float weight = static_cast<float>(scaled - below);
        const float *a = table_.data() + static_cast<size_t>(below) * rowTaps_;
        const float *b = a + rowTaps_;
        for (size_t j = 0; j < rowTaps_; ++j) row[j] = a[j] + weight * (b[j] - a[j]);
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

    // Output frames a batch at a time, as long as a batch's whole window is
    // there; a batch cut short by the capacity gives the frames that fit.
    // The position lives in a local, which the compiler keeps in
    // registers, not in members it would reload after every store.
    size_t produce(float *out, size_t capacity) {
        const int64_t available = historyStart_ + static_cast<int64_t>(historyLength_);
        const float *left = history_[0].data(), *right = history_[channels_ - 1].data();
        Position at = position_;
        size_t written = 0;
        while (written < capacity && at.frame - reach_ + 1 + static_cast<int64_t>(windowTaps_) <= available) {
            const size_t first = static_cast<size_t>(at.frame - reach_ + 1 - historyStart_);
            const BatchInput batch{batchRows(at), {left + first, right + first}};
            const size_t count = std::min(kBatchFrames, capacity - written);
            if (count == kBatchFrames) {
                batchFilter_(batch, windowTaps_, out + written * channels_);
            } else {
                float whole[kBatchFrames * 2];
                batchFilter_(batch, windowTaps_, whole);
                std::memcpy(out + written * channels_, whole, count * channels_ * sizeof(float));
            }
            for (size_t k = 0; k < count; ++k) at = advanced(at);
            written += count;
        }
        position_ = at;
        dropUsedHistory();
        return written;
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
    BatchFilter batchFilter_;
    double halfWidth_ = 0;
    double cutoff_ = 0;  // cycles per input frame
    int reach_ = 0;
    size_t windowTaps_ = 0;     // a batch's window, padded to whole blocks
    size_t rowTaps_ = 0;        // a row of table_
    unsigned exactPhases_ = 0;  // 0: interpolated rows
    // Output frames step by wholeStep_ + phaseStep_ / period_ input frames.
    unsigned period_ = 1, wholeStep_ = 1, phaseStep_ = 0;
    AlignedFloats batches_;          // ready-made batches, or empty
    AlignedFloats table_;            // single rows, when there are no batches
    AlignedFloats rows_;             // the batch being made from them
    std::vector<float> history_[2];  // one per channel, historyLength_ frames of it used
    size_t historyLength_ = 0;
    int64_t historyStart_ = 0;    // stream frame of history_[c][0]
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

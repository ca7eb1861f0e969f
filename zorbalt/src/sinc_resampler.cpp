// A self-contained windowed-sinc resampler: a Kaiser-windowed low-pass
// kernel tabulated at many fractional offsets, interpolated linearly between
// them, so any pair of rates is served by one table.
#include "resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace zorbalt {
namespace {

constexpr int kPhases = static_cast<int>(FilterDesign::phases);
constexpr double kPi = 3.14159265358979323846;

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
        : channels_(channels), inRate_(inRate), outRate_(outRate) {
        double downRatio = std::min(1.0, static_cast<double>(outRate) / inRate);
        // As long as libswresample's filter of the same design, in input frames.
        halfWidth_ = FilterDesign::taps / 2.0 / (downRatio * FilterDesign::cutoff);
        reach_ = static_cast<int>(std::ceil(halfWidth_));
        exactPhases_ = exactPhaseCount(inRate, outRate);
        phaseStep_ = greatestCommonDivisor(inRate, outRate);
        buildTable(0.5 * FilterDesign::cutoff * downRatio);
        reset();
    }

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
    // input frame (n - reach + 1 + j).
    void buildTable(double cutoff) {
        width_ = static_cast<size_t>(2 * reach_);
        const int rows = exactPhases_ != 0 ? static_cast<int>(exactPhases_) : kPhases + 1;
        const double step = exactPhases_ != 0 ? 1.0 / exactPhases_ : 1.0 / kPhases;
        table_.resize(static_cast<size_t>(rows) * width_);
        for (int p = 0; p < rows; ++p) {
            for (size_t j = 0; j < width_; ++j) {
                double offset = static_cast<double>(j) - (reach_ - 1) - p * step;
                table_[p * width_ + j] = static_cast<float>(kernel(offset, cutoff));
            }
        }
        row_.resize(width_);
    }

    void reset() {
        // The stream starts at frame 0 with silence before it.
        history_.assign(static_cast<size_t>(reach_) * channels_, 0.0f);
        historyStart_ = -static_cast<int64_t>(reach_);
        nextOutput_ = 0;
    }

    size_t produce(float *out, size_t capacity) {
        int64_t available = historyStart_ + static_cast<int64_t>(history_.size() / channels_);
        size_t written = 0;
        while (written < capacity) {
            uint64_t position = nextOutput_ * inRate_;
            int64_t frame = static_cast<int64_t>(position / outRate_);
            if (frame + reach_ >= available) break;
            const float *row = rowFor(position % outRate_);
            const float *first = &history_[static_cast<size_t>(frame - reach_ + 1 - historyStart_) * channels_];
            if (channels_ == 2)
                filterStereo(row, first, out + written * 2);
            else
                filterEach(row, first, out + written * channels_);
            ++written;
            ++nextOutput_;
        }
        dropUsedHistory();
        return written;
    }

    // Four partial sums per channel keep the multiply-adds independent.
    void filterStereo(const float *row, const float *first, float *out) const {
        float left[4] = {0, 0, 0, 0}, right[4] = {0, 0, 0, 0};
        size_t j = 0;
        for (; j + 4 <= width_; j += 4) {
            for (size_t k = 0; k < 4; ++k) {
                left[k] += row[j + k] * first[2 * (j + k)];
                right[k] += row[j + k] * first[2 * (j + k) + 1];
            }
        }
        for (; j < width_; ++j) {
            left[0] += row[j] * first[2 * j];
            right[0] += row[j] * first[2 * j + 1];
        }
        out[0] = (left[0] + left[1]) + (left[2] + left[3]);
        out[1] = (right[0] + right[1]) + (right[2] + right[3]);
    }

    void filterEach(const float *row, const float *first, float *out) const {
        for (unsigned c = 0; c < channels_; ++c) {
            float sum[4] = {0, 0, 0, 0};
            size_t j = 0;
            for (; j + 4 <= width_; j += 4)
                for (size_t k = 0; k < 4; ++k) sum[k] += row[j + k] * first[(j + k) * channels_ + c];
            for (; j < width_; ++j) sum[0] += row[j] * first[j * channels_ + c];
            out[c] = (sum[0] + sum[1]) + (sum[2] + sum[3]);
        }
    }

    // The taps for a position `numerator` / outRate past an input frame.
    const float *rowFor(uint64_t numerator) {
        if (exactPhases_ != 0) return &table_[static_cast<size_t>(numerator / phaseStep_) * width_];
        double scaled = static_cast<double>(numerator) / outRate_ * kPhases;
        int phase = static_cast<int>(scaled);
        float weight = static_cast<float>(scaled - phase);
        const float *a = &table_[phase * width_];
        const float *b = a + width_;
        for (size_t j = 0; j < width_; ++j) row_[j] = a[j] + weight * (b[j] - a[j]);
        return row_.data();
    }

    void dropUsedHistory() {
        int64_t frame = static_cast<int64_t>(nextOutput_ * inRate_ / outRate_);
        int64_t keepFrom = frame - reach_ + 1;
        if (keepFrom <= historyStart_) return;
        size_t drop = std::min(static_cast<size_t>(keepFrom - historyStart_) * channels_, history_.size());
        history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(drop));
        historyStart_ += static_cast<int64_t>(drop / channels_);
    }

    unsigned channels_;
    uint64_t inRate_, outRate_;
    double halfWidth_ = 0;
    int reach_ = 0;
    size_t width_ = 0;
    unsigned exactPhases_ = 0;  // 0: interpolated rows
    unsigned phaseStep_ = 1;
    std::vector<float> table_, row_, history_;
    int64_t historyStart_ = 0;  // stream frame of history_[0]
    uint64_t nextOutput_ = 0;
};

}  // namespace

std::unique_ptr<Resampler> makeSincResampler(unsigned channels, unsigned inRate, unsigned outRate) {
    if (channels == 0 || inRate == 0 || outRate == 0) return nullptr;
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

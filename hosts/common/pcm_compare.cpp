#include "hostcommon/pcm_compare.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <utility>

namespace hostcommon {

namespace {

long frames(const StereoPcm &pcm) { return static_cast<long>(pcm.size() / 2); }

double mono(const std::int16_t *pcm, long frame) {
    return static_cast<double>(pcm[2 * frame]) + static_cast<double>(pcm[2 * frame + 1]);
}

// The frame range [first, last) of the reference that has a partner at lag.
void overlap(const StereoPcm &reference, const StereoPcm &test, long lag, long &first, long &last) {
    first = lag < 0 ? -lag : 0;
    last = frames(reference);
    if (last + lag > frames(test)) last = frames(test) - lag;
    if (last < first) last = first;
}

// A stretch of the test: its frames [first, first + frames).
struct TestStretch {
    const std::int16_t *samples;
    long first;
    long frames;
};

// In-place iterative radix-2 FFT; size a power of two. inverse: unscaled.
void fft(std::vector<std::complex<double>> &data, bool inverse) {
    const std::size_t n = data.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(data[i], data[j]);
    }
    for (std::size_t length = 2; length <= n; length <<= 1) {
        const double angle = 2 * M_PI / static_cast<double>(length) * (inverse ? 1 : -1);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += length) {
            std::complex<double> w(1);
            for (std::size_t k = 0; k < length / 2; ++k, w *= step) {
                std::complex<double> even = data[i + k], odd = data[i + k + length / 2] * w;
                data[i + k] = even + odd;
                data[i + k + length / 2] = even - odd;
            }
        }
    }
}

// The reference's part that the lag search correlates: the frames of its
// lag window, interleaved.
struct ReferenceWindow {
    const std::int16_t *samples;
    LagWindow place;
};

// The score of one lag, computed directly: the correlation of the window
// normalised by the test window's energy, so that a louder stretch of tonal
// music does not outscore the true alignment.
double exactScore(const ReferenceWindow &reference, const TestStretch &test, long lag) {
    double product = 0, energy = 0;
    const long start = reference.place.start;
    for (long i = start; i < start + reference.place.frames; ++i) {
        double y = mono(test.samples, i + lag - test.first);
        product += mono(reference.samples, i - start) * y;
        energy += y * y;
    }
    return energy > 0 ? product / std::sqrt(energy) : 0;
}

long findLagAgainstWindow(const ReferenceWindow &reference, const TestStretch &test, long maxLag);

}  // namespace

LagWindow lagWindow(long referenceFrames) {
    LagWindow w;
    w.frames = referenceFrames < 32768 ? referenceFrames / 2 : 16384;
    w.start = (referenceFrames - w.frames) / 2;
    return w;
}

long findLag(const StereoPcm &reference, const StereoPcm &test, long maxLag) {
    return findLagInStretch(reference, test.data(), 0, frames(test), maxLag);
}

long findLagInStretch(const StereoPcm &reference, const std::int16_t *stretch, long stretchFirst, long stretchFrames,
                      long maxLag) {
    const LagWindow w = lagWindow(frames(reference));
    return findLagAgainstWindow({reference.data() + 2 * w.start, w}, {stretch, stretchFirst, stretchFrames}, maxLag);
}

namespace {

long findLagAgainstWindow(const ReferenceWindow &reference, const TestStretch &test, long maxLag) {
    const long window = reference.place.frames, start = reference.place.start;
    const long stretchFirst = test.first, stretchFrames = test.frames;
    const std::int16_t *stretch = test.samples;
    if (window <= 0 || maxLag < 0) return 0;
    // Lags for which the stretch holds the whole shifted window.
    const long lowest = std::max(-maxLag, stretchFirst - start);
    const long highest = std::min(maxLag, stretchFirst + stretchFrames - window - start);
    if (lowest > highest) return 0;

    // All correlations at once: window a against the test stretch b that
    // every lag in range touches, through one FFT size that fits b.
    const long first = start + lowest, length = highest - lowest + window;
    std::size_t size = 1;
    while (size < static_cast<std::size_t>(length)) size <<= 1;
    std::vector<std::complex<double>> a(size), b(size);
    for (long i = 0; i < window; ++i) a[i] = mono(reference.samples, i);
    for (long i = 0; i < length; ++i) b[i] = mono(stretch, first + i - stretchFirst);
    std::vector<double> energyBefore(static_cast<std::size_t>(length) + 1, 0.0);
    for (long i = 0; i < length; ++i) energyBefore[i + 1] = energyBefore[i] + std::norm(b[i]);
    fft(a, false);
    fft(b, false);
    for (std::size_t i = 0; i < size; ++i) b[i] *= std::conj(a[i]);
    fft(b, true);

    // Periodic audio scores alike at every multiple of its period (within
    // a few parts in 10^7 of each other here, against parts in 10^3 for a
    // shift of one frame), and the FFT's rounding can reorder such near
    // equals. So the leaders are scored again exactly, and of those that tie
    // within kTie the smallest shift wins.
    constexpr double kCandidate = 1e-4, kTie = 1e-5;
    constexpr std::size_t kMaxCandidates = 512;
    std::vector<std::pair<double, long>> ranked;
    for (long lag = lowest; lag <= highest; ++lag) {
        const long d = lag - lowest;
        const double energy = energyBefore[d + window] - energyBefore[d];
        const double product = b[d].real() / static_cast<double>(size);
        ranked.emplace_back(energy > 0 ? product / std::sqrt(energy) : 0, lag);
    }
    const auto byScore = [](const auto &x, const auto &y) { return x.first > y.first; };
    std::sort(ranked.begin(), ranked.end(), byScore);
    const double leader = ranked[0].first;
    std::vector<std::pair<double, long>> exact;
    for (const auto &[score, lag] : ranked) {
        if (exact.size() >= kMaxCandidates || (exact.size() >= 8 && score < leader - kCandidate * std::fabs(leader)))
            break;
        exact.emplace_back(exactScore(reference, test, lag), lag);
    }
    // No shift at all always competes (silence scores alike everywhere).
    if (lowest <= 0 && highest >= 0 &&
        std::none_of(exact.begin(), exact.end(), [](const auto &e) { return e.second == 0; }))
        exact.emplace_back(exactScore(reference, test, 0), 0);
    const auto top = std::min_element(exact.begin(), exact.end(), byScore);  // byScore puts the highest first
    const double bestScore = top->first;
    long best = top->second;
    for (const auto &[score, lag] : exact) {
        if (score >= bestScore - kTie * std::fabs(bestScore) && std::labs(lag) < std::labs(best)) best = lag;
    }
    return best;
}

}  // namespace

double snrDb(const StereoPcm &reference, const StereoPcm &test, long lag) {
    long first, last;
    overlap(reference, test, lag, first, last);
    double signal = 0, noise = 0;
    for (long i = 2 * first; i < 2 * last; ++i) {
        double x = reference[i], e = x - static_cast<double>(test[i + 2 * lag]);
        signal += x * x;
        noise += e * e;
    }
    if (noise == 0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(signal / noise);
}

std::size_t differingFrames(const StereoPcm &reference, const StereoPcm &test, long lag) {
    long first, last;
    overlap(reference, test, lag, first, last);
    std::size_t count = 0;
    for (long i = first; i < last; ++i) {
        if (reference[2 * i] != test[2 * (i + lag)] || reference[2 * i + 1] != test[2 * (i + lag) + 1]) ++count;
    }
    return count;
}

StreamedComparison::StreamedComparison(const StereoPcm &reference, long maxLag)
    : StreamedComparison(std::make_shared<PcmInMemory>(reference), maxLag) {}

StreamedComparison::StreamedComparison(const PcmSource &reference, long maxLag)
    : StreamedComparison(std::shared_ptr<const PcmSource>(&reference, [](const PcmSource *) {}), maxLag) {}

StreamedComparison::StreamedComparison(std::shared_ptr<const PcmSource> reference, long maxLag)
    : reference_(std::move(reference)),
      referenceFrames_(static_cast<long>(reference_->frames())),
      maxLag_(maxLag < 0 ? 0 : maxLag),
      window_(lagWindow(referenceFrames_)) {
    windowSamples_.resize(2 * static_cast<std::size_t>(window_.frames));
    if (!reference_->read(static_cast<std::uint64_t>(window_.start), static_cast<std::size_t>(window_.frames),
                          windowSamples_.data()))
        referenceFailed_ = true;
    stretchFirst_ = std::max(0L, window_.start - maxLag_);
    stretchEnd_ = window_.start + window_.frames + maxLag_;
}

void StreamedComparison::feed(const std::int16_t *samples, std::size_t frameCount) {
    const long at = static_cast<long>(played_), count = static_cast<long>(frameCount);
    // The stretch the lag search needs is kept; the rest is only measured.
    const long keepFrom = std::max(at, stretchFirst_), keepTo = std::min(at + count, stretchEnd_);
    if (keepFrom < keepTo) stretch_.insert(stretch_.end(), samples + 2 * (keepFrom - at), samples + 2 * (keepTo - at));
    // The reference frames these meet, read as the test goes.
    const long overlapTo = std::min(at + count, referenceFrames_);
    if (overlapTo > at && !referenceFailed_) {
        referencePiece_.resize(2 * static_cast<std::size_t>(overlapTo - at));
        if (!reference_->read(static_cast<std::uint64_t>(at), static_cast<std::size_t>(overlapTo - at),
                              referencePiece_.data())) {
            referenceFailed_ = true;
        } else {
            // Exact integer sums, which the compiler can vectorize (a sum of
            // doubles must keep its order): a square of a 16-bit difference
            // fits 33 bits, so 2^30 samples of them fit 64.
            std::uint64_t signal = 0, noise = 0;
            for (long i = 0; i < 2 * (overlapTo - at); ++i) {
                const std::int64_t x = referencePiece_[i], e = x - samples[i];
                signal += static_cast<std::uint64_t>(x * x);
                noise += static_cast<std::uint64_t>(e * e);
            }
            signal_ += signal;
            noise_ += noise;
        }
    }
    played_ += frameCount;
}

long StreamedComparison::lag() const {
    if (stretch_.empty() || referenceFailed_) return 0;
    return findLagAgainstWindow({windowSamples_.data(), window_},
                                {stretch_.data(), stretchFirst_, static_cast<long>(stretch_.size() / 2)}, maxLag_);
}

double StreamedComparison::windowSnrDb(long lag) const {
    const long kept = static_cast<long>(stretch_.size() / 2);
    double signal = 0, noise = 0;
    for (long i = window_.start; i < window_.start + window_.frames; ++i) {
        const long at = i + lag - stretchFirst_;
        for (int c = 0; c < 2; ++c) {
            const double x = windowSamples_[2 * (i - window_.start) + c];
            const double y = at >= 0 && at < kept ? stretch_[2 * at + c] : 0;
            signal += x * x;
            noise += (x - y) * (x - y);
        }
    }
    if (noise == 0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(signal / noise);
}

double StreamedComparison::snrDb() const {
    if (noise_ == 0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(static_cast<double>(signal_) / static_cast<double>(noise_));
}

}  // namespace hostcommon

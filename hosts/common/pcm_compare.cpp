#include "hostcommon/pcm_compare.h"

#include <cmath>
#include <limits>

namespace hostcommon {

namespace {

long frames(const StereoPcm &pcm) { return static_cast<long>(pcm.size() / 2); }

double mono(const StereoPcm &pcm, long frame) {
    return static_cast<double>(pcm[2 * frame]) + static_cast<double>(pcm[2 * frame + 1]);
}

// The frame range [first, last) of the reference that has a partner at lag.
void overlap(const StereoPcm &reference, const StereoPcm &test, long lag, long &first, long &last) {
    first = lag < 0 ? -lag : 0;
    last = frames(reference);
    if (last + lag > frames(test)) last = frames(test) - lag;
    if (last < first) last = first;
}

}  // namespace

long findLag(const StereoPcm &reference, const StereoPcm &test, long maxLag) {
    const long n = frames(reference);
    const long window = n < 32768 ? n / 2 : 16384;
    const long start = (n - window) / 2;
    long best = 0;
    double bestScore = -std::numeric_limits<double>::infinity();
    for (long lag = -maxLag; lag <= maxLag; ++lag) {
        if (start + lag < 0 || start + lag + window > frames(test)) continue;
        // Normalised by the test window's energy, so that a louder stretch
        // of tonal music does not outscore the true alignment.
        double product = 0, energy = 0;
        for (long i = start; i < start + window; ++i) {
            double y = mono(test, i + lag);
            product += mono(reference, i) * y;
            energy += y * y;
        }
        double score = energy > 0 ? product / std::sqrt(energy) : 0;
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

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

}  // namespace hostcommon

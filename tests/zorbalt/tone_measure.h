// Measures of converted tones shared by the converter's tests on both
// builds (gtest on Linux, the plain Windows test under Wine): the error
// against the ideal sine, the level of everything, and the level of one
// component, all on interleaved 16-bit stereo.
#ifndef TESTS_ZORBALT_TONE_MEASURE_H
#define TESTS_ZORBALT_TONE_MEASURE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tonemeasure {

constexpr double kPi = 3.14159265358979323846;

// Signal-to-error ratio of one channel of stereo output against the ideal
// sine at the output rate, away from the stream's two ends.
inline double sineSnrDb(const std::vector<int16_t> &stereo, unsigned channel, double frequency, double amplitude,
                        unsigned rate) {
    const size_t frames = stereo.size() / 2;
    const size_t margin = rate / 50;
    double signal = 0, error = 0;
    for (size_t m = margin; m + margin < frames; ++m) {
        double ideal = amplitude * 32767 * std::sin(2 * kPi * frequency * m / rate);
        double diff = stereo[2 * m + channel] - ideal;
        signal += ideal * ideal;
        error += diff * diff;
    }
    return 10 * std::log10(signal / std::max(error, 1e-9));
}

// Level of everything in one channel relative to a full-scale sine, in dB.
inline double levelDb(const std::vector<int16_t> &stereo, unsigned channel, size_t margin) {
    double energy = 0;
    size_t count = 0;
    for (size_t m = margin; m + margin < stereo.size() / 2; ++m, ++count)
        energy += double(stereo[2 * m + channel]) * stereo[2 * m + channel];
    double fullScale = 32767.0 * 32767.0 / 2;
    return 10 * std::log10(std::max(energy / count, 1e-12) / fullScale);
}

// Amplitude of the component at `frequency` in one channel, relative to a
// full-scale sine, in dB: a Blackman-Harris windowed transform of 32768
// frames from a quarter of a second in, so that components 90 dB apart and a
// few hundred hertz from each other are told apart.
inline double componentDb(const std::vector<int16_t> &stereo, unsigned channel, double frequency, unsigned rate) {
    const size_t length = 32768, start = rate / 4;
    double re = 0, im = 0, weights = 0;
    for (size_t i = 0; i < length && start + i < stereo.size() / 2; ++i) {
        double a = 2 * kPi * i / (length - 1);
        double w = 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a);
        double x = stereo[2 * (start + i) + channel] / 32767.0;
        re += w * x * std::cos(2 * kPi * frequency * i / rate);
        im += w * x * std::sin(2 * kPi * frequency * i / rate);
        weights += w;
    }
    return 20 * std::log10(std::max(2 * std::sqrt(re * re + im * im) / weights, 1e-12));
}

}  // namespace tonemeasure

#endif

/*
 * Synthesises a repeatable stereo signal one frame at a time from three fading voices, a steady
 * bass and noise.
 */
#include "testsupport/music.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace testsupport {

std::vector<short> makeMusic(double seconds) {
    constexpr int kRate = 44100;
    const std::size_t frames = static_cast<std::size_t>(seconds * kRate);
    std::vector<short> pcm(frames * 2);
    // The fixed seed makes the noise repeat from run to run.
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 0.01);
    const double scale[] = {261.63, 293.66, 329.63, 349.23, 392.00, 440.00, 493.88, 523.25};
    const std::size_t beat = kRate / 4;
    double phase[6] = {};
    double freq[6] = {};
    for (std::size_t i = 0; i < frames; ++i) {
        // Notes change every 11025 frames; the phases carry on, so a new note causes no jump in
        // the wave.
        if (i % beat == 0) {
            std::size_t n = i / beat;
            // On beat 1 the indices are 3, 5 and 7: 349.23, 440.00 and, doubled, 1046.50 Hz.
            for (int v = 0; v < 3; ++v) freq[v] = scale[(n * 3 + v * 2 + (n / 8)) % 8] * (v == 2 ? 2 : 1);
            freq[3] = scale[(n / 4) % 8] / 4;
        }
        // Falls from 1 to about 0.05 (e^-3) within each beat.
        double env = std::exp(-3.0 * (i % beat) / beat);
        double left = 0, right = 0;
        for (int v = 0; v < 4; ++v) {
            phase[v] += 2 * M_PI * freq[v] / kRate;
            double tone = std::sin(phase[v]) + 0.3 * std::sin(2 * phase[v]) + 0.1 * std::sin(3 * phase[v]);
            double amp = v == 3 ? 0.25 : 0.15 * env;
            left += amp * tone * (v == 1 ? 0.6 : 1.0);
            right += amp * tone * (v == 0 ? 0.6 : 1.0);
        }
        left += noise(random);
        right += noise(random);
        // Clamping first keeps the scaled value within a short.
        pcm[2 * i] = static_cast<short>(std::lround(std::max(-1.0, std::min(1.0, left)) * 32767));
        pcm[2 * i + 1] = static_cast<short>(std::lround(std::max(-1.0, std::min(1.0, right)) * 32767));
    }
    return pcm;
}

}  // namespace testsupport

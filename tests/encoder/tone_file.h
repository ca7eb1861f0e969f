// Audio files of a steady sine in every channel, in any format libsndfile
// writes, for the encoder host's input.
#ifndef TESTS_ENCODER_TONE_FILE_H
#define TESTS_ENCODER_TONE_FILE_H

#include <sndfile.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace testing_encoder {

// False when the file cannot be made.
inline bool writeToneFile(const std::string &path, int format, int rate, int channels, double seconds, double frequency,
                          double level) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) return false;
    const long frames = std::lround(seconds * rate);
    std::vector<double> samples(static_cast<std::size_t>(frames) * channels);
    for (long i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[i * channels + c] = level * std::sin(2 * M_PI * frequency * i / rate);
    sf_writef_double(f, samples.data(), frames);
    sf_close(f);
    return true;
}

}  // namespace testing_encoder

#endif

// zorbalt.dll under Wine: the Windows build's own filter, called through
// the exported class as the player plug-in calls it, holds the quality its
// README states: images of a raised rate and aliases of a lowered one more
// than 90 dB down at both edges of the stop band, tones kept clean.
#include "check.h"
#include "tone_measure.h"
#include "zorbalt/SampleRateConverter2.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using tonemeasure::componentDb;
using tonemeasure::kPi;
using tonemeasure::levelDb;
using tonemeasure::sineSnrDb;

// Two seconds of a 0.9 full-scale 16-bit sine through a fresh converter to
// 44.1 kHz stereo, in the plug-in's 32768-byte chunks, with its tail.
std::vector<int16_t> convertTone(unsigned rate, unsigned channels, double frequency) {
    CSampleRateConverter2 converter;
    void *input = nullptr, *output = nullptr;
    if (converter.Init(16, channels, rate, 32768, 16, 2, 44100, &input, &output) == 0) return {};
    const unsigned chunkFrames = 32768 / (2 * channels);
    std::vector<int16_t> out;
    auto keep = [&](unsigned frames) {
        const int16_t *block = static_cast<const int16_t *>(output);
        out.insert(out.end(), block, block + 2 * frames);
    };
    for (unsigned done = 0; done < 2 * rate; done += chunkFrames) {
        auto *samples = static_cast<int16_t *>(input);
        for (unsigned i = 0; i < chunkFrames; ++i) {
            auto value =
                static_cast<int16_t>(std::lround(0.9 * 32767 * std::sin(2 * kPi * frequency * (done + i) / rate)));
            for (unsigned c = 0; c < channels; ++c) samples[i * channels + c] = value;
        }
        keep(converter.Resample(chunkFrames));
    }
    keep(converter.Flush());
    return out;
}

}  // namespace

// Each tone puts its nearest image at one edge of the stop band (1.025 of
// the source's Nyquist frequency up to the target's).
CHECK_CASE(images_of_a_raised_rate_are_90_db_down) {
    struct Tone {
        unsigned rate, channels;
        double frequency;
    };
    const Tone tones[] = {{22050, 1, 10750}, {22050, 2, 100}, {8000, 1, 3900}, {32000, 2, 15600}};
    for (const Tone &tone : tones) {
        std::vector<int16_t> out = convertTone(tone.rate, tone.channels, tone.frequency);
        REQUIRE(out.size() > 2 * 44100);
        for (unsigned k = 1; k * tone.rate - tone.frequency < 22050; ++k) {
            for (double image : {k * tone.rate - tone.frequency, k * tone.rate + tone.frequency}) {
                if (image >= 22050) continue;
                double relative = componentDb(out, 0, image, 44100) - 20 * std::log10(0.9);
                std::printf("  %u Hz, tone %.0f: image at %.0f Hz %.1f dB\n", tone.rate, tone.frequency, image,
                            relative);
                CHECK(relative <= -90.0);
            }
        }
    }
}

// Lowering 48 kHz to 44.1 kHz: tones at both edges of the stop band (22.6
// and 23.95 kHz) are gone, a tone in the pass band comes out clean.
CHECK_CASE(lowering_48_khz_removes_the_stop_band_and_keeps_the_pass_band) {
    for (double frequency : {22600.0, 23950.0}) {
        std::vector<int16_t> out = convertTone(48000, 2, frequency);
        REQUIRE(out.size() > 2 * 44100);
        double level = levelDb(out, 0, 2000);
        std::printf("  48 kHz, tone %.0f: %.1f dB left\n", frequency, level);
        CHECK(level <= -90.0);
    }
    for (double frequency : {1000.0, 19000.0}) {
        std::vector<int16_t> out = convertTone(48000, 2, frequency);
        REQUIRE(out.size() > 2 * 44100);
        double snr = sineSnrDb(out, 1, frequency, 0.9, 44100);
        std::printf("  48 kHz, tone %.0f: SNR %.1f dB\n", frequency, snr);
        CHECK(snr >= 90.0);
    }
}

int main(int argc, char **argv) { return check::runAll(argc, argv); }

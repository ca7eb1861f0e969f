// The encoder host's input: files of any rate, width and channel count come
// out as 44.1 kHz 16-bit stereo, nothing lost at either end.
#include "audio_source.h"
#include "tone_file.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

// Removes the file at the end of the scope, also when a failed ASSERT leaves the test early.
struct Written {
    std::string path;
    ~Written() { ::unlink(path.c_str()); }
};

// Reads in requests of the given size until the source reports its end with 0. A negative result
// fails the test and ends the loop as well.
std::vector<int16_t> readAll(encodehost::AudioSource &source, std::size_t block) {
    std::vector<int16_t> all;
    std::vector<std::uint8_t> buffer(block);
    for (;;) {
        long got = source.read(buffer.data(), buffer.size());
        EXPECT_GE(got, 0);
        if (got <= 0) break;
        // Four bytes are one frame of two 16-bit samples; a read must not split a frame, even when
        // only four bytes are asked for.
        EXPECT_EQ(got % 4, 0);
        std::size_t at = all.size();
        all.resize(at + static_cast<std::size_t>(got) / 2);
        std::memcpy(&all[at], buffer.data(), static_cast<std::size_t>(got));
    }
    return all;
}

TEST(AudioSourceTest, EveryInputBecomesCdAudio) {
    struct Case {
        const char *what;
        const char *suffix;
        int format, rate, channels;
        bool converted;
    };
    // Only a file that already is 16-bit stereo at 44.1 kHz passes unconverted; a different width,
    // rate or channel count alone is enough to need the conversion.
    const Case cases[] = {
        {"16-bit stereo WAV at 44.1 kHz", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, false},
        {"24-bit stereo FLAC at 44.1 kHz", ".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 44100, 2, true},
        {"mono AIFF at 22.05 kHz", ".aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 22050, 1, true},
        {"stereo float WAV at 44.1 kHz", ".wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, true},
        {"stereo double WAV at 44.1 kHz", ".wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 44100, 2, true},
        {"stereo float WAV at 48 kHz", ".wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, true},
        {"six channels at 96 kHz", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 96000, 6, true},
    };
    const double seconds = 1.5;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Written file{"/tmp/audio_source_test_" + std::to_string(::getpid()) + c.suffix};
        // A 440 Hz tone at half scale in every channel.
        ASSERT_TRUE(testing_encoder::writeToneFile(file.path, c.format, c.rate, c.channels, seconds, 440, 0.5))
            << sf_strerror(nullptr);
        std::string error;
        auto source = encodehost::AudioSource::open(file.path, error);
        ASSERT_NE(source, nullptr) << error;
        EXPECT_EQ(source->converted(), c.converted);
        EXPECT_EQ(source->sourceRate(), c.rate);
        // Large requests and single frames must give the same amount of audio, so nothing may get
        // lost between small reads. Each size opens the file anew, because reading uses a source
        // up.
        for (std::size_t block : {std::size_t(65536), std::size_t(4)}) {
            if (block == 4 && c.rate == 44100 && !c.converted) continue;
            auto reopened = encodehost::AudioSource::open(file.path, error);
            ASSERT_NE(reopened, nullptr);
            std::vector<int16_t> pcm = readAll(*reopened, block);
            const long frames = static_cast<long>(pcm.size() / 2);
            // 1.5 s are 66150 frames whatever the input rate; the two frames of tolerance leave
            // room for rounding in the rate conversion.
            EXPECT_NEAR(frames, seconds * 44100, 2) << "block " << block;
            // The tone survives: the middle of the output is near half scale.
            int16_t peak = 0;
            // Only the middle third is searched, away from the start and end of the tone, and only
            // the left channel, at the even indices.
            for (long i = frames / 3; i < 2 * frames / 3; ++i) peak = std::max<int16_t>(peak, pcm[2 * i]);
            // Half of full scale is 16384. For six channels the wide tolerance leaves the level of
            // the downmix open and asks for no more than a clearly audible tone.
            EXPECT_NEAR(peak, 16384, c.channels > 2 ? 12000 : 800);
            EXPECT_EQ(pcm[frames], pcm[frames + 1]) << "both channels carry the same tone";
            EXPECT_NEAR(static_cast<double>(reopened->expectedBytes()), frames * 4.0, 16);
        }
    }
}

// Float samples are taken at their level, full scale 1.0, and what lies
// beyond it is clipped, not wrapped: checked sample by sample against the
// tone itself.
TEST(AudioSourceTest, FloatSamplesBeyondFullScaleAreClipped) {
    const int formats[] = {SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE};
    const double level = 1.5;
    for (int format : formats) {
        SCOPED_TRACE(format == SF_FORMAT_FLOAT ? "float" : "double");
        Written file{"/tmp/audio_source_test_loud_" + std::to_string(::getpid()) + ".wav"};
        ASSERT_TRUE(testing_encoder::writeToneFile(file.path, SF_FORMAT_WAV | format, 44100, 2, 0.5, 440, level));
        std::string error;
        auto source = encodehost::AudioSource::open(file.path, error);
        ASSERT_NE(source, nullptr) << error;
        std::vector<int16_t> pcm = readAll(*source, 65536);
        // Half a second is 22050 frames of two samples each.
        ASSERT_EQ(pcm.size(), 2u * 22050);
        long wrong = 0, clipped = 0;
        for (std::size_t i = 0; i < pcm.size(); ++i) {
            // The integer division i / 2 gives both samples of a frame the same time. At its peak
            // the tone reaches 1.5 x 32768 = 49152, which must come out as 32767; wrapped to 16
            // bits it would be -16384.
            const double wanted = level * std::sin(2 * M_PI * 440 * static_cast<double>(i / 2) / 44100) * 32768;
            const double expected = std::clamp(wanted, -32768.0, 32767.0);
            wrong += std::fabs(pcm[i] - expected) > 1;
            clipped += expected == 32767.0 || expected == -32768.0;
        }
        EXPECT_EQ(wrong, 0) << "samples off the clipped tone";
        // Guards against a test that passes without clipping: a sine of level 1.5 is beyond full
        // scale for a little over half of the time, so a third is surely exceeded.
        EXPECT_GT(clipped, static_cast<long>(pcm.size() / 3));
    }
}

TEST(AudioSourceTest, UnreadableFilesAreRefusedWithAReason) {
    std::string error;
    EXPECT_EQ(encodehost::AudioSource::open("/nonexistent/file.wav", error), nullptr);
    EXPECT_FALSE(error.empty());
    // The name ends in .wav like a real one, so the refusal has to come from the content.
    Written text{"/tmp/audio_source_test_text_" + std::to_string(::getpid()) + ".wav"};
    FILE *f = std::fopen(text.path.c_str(), "w");
    std::fputs("not audio at all", f);
    std::fclose(f);
    // The first refusal left its text here, which would hide a missing reason in the second.
    error.clear();
    EXPECT_EQ(encodehost::AudioSource::open(text.path, error), nullptr);
    EXPECT_FALSE(error.empty());
}

}  // namespace

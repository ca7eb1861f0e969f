// Tests of the sample-rate converter: the quality of both resampling
// backends measured against ideal signals, stream continuity and length,
// sample formats and channels, and the exported class with sane and insane
// arguments.
#include "converter.h"
#include "resampler.h"
#include "tone_measure.h"
#include "zorbalt/SampleRateConverter2.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using tonemeasure::componentDb;
using tonemeasure::levelDb;
using tonemeasure::sineSnrDb;
using zorbalt::Converter;
using zorbalt::PcmFormat;
using zorbalt::ResamplerKind;

constexpr double kPi = 3.14159265358979323846;
// Input block size that convertAll() passes to init(). convertStream() relies on it too, so a
// converter given to it needs a block at least this large.
constexpr unsigned kChunkBytes = 32768;

// Source PCM in the converter's input layout.
std::vector<uint8_t> sinePcm(const PcmFormat &format, double frequency, double amplitude, size_t frames) {
    std::vector<uint8_t> bytes;
    bytes.reserve(frames * format.frameBytes());
    for (size_t n = 0; n < frames; ++n) {
        // The phase is zero at frame 0, as in sineSnrDb(), so converted output can be compared
        // with the ideal sine without aligning the two.
        double value = amplitude * std::sin(2 * kPi * frequency * n / format.rate);
        for (unsigned c = 0; c < format.channels; ++c) {
            if (format.bits == 8) {
                // 8-bit samples are unsigned around 128: an amplitude of 0.9 spans 128 - 114 = 14
                // to 128 + 114 = 242.
                bytes.push_back(static_cast<uint8_t>(std::lround(value * 127) + 128));
            } else {
                auto sample = static_cast<int16_t>(std::lround(value * 32767));
                // Low byte first: a sample of -2 (0xFFFE) is stored as FE FF.
                bytes.push_back(static_cast<uint8_t>(sample & 0xFF));
                bytes.push_back(static_cast<uint8_t>((sample >> 8) & 0xFF));
            }
        }
    }
    return bytes;
}

// Runs a whole stream through a converter in pieces of the given frame
// counts (repeated), then flushes it.
std::vector<int16_t> convertStream(Converter &converter, const PcmFormat &source, const std::vector<uint8_t> &pcm,
                                   const std::vector<size_t> &pieces = {kChunkBytes}) {
    const unsigned frameBytes = source.frameBytes();
    const size_t total = pcm.size() / frameBytes;
    std::vector<int16_t> out;
    size_t done = 0;
    for (size_t i = 0; done < total; ++i) {
        // The piece sizes are used in turn, starting over after the last one, and the final piece
        // is cut to what is left. An entry of 0 alone would never advance.
        size_t frames = std::min(pieces[i % pieces.size()], total - done);
        // Pieces are counted in frames but the block in bytes: 16-bit stereo allows 32768 / 4 =
        // 8192 frames. The default piece is larger than that on purpose of this cut, so it means
        // full blocks.
        frames = std::min<size_t>(frames, kChunkBytes / frameBytes);
        std::memcpy(converter.input(), pcm.data() + done * frameBytes, frames * frameBytes);
        unsigned produced = converter.resample(static_cast<unsigned>(frames));
        // The result is copied out before the next call can write to the block again. Counts are
        // stereo frames, hence two samples for each.
        auto *block = static_cast<int16_t *>(converter.output());
        out.insert(out.end(), block, block + produced * 2);
        done += frames;
    }
    // The filter still holds the end of the stream; without the flush the output would be short.
    // An empty stream skips the loop and gets only this call.
    unsigned tail = converter.flush();
    auto *block = static_cast<int16_t *>(converter.output());
    out.insert(out.end(), block, block + tail * 2);
    return out;
}

// Converts with a new converter each time, so the result depends on nothing converted before.
// Other tests use it as the reference for a reused converter.
std::vector<int16_t> convertAll(ResamplerKind kind, const PcmFormat &source, const std::vector<uint8_t> &pcm,
                                const std::vector<size_t> &pieces = {kChunkBytes}) {
    Converter converter;
    EXPECT_TRUE(converter.init(source, PcmFormat{16, 2, 44100}, kChunkBytes, kind));
    return convertStream(converter, source, pcm, pieces);
}

// Each TEST_P below runs once for each resampler listed in the instantiation further down.
class Backend : public ::testing::TestWithParam<ResamplerKind> {};

struct ToneCase {
    unsigned rate;
    unsigned channels;
    double frequency;
};

// The comparison uses the absolute frame number, so a leftover filter delay would fail it just as
// noise would. At an amplitude of 0.9, 90 dB allows an rms error of about 0.66 of a 16-bit step.
TEST_P(Backend, SineComesOutCleanAtEveryCommonRate) {
    const ToneCase cases[] = {
        {22050, 2, 1000},  {22050, 1, 9000},  {48000, 2, 1000}, {48000, 2, 15000}, {8000, 1, 1000},
        {8000, 2, 3000},   {32000, 2, 12000}, {96000, 2, 5000}, {11111, 2, 3000},  // a rate whose filter positions never repeat
        {48000, 2, 19000},                                                         // near the top of the pass band
    };
    for (const ToneCase &tone : cases) {
        SCOPED_TRACE(testing::Message() << tone.rate << " Hz, " << tone.channels << " ch, " << tone.frequency << " Hz");
        PcmFormat source{16, tone.channels, tone.rate};
        auto out = convertAll(GetParam(), source, sinePcm(source, tone.frequency, 0.9, tone.rate), {4096});
        EXPECT_GE(sineSnrDb(out, 0, tone.frequency, 0.9, 44100), 90.0);
        EXPECT_GE(sineSnrDb(out, 1, tone.frequency, 0.9, 44100), 90.0);
    }
}

// The tone is the whole input, so whatever level remains is leakage. The measure skips 2000 frames
// at each end, where the abrupt start and stop of the tone spread energy over all frequencies.
TEST_P(Backend, ToneAboveTheTargetNyquistFrequencyIsRemoved) {
    // 23 kHz cannot exist at 44.1 kHz; what passes would alias to 21.1 kHz.
    // The stop band runs from 1.025 of the target's Nyquist frequency
    // (22.6 kHz) to the source's: both of its edges are here.
    const ToneCase cases[] = {{48000, 2, 23000}, {96000, 2, 30000}, {48000, 1, 23800}, {96000, 1, 24100},
                              {48000, 2, 22600}, {48000, 1, 23950}, {96000, 1, 22600}, {96000, 2, 47900},
                              {88200, 1, 22600}, {192000, 2, 95000}};
    for (const ToneCase &tone : cases) {
        SCOPED_TRACE(testing::Message() << tone.rate << " Hz source, tone " << tone.frequency);
        PcmFormat source{16, tone.channels, tone.rate};
        auto out = convertAll(GetParam(), source, sinePcm(source, tone.frequency, 0.9, tone.rate));
        EXPECT_LE(levelDb(out, 0, 2000), -90.0);
    }
}

TEST_P(Backend, ImagesOfARaisedRateAreGoneFromTheStopBand) {
    // Raising the rate leaves images of a tone f at k x source rate +- f;
    // the filter's stop band starts at 1.025 of the source's Nyquist
    // frequency. Each case puts the nearest image at one edge of the stop
    // band: just above its start, or near the target's Nyquist frequency.
    const ToneCase cases[] = {
        {22050, 1, 10750},  // image at 11300 Hz
        {22050, 1, 100},    // image at 21950 Hz
        {8000, 1, 3900},    // image at 4100 Hz, and more up to 20100 Hz
        {32000, 2, 15600},  // image at 16400 Hz
        {11025, 1, 5370},   // image at 5655 Hz
    };
    for (const ToneCase &tone : cases) {
        PcmFormat source{16, tone.channels, tone.rate};
        auto out = convertAll(GetParam(), source, sinePcm(source, tone.frequency, 0.9, tone.rate));
        const double toneDb = 20 * std::log10(0.9);
        // Walks the images below 22050 Hz. For 3900 Hz at a rate of 8000, k = 1 gives 4100 and
        // 11900, k = 2 gives 12100 and 19900, and k = 3 gives 20100; k = 4 starts at 28100 and
        // ends the loop.
        for (unsigned k = 1; k * tone.rate - tone.frequency < 22050; ++k) {
            for (double image : {k * tone.rate - tone.frequency, k * tone.rate + tone.frequency}) {
                // The lower image of a pair can fit below the target's Nyquist frequency while the
                // upper does not, as with 20100 and 27900.
                if (image >= 22050) continue;
                SCOPED_TRACE(testing::Message()
                             << tone.rate << " Hz source, tone " << tone.frequency << ", image " << image);
                // Taking off the tone's own level, about -0.9 dB, makes the limit relative to the
                // tone rather than to full scale.
                EXPECT_LE(componentDb(out, 0, image, 44100) - toneDb, -90.0);
            }
        }
    }
}

TEST_P(Backend, ImagesOfAnUpsampledToneStayBelowAudibility) {
    // A 9 kHz tone at 22050 Hz has its first image at 13050 Hz; the error
    // against the ideal tone holds any image.
    PcmFormat source{16, 2, 22050};
    auto out = convertAll(GetParam(), source, sinePcm(source, 9000, 0.9, 22050));
    EXPECT_GE(sineSnrDb(out, 0, 9000, 0.9, 44100), 90.0);
}

TEST_P(Backend, PassBandIsFlatToNineTenthsOfTheLowerNyquistFrequency) {
    // 19.8 kHz of a 48 kHz source, 9.9 kHz of a 22050 Hz one, 3.6 kHz at 8 kHz.
    for (unsigned rate : {48000u, 22050u, 8000u}) {
        // The lower of the two rates sets the pass band: 48000 gives 0.9 * 44100 / 2 = 19845 Hz,
        // while 8000 gives 3600 Hz.
        double frequency = 0.9 * std::min(rate, 44100u) / 2;
        SCOPED_TRACE(testing::Message() << rate << " Hz source, tone " << frequency);
        PcmFormat source{16, 1, rate};
        auto out = convertAll(GetParam(), source, sinePcm(source, frequency, 0.5, rate));
        // Subtracting the input's level of about -6 dB leaves the gain of the filter alone. The
        // tolerance of 0.2 dB is about 2.3 percent in amplitude.
        double gain = levelDb(out, 0, 2000) - 20 * std::log10(0.5);
        EXPECT_NEAR(gain, 0.0, 0.2);
    }
}

TEST_P(Backend, PiecesOfAnySizeGiveTheSameStreamAsOneCall) {
    PcmFormat source{16, 2, 48000};
    auto pcm = sinePcm(source, 997, 0.7, 30000);
    // The reference is fed full blocks: 30000 frames go in as three pieces of 8192 and one of
    // 5424.
    auto whole = convertAll(GetParam(), source, pcm, {8192});
    const std::vector<std::vector<size_t>> splits = {{1}, {7, 1000, 3}, {4095, 1}, {333}};
    for (const auto &pieces : splits) {
        SCOPED_TRACE(testing::Message() << "first piece " << pieces[0]);
        auto chunked = convertAll(GetParam(), source, pcm, pieces);
        // The lengths must agree exactly, and the loop below indexes both streams by the size of
        // one. Only sample values may differ, by a single step.
        ASSERT_EQ(chunked.size(), whole.size());
        int worst = 0;
        for (size_t i = 0; i < whole.size(); ++i) worst = std::max(worst, std::abs(whole[i] - chunked[i]));
        EXPECT_LE(worst, 1);
    }
}

TEST_P(Backend, StreamLengthIsTheInputLengthTimesTheRatio) {
    const unsigned rates[] = {8000, 11025, 22050, 32000, 44100, 48000, 88200, 96000, 12345};
    const size_t lengths[] = {0, 1, 2, 100, 4093, 40000};
    for (unsigned rate : rates) {
        for (size_t length : lengths) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << length << " frames");
            PcmFormat source{16, 2, rate};
            auto out = convertAll(GetParam(), source, sinePcm(source, 440, 0.5, length), {5000});
            // Rounds to the nearest frame: 100 frames at 48000 Hz are 91.875 at the target, so 92
            // are expected. Length 0 expects 0, which then comes from the flush alone.
            uint64_t expected = (uint64_t(length) * 44100 + rate / 2) / rate;
            EXPECT_EQ(out.size() / 2, expected);
        }
    }
}

TEST_P(Backend, FlushLeavesTheConverterReadyForAFreshStream) {
    PcmFormat first{16, 2, 48000};
    PcmFormat second{16, 1, 22050};
    Converter reused;
    ASSERT_TRUE(reused.init(first, PcmFormat{16, 2, 44100}, kChunkBytes, GetParam()));
    // This output is thrown away. The loud 5 kHz stream is there to fill the filter, so that any
    // history surviving the flush would show in the next one.
    convertStream(reused, first, sinePcm(first, 5000, 0.9, 20000));
    auto again = convertStream(reused, first, sinePcm(first, 300, 0.5, 20000));
    // Equality is exact here, since both runs use the same backend, format and piece sizes and can
    // differ only in leftover state.
    EXPECT_EQ(again, convertAll(GetParam(), first, sinePcm(first, 300, 0.5, 20000)));

    // A second init() on a used converter must replace the format and filter completely, including
    // the change from stereo to mono.
    ASSERT_TRUE(reused.init(second, PcmFormat{16, 2, 44100}, kChunkBytes, GetParam()));
    auto afterInit = convertStream(reused, second, sinePcm(second, 300, 0.5, 20000));
    EXPECT_EQ(afterInit, convertAll(GetParam(), second, sinePcm(second, 300, 0.5, 20000)));
}

// The lambda supplies the suffix of the test names, which has to be unique for each value.
INSTANTIATE_TEST_SUITE_P(Zorbalt, Backend, ::testing::Values(ResamplerKind::Swr, ResamplerKind::Sinc),
                         [](const auto &info) { return info.param == ResamplerKind::Swr ? "swr" : "sinc"; });

TEST(Formats, MonoBecomesTwoEqualChannelsAtFullLevel) {
    for (unsigned rate : {44100u, 22050u}) {
        SCOPED_TRACE(rate);
        PcmFormat source{16, 1, rate};
        auto out = convertAll(zorbalt::defaultResamplerKind(), source, sinePcm(source, 1000, 0.9, rate));
        int peak = 0;
        for (size_t m = 0; m < out.size() / 2; ++m) {
            ASSERT_EQ(out[2 * m], out[2 * m + 1]) << "frame " << m;
            // The level away from the filter's ringing at the two ends.
            if (m > 2000 && m + 2000 < out.size() / 2) peak = std::max(peak, std::abs(int(out[2 * m])));
        }
        // The peak must lie within about 33 steps of 29490, so mono that was halved when spread
        // over two channels would fail.
        EXPECT_NEAR(peak, 0.9 * 32767, 0.001 * 32767);
    }
}

// Random bytes instead of a tone: any filtering, scaling or dither would change some sample. The
// fixed seed keeps a failure repeatable.
TEST(Formats, SameRateSixteenBitStereoIsCopiedExactly) {
    PcmFormat source{16, 2, 44100};
    std::vector<uint8_t> pcm(4 * 5000);
    std::mt19937 random(7);
    for (auto &byte : pcm) byte = static_cast<uint8_t>(random());
    auto out = convertAll(zorbalt::defaultResamplerKind(), source, pcm, {1234});
    // The output is counted in 16-bit samples and the input in bytes, hence the factor of two.
    ASSERT_EQ(out.size() * 2, pcm.size());
    EXPECT_EQ(std::memcmp(out.data(), pcm.data(), pcm.size()), 0);
}

// The expected values are (in - 128) * 256, so 255 becomes 127 * 256 = 32512 and the positive side
// never reaches 32767.
TEST(Formats, EightBitSamplesAreUnsignedAroundTheirMiddle) {
    struct Case {
        uint8_t in;
        int16_t out;
    } cases[] = {{128, 0}, {0, -32768}, {255, 32512}, {192, 16384}};
    for (const Case &c : cases) {
        Converter converter;
        ASSERT_TRUE(converter.init(PcmFormat{8, 1, 44100}, PcmFormat{16, 2, 44100}, 64, ResamplerKind::Sinc));
        std::memset(converter.input(), c.in, 4);
        ASSERT_EQ(converter.resample(4), 4u);
        auto *out = static_cast<int16_t *>(converter.output());
        // Samples 6 and 7 are the left and right of the fourth and last frame. At equal rates all
        // four frames come back from resample() itself, with no flush needed.
        EXPECT_EQ(out[6], c.out) << int(c.in);
        EXPECT_EQ(out[7], c.out) << int(c.in);
    }
}

// At the scale of the test above, a full 8-bit peak of 127 becomes 32512 while the ideal sine
// assumes 32767. That gain difference alone limits the ratio to about 42 dB, which is why the
// bound is 40.
TEST(Formats, EightBitSineIsResampledAtItsOwnPrecision) {
    PcmFormat source{8, 2, 22050};
    auto out = convertAll(zorbalt::defaultResamplerKind(), source, sinePcm(source, 1000, 0.9, 22050));
    // 8-bit quantisation limits the result to about 48 dB.
    EXPECT_GE(sineSnrDb(out, 0, 1000, 0.9 * 127 / 127.0, 44100), 40.0);
}

TEST(Formats, MaximalExpansionFitsTheOutputBlock) {
    // 8-bit mono at the lowest rate turns 32768 bytes into the most frames;
    // under the sanitizer an overrun of the output block shows here.
    for (ResamplerKind kind : {ResamplerKind::Swr, ResamplerKind::Sinc}) {
        // At 1000 Hz each input frame becomes 44.1 output frames, so one full block of 32768 bytes
        // yields about 1.4 million.
        for (unsigned rate : {1000u, 8000u}) {
            Converter converter;
            ASSERT_TRUE(converter.init(PcmFormat{8, 1, rate}, PcmFormat{16, 2, 44100}, kChunkBytes, kind));
            std::memset(converter.input(), 200, kChunkBytes);
            size_t total = 0;
            // The second full block meets a filter already filled by the first, so both the
            // starting and the running case are tried at full size.
            for (int i = 0; i < 2; ++i) total += converter.resample(kChunkBytes);
            total += converter.flush();
            EXPECT_EQ(total, (2ull * kChunkBytes * 44100 + rate / 2) / rate);
        }
    }
}

// The exported class, as the player plug-in calls it.
TEST(Class, InitHandsOutBlocksAndConvertsAStream) {
    CSampleRateConverter2 converter;
    void *input = nullptr, *output = nullptr;
    ASSERT_EQ(converter.Init(16, 1, 22050, 32768, 16, 2, 44100, &input, &output), 1);
    ASSERT_NE(input, nullptr);
    ASSERT_NE(output, nullptr);
    std::memset(input, 0, 32768);
    // 16384 mono frames of 2 bytes fill the 32768-byte block. Doubling the rate gives 32768 frames
    // in total; how they divide between the two calls is left open.
    unsigned produced = converter.Resample(16384);
    produced += converter.Flush();
    EXPECT_EQ(produced, 32768u);
}

TEST(Class, InitAgainForEveryFileReusesTheObject) {
    CSampleRateConverter2 converter;
    void *input = nullptr, *output = nullptr;
    const unsigned formats[][3] = {{16, 2, 48000}, {8, 1, 8000}, {16, 2, 44100}, {16, 1, 96000}};
    for (const auto &f : formats) {
        ASSERT_EQ(converter.Init(f[0], f[1], f[2], 32768, 16, 2, 44100, &input, &output), 1);
        // For 8-bit input 0x80 is silence, for 16-bit just some constant; only the number of
        // frames is checked.
        std::memset(input, 0x80, 32768);
        // A full block holds 8192 frames of 16-bit stereo but 32768 of 8-bit mono.
        unsigned frames = 32768 / (f[0] / 8 * f[1]);
        unsigned produced = converter.Resample(frames) + converter.Flush();
        EXPECT_EQ(produced, (uint64_t(frames) * 44100 + f[2] / 2) / f[2]);
    }
}

// Init() returns 0 here yet still hands out blocks, so a caller that ignores the result can go on
// copying its data and simply gets no frames. The rate of 999 lies just below the 1000 Hz used in
// the expansion test above.
TEST(Class, UnsupportedFormatsStillGiveUsableBlocksAndNoFrames) {
    struct Case {
        unsigned bits, channels, rate, maxBytes, targetBits, targetChannels, targetRate;
    } cases[] = {
        {12, 2, 44100, 32768, 16, 2, 44100}, {16, 6, 44100, 32768, 16, 2, 44100}, {16, 0, 44100, 32768, 16, 2, 44100},
        {16, 2, 0, 32768, 16, 2, 44100},     {16, 2, 999, 32768, 16, 2, 44100},   {16, 2, 4000000, 32768, 16, 2, 44100},
        {16, 2, 44100, 32768, 8, 2, 44100},  {16, 2, 44100, 32768, 16, 3, 44100}, {16, 2, 44100, 32768, 16, 2, 0},
        {0, 0, 0, 32768, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << "/" << c.channels << "/" << c.rate << " -> " << c.targetBits << "/"
                                        << c.targetChannels << "/" << c.targetRate);
        CSampleRateConverter2 converter;
        void *input = nullptr, *output = nullptr;
        EXPECT_EQ(converter.Init(c.bits, c.channels, c.rate, c.maxBytes, c.targetBits, c.targetChannels, c.targetRate,
                                 &input, &output),
                  0);
        ASSERT_NE(input, nullptr);
        ASSERT_NE(output, nullptr);
        std::memset(input, 1, c.maxBytes);  // the caller still copies its chunk in
        EXPECT_EQ(converter.Resample(1000), 0u);
        EXPECT_EQ(converter.Flush(), 0u);
    }
}

TEST(Class, InsaneCallsAreHarmless) {
    CSampleRateConverter2 fresh;
    EXPECT_EQ(fresh.Resample(100), 0u);  // before any Init
    EXPECT_EQ(fresh.Flush(), 0u);

    CSampleRateConverter2 converter;
    void *input = nullptr, *output = nullptr;
    // An impossible block size differs from an unsupported format: no block is handed out, and the
    // pointer is null afterwards.
    EXPECT_EQ(converter.Init(16, 2, 48000, 0xFFFFFFFFu, 16, 2, 44100, &input, &output), 0);
    EXPECT_EQ(input, nullptr);
    EXPECT_EQ(converter.Resample(0xFFFFFFFFu), 0u);
    // The two block pointers are optional; Init() still succeeds when the caller passes null for
    // them.
    EXPECT_EQ(converter.Init(16, 2, 48000, 32768, 16, 2, 44100, nullptr, nullptr), 1);

    ASSERT_EQ(converter.Init(16, 2, 48000, 32768, 16, 2, 44100, &input, &output), 1);
    std::memset(input, 0, 32768);
    // More frames than the block holds: only the block is read.
    unsigned produced = converter.Resample(0xFFFFFFFFu) + converter.Flush();
    // The block holds 32768 / 4 = 8192 frames, which make 7526.4 at the target rate, so 7526 are
    // expected however many were asked for.
    EXPECT_EQ(produced, (8192ull * 44100 + 24000) / 48000);
}

// Callers allocate the object themselves with the size they were compiled with, so all state has
// to sit behind one pointer; a new member would break them.
TEST(Class, ObjectIsOnePointerWide) { EXPECT_EQ(sizeof(CSampleRateConverter2), sizeof(void *)); }

TEST(Library, ExportsTheClassUnderItsCppNames) {
    // RTLD_NOW resolves undefined functions at load time, so a missing dependency fails here and
    // not at a later call.
    void *library = dlopen(ZORBALT_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // These names encode the signatures: the seven j's are Init's unsigned arguments, and PPv with
    // S1_ its two void** ones. The 2 before 4Init belongs to the class name. Changing a parameter
    // type changes the name, and the lookup fails.
    const char *symbols[] = {"_ZN21CSampleRateConverter2C1Ev", "_ZN21CSampleRateConverter2D1Ev",
                             "_ZN21CSampleRateConverter24InitEjjjjjjjPPvS1_", "_ZN21CSampleRateConverter28ResampleEj",
                             "_ZN21CSampleRateConverter25FlushEv"};
    for (const char *symbol : symbols) EXPECT_NE(dlsym(library, symbol), nullptr) << symbol;
    dlclose(library);
}

}  // namespace

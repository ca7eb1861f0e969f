// hostcommon's lag search against a direct search over every lag, on music
// and on a pure tone, and its behaviour on inputs too short to search.
#include "hostcommon/pcm_compare.h"
#include "testsupport/music.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

using hostcommon::StereoPcm;

// test[i] = reference[i - shift] plus a little noise, as a codec would give.
StereoPcm shiftedWithNoise(const StereoPcm &reference, long shift, double noiseLevel, unsigned seed) {
    // A fixed seed gives the same noise on each run, so a failing case can be repeated.
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, noiseLevel);
    const long frames = static_cast<long>(reference.size() / 2);
    StereoPcm test(reference.size());
    for (long i = 0; i < frames; ++i) {
        // With shift 37, test frame 37 takes reference frame 0 and frames 0 to 36 hold noise
        // alone; with -300 the last 300 frames do.
        long from = i - shift;
        for (int c = 0; c < 2; ++c) {
            double v = from >= 0 && from < frames ? reference[2 * from + c] : 0;
            // Clamping comes before the cast because noise on a loud sample can pass the 16-bit
            // range.
            test[2 * i + c] = static_cast<std::int16_t>(std::lround(std::clamp(v + noise(random), -32768.0, 32767.0)));
        }
    }
    return test;
}

// The search written out the plain way: every lag, first best wins.
long directLag(const StereoPcm &reference, const StereoPcm &test, long maxLag) {
    const long n = static_cast<long>(reference.size() / 2), testFrames = static_cast<long>(test.size() / 2);
    // The window sits in the middle of the reference, leaving room for lags both ways: 1000 frames
    // give window 500 from frame 250, and 100000 give 16384 from 41808.
    const long window = n < 32768 ? n / 2 : 16384, start = (n - window) / 2;
    auto mono = [](const StereoPcm &p, long f) { return double(p[2 * f]) + double(p[2 * f + 1]); };
    long best = 0;
    // Starting below every score lets the first usable lag win even with a score of 0 or less; if
    // no lag is usable, 0 is returned.
    double bestScore = -std::numeric_limits<double>::infinity();
    for (long lag = -maxLag; lag <= maxLag; ++lag) {
        // A lag that would move the window outside the test is skipped, which also keeps the reads
        // below in bounds.
        if (start + lag < 0 || start + lag + window > testFrames) continue;
        double product = 0, energy = 0;
        for (long i = start; i < start + window; ++i) {
            product += mono(reference, i) * mono(test, i + lag);
            energy += mono(test, i + lag) * mono(test, i + lag);
        }
        // Dividing by the test's energy keeps a loud passage from winning by loudness alone. The
        // reference's energy is the same for every lag, so leaving it out changes no ranking. A
        // silent window scores 0 instead of dividing by zero.
        double score = energy > 0 ? product / std::sqrt(energy) : 0;
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

TEST(FindLag, FindsTheShiftOfMusicAsADirectSearchDoes) {
    const std::vector<short> music = testsupport::makeMusic(3.0);
    const StereoPcm reference(music.begin(), music.end());
    const long shifts[] = {0, 1, -1, 37, -300, 4410, -8000, 8192};
    for (long shift : shifts) {
        SCOPED_TRACE(shift);
        // The offset keeps the seed positive for negative shifts: -8000 gives 2000.
        const StereoPcm test = shiftedWithNoise(reference, shift, 30.0, static_cast<unsigned>(shift + 10000));
        EXPECT_EQ(hostcommon::findLag(reference, test), shift);
        if (shift == 37 || shift == -8000) {  // the direct search is slow: two cases
            EXPECT_EQ(directLag(reference, test, 8192), shift);
        }
    }
    // Beyond the search range: the best lag inside it, never the true one.
    const StereoPcm far = shiftedWithNoise(reference, 9000, 30.0, 1);
    EXPECT_NE(hostcommon::findLag(reference, far), 9000);
    EXPECT_LE(std::labs(hostcommon::findLag(reference, far, 100)), 100);
}

TEST(FindLag, APureToneIsTakenAtItsSmallestShift) {
    // Every multiple of the period fits a tone equally well; the answer must
    // be the shift itself, not one of its echoes.
    StereoPcm tone(2 * 44100);
    // 300 Hz at 44100 frames a second repeats every 147 frames, so a shift of 37 also fits at -110
    // and 184.
    for (std::size_t i = 0; i < tone.size() / 2; ++i)
        tone[2 * i] = tone[2 * i + 1] =
            static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * M_PI * 300 * i / 44100.0)));
    for (long shift : {0L, 37L, -20L}) {
        SCOPED_TRACE(shift);
        EXPECT_EQ(hostcommon::findLag(tone, shiftedWithNoise(tone, shift, 8.0, 5)), shift);
    }
}

TEST(FindLag, InputsTooShortToSearchGiveZero) {
    const std::vector<short> music = testsupport::makeMusic(0.5);
    const StereoPcm reference(music.begin(), music.end());
    // 200 samples are only 100 stereo frames.
    const StereoPcm empty, oneFrame = {100, -100}, fewFrames(reference.begin(), reference.begin() + 200);
    EXPECT_EQ(hostcommon::findLag(empty, empty), 0);
    EXPECT_EQ(hostcommon::findLag(reference, empty), 0);
    EXPECT_EQ(hostcommon::findLag(empty, reference), 0);
    EXPECT_EQ(hostcommon::findLag(oneFrame, reference), 0);
    EXPECT_EQ(hostcommon::findLag(reference, fewFrames), 0);
    EXPECT_EQ(hostcommon::findLag(reference, reference, 0), 0);
    // Every lag fits silence equally well, and the tie must go to 0; directLag would return its
    // first usable lag instead.
    const StereoPcm silence(reference.size(), 0);
    EXPECT_EQ(hostcommon::findLag(silence, silence), 0);
}

TEST(SnrDb, MeasuresNoiseAtTheGivenLag) {
    const std::vector<short> music = testsupport::makeMusic(1.0);
    const StereoPcm reference(music.begin(), music.end());
    EXPECT_TRUE(std::isinf(hostcommon::snrDb(reference, reference, 0)));
    EXPECT_EQ(hostcommon::differingFrames(reference, reference, 0), 0u);
    const StereoPcm shifted = shiftedWithNoise(reference, 25, 0.0, 1);
    EXPECT_TRUE(std::isinf(hostcommon::snrDb(reference, shifted, 25)));
    // At lag 0 each frame meets music from 25 frames away, and that difference counts as noise.
    EXPECT_LT(hostcommon::snrDb(reference, shifted, 0), 10.0);
}

}  // namespace

namespace {

TEST(StreamedComparison, PiecesGiveWhatTheWholeTestGives) {
    const std::vector<short> music = testsupport::makeMusic(3.0);
    const StereoPcm reference(music.begin(), music.end());
    for (long shift : {0L, 37L, -500L}) {
        SCOPED_TRACE(shift);
        const StereoPcm test = shiftedWithNoise(reference, shift, 30.0, 3);
        hostcommon::StreamedComparison streamed(reference);
        // Sizes in frames, from one frame to 33000, repeated in turn, so that piece boundaries
        // fall at uneven places.
        const std::size_t pieces[] = {1, 587, 4096, 33000, 5};
        std::size_t at = 0;
        for (std::size_t i = 0; at < test.size() / 2; ++i) {
            std::size_t n = std::min(pieces[i % 5], test.size() / 2 - at);
            // The position and n count frames while the buffer holds samples, hence the factor of
            // two.
            streamed.feed(test.data() + 2 * at, n);
            at += n;
        }
        EXPECT_EQ(streamed.frames(), test.size() / 2);
        EXPECT_EQ(streamed.lag(), shift);
        // The running figure is held against lag 0 whatever the shift; only windowSnrDb is given
        // the lag.
        EXPECT_NEAR(streamed.snrDb(), hostcommon::snrDb(reference, test, 0), 1e-9);
        EXPECT_GT(streamed.windowSnrDb(shift), 40.0);
    }
    hostcommon::StreamedComparison nothing(reference);
    EXPECT_EQ(nothing.frames(), 0u);
    EXPECT_EQ(nothing.lag(), 0);
}

}  // namespace

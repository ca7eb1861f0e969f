// hostcommon's TrackEncoder driving the real PELDRIN with PCM in chunks of
// any size; the files are decoded back with FFmpeg.
#include "hostcommon/pcm_compare.h"
#include "hostcommon/track_encoder.h"
#include "testsupport/decoded_audio.h"
#include "testsupport/files.h"
#include "testsupport/music.h"
#include "testsupport/stand_in_programs.h"

#include <gtest/gtest.h>

namespace {

using hostcommon::EncodeStatus;
using hostcommon::TrackEncoder;
using testsupport::fileExists;

const std::string kPeldrin = PELDRIN_PATH;

class TrackEncoderTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running without its directory.
    void SetUp() override { ASSERT_TRUE(dir_.made()); }
    // The base name has no extension; the tests look for the track under that name with ".wma"
    // added.
    hostcommon::EncodeSettings Settings(const std::string &name) {
        hostcommon::EncodeSettings s;
        s.baseName = dir_.path(name);
        s.track = 3;
        s.tags[0] = "A title";
        return s;
    }
    std::string DyingProgram() { return testsupport::writeDyingEncoder(dir_.path("dying-peldrin")); }
    testsupport::TempDir dir_{"track_encoder"};
};

// The caller's chunk sizes need not match the encoder's block of 16384 bytes. All sizes used are
// multiples of 4, so no chunk splits a stereo frame.
TEST_F(TrackEncoderTest, ChunksOfAnySizeBecomeTheWholeTrack) {
    const std::vector<short> music = testsupport::makeMusic(4.0);
    TrackEncoder encoder(kPeldrin, 16384);
    ASSERT_EQ(encoder.begin(Settings("chunks")), EncodeStatus::Done) << encoder.error();
    // Chunks smaller than a block, exactly one, several at once, and odd.
    const std::size_t sizes[] = {4, 588 * 4, 16384, 3 * 16384 + 8, 100000, 7 * 4};
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(music.data());
    std::size_t at = 0, total = music.size() * 2;
    for (std::size_t i = 0; at < total; ++i) {
        // The sizes are used in rotation and the last chunk is cut to what remains. One round is
        // 167928 bytes; of the 705600 bytes in four seconds, four rounds and three more chunks
        // leave a final 15148.
        std::size_t n = std::min(sizes[i % 6], total - at);
        ASSERT_TRUE(encoder.write(bytes + at, n));
        at += n;
    }
    ASSERT_EQ(encoder.finish(), EncodeStatus::Done) << encoder.error();
    EXPECT_EQ(encoder.bytesSent(), total);
    EXPECT_EQ(encoder.exitCode(), 0);

    testsupport::DecodedAudio decoded = testsupport::decodeAudioFile(encoder.outputPath());
    ASSERT_TRUE(decoded.decoded);
    EXPECT_EQ(decoded.codec, "wmav2");
    const hostcommon::StereoPcm pcm = testsupport::interleavedStereo16(decoded);
    const hostcommon::StereoPcm reference(music.begin(), music.end());
    // The codec works in blocks, so the decoded length may differ a little: up to 8192 samples,
    // which is 4096 frames. The start may be displaced too, so the lag is found before the ratio
    // is measured.
    EXPECT_NEAR(static_cast<double>(pcm.size()), static_cast<double>(reference.size()), 2 * 4096.0);
    long lag = hostcommon::findLag(reference, pcm, 4096);
    EXPECT_GT(hostcommon::snrDb(reference, pcm, lag), 15.0);
}

// Every way a run can go wrong leaves no file behind.
TEST_F(TrackEncoderTest, FailedRunsLeaveNoFile) {
    const std::vector<short> music = testsupport::makeMusic(1.0);
    // The begun status decides which path a row takes below: only rows that begin with Done are
    // sent any audio.
    struct Case {
        const char *name;
        std::string program;
        std::uint32_t bitrate;
        bool abort;
        EncodeStatus begun, finished;
    } cases[] = {
        {"missing", dir_.path("no-such-program"), 128000, false, EncodeStatus::CannotStart,
         EncodeStatus::EncoderFailed},
        {"refused", kPeldrin, 1234, false, EncodeStatus::Refused, EncodeStatus::EncoderFailed},
        {"dying", DyingProgram(), 128000, false, EncodeStatus::Done, EncodeStatus::EncoderFailed},
        {"aborted", kPeldrin, 128000, true, EncodeStatus::Done, EncodeStatus::Aborted},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hostcommon::EncodeSettings s = Settings(c.name);
        s.bitrate = c.bitrate;
        TrackEncoder encoder(c.program, 4096);
        ASSERT_EQ(encoder.begin(s), c.begun) << encoder.error();
        if (c.begun != EncodeStatus::Done) {
            EXPECT_FALSE(encoder.error().empty());
            // After a failed begin there is no encoder to feed, so write must refuse and the
            // reason must already be set.
            EXPECT_FALSE(encoder.write(music.data(), 4096));
        } else {
            // Results are ignored because it is not fixed at which write the dying program is
            // noticed. The 40 writes add up to 163840 bytes, each sending the same first 4096
            // bytes.
            for (int i = 0; i < 40; ++i) encoder.write(music.data(), 4096);  // the dying one stops reading
            if (c.abort) encoder.abort();
        }
        // finish is also called after a begin that failed, and must then answer EncoderFailed. An
        // aborted run does not call it.
        EXPECT_EQ(c.abort ? EncodeStatus::Aborted : encoder.finish(), c.finished) << encoder.error();
        EXPECT_FALSE(fileExists(s.baseName + ".wma"));
    }
}

// Covers the caller that simply leaves, for example by an early return, with neither finish nor
// abort. The inner scope makes the destructor run before the file is looked for.
TEST_F(TrackEncoderTest, AnUnfinishedRunIsAbortedWhenTheEncoderGoes) {
    hostcommon::EncodeSettings s = Settings("dropped");
    {
        TrackEncoder encoder(kPeldrin);
        ASSERT_EQ(encoder.begin(s), EncodeStatus::Done) << encoder.error();
        const std::vector<short> music = testsupport::makeMusic(0.5);
        ASSERT_TRUE(encoder.write(music.data(), music.size() * 2));
    }
    EXPECT_FALSE(fileExists(s.baseName + ".wma"));
}

}  // namespace

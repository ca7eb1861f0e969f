// FLAC files tagged by the ripper, read back by mutagen (another program's
// reader) and decoded by FFmpeg: the comments as given, the audio untouched.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "ripcore/flac_tags.h"
#include "ripcore/track_writer.h"
#include "testsupport/decoded_audio.h"
#include "testsupport/files.h"
#include "mutagen_tags.h"

namespace {

using namespace ripcore;
using riptest::mutagenComments;

// Two seconds of a stereo ramp, little-endian 16-bit frames.
std::vector<std::uint8_t> rampFrames() {
    std::vector<std::uint8_t> bytes;
    // 88200 frames at 44100 Hz make the two seconds, 352800 bytes in all. The products stay well
    // inside int.
    for (int i = 0; i < 88200; ++i) {
        // Left climbs by 7 a frame and right falls by 13, each wrapping within -32768 to 32767, so
        // the channels differ and both extremes occur. Frame 0 is -32768 and 32767, stored as 00
        // 80 FF 7F.
        for (int value : {(i * 7) % 65536 - 32768, 32767 - (i * 13) % 65536}) {
            bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
        }
    }
    return bytes;
}

std::vector<std::int16_t> asSamples(const std::vector<std::uint8_t> &bytes) {
    std::vector<std::int16_t> samples(bytes.size() / 2);
    // The low byte comes first: 00 80 joins to 0x8000, which the cast turns into -32768. An odd
    // last byte would be dropped by the halved size.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return samples;
}

bool writeFlac(const std::string &path, const std::vector<std::uint8_t> &frames) {
    TrackWriter writer;
    std::string error;
    // The writer counts frames, not bytes, hence the division by 4 (two channels of two bytes).
    // The chain stops at the first step that fails, and the caller sees only false.
    return writer.open(path, AudioFormat::kFlac, error) && writer.write(frames.data(), frames.size() / 4, error) &&
           writer.commit(error);
}

TEST(FlacTags, ReadBackByMutagenWithTheAudioUnchanged) {
    testsupport::TempDir dir("flactags");
    const std::string path = dir.path("track02.flac");
    const std::vector<std::uint8_t> frames = rampFrames();
    ASSERT_TRUE(writeFlac(path, frames));

    const VorbisComments comments = {
        {"TITLE", "J\xC3\xB3ga"}, {"ARTIST", "Bj\xC3\xB6rk"}, {"ALBUM", "Homogenic"},
        {"TRACKNUMBER", "2"},     {"TRACKTOTAL", "10"},       {"DATE", "1997"},
        {"GENRE", "Electronic"},  {"ISRC", "GBAAA9700012"},   {"COMMENT", "first pressing"},
    };
    std::string error;
    ASSERT_TRUE(writeFlacTags(path, comments, error)) << error;
    // The expected text is in sorted order, not the order given above, because mutagenComments
    // sorts its lines. It also captures Python's error output, so a failed read shows up in the
    // mismatch.
    EXPECT_EQ(mutagenComments(path),
              "ALBUM=Homogenic\nARTIST=Bj\xC3\xB6rk\nCOMMENT=first pressing\nDATE=1997\nGENRE=Electronic\n"
              "ISRC=GBAAA9700012\nTITLE=J\xC3\xB3ga\nTRACKNUMBER=2\nTRACKTOTAL=10\n");

    const testsupport::DecodedAudio decoded = testsupport::decodeAudioFile(path);
    ASSERT_TRUE(decoded.decoded);
    // FLAC is lossless, so the samples must match exactly, with no tolerance.
    EXPECT_EQ(testsupport::interleavedStereo16(decoded), asSamples(frames));

    // Tagged again with fewer values: the ones left out are gone, a field of
    // another program stays.
    const VorbisComments fewer = {{"TITLE", "Joga"}, {"TRACKNUMBER", "2"}, {"REPLAYGAIN_TRACK_GAIN", "-6.1 dB"}};
    ASSERT_TRUE(writeFlacTags(path, fewer, error)) << error;
    // REPLAYGAIN_TRACK_GAIN is left out here but must survive, while TITLE must be replaced rather
    // than added a second time.
    const VorbisComments again = {{"TITLE", "Joga (edit)"}, {"TRACKNUMBER", "2"}};
    ASSERT_TRUE(writeFlacTags(path, again, error)) << error;
    EXPECT_EQ(mutagenComments(path), "REPLAYGAIN_TRACK_GAIN=-6.1 dB\nTITLE=Joga (edit)\nTRACKNUMBER=2\n");
    EXPECT_EQ(testsupport::interleavedStereo16(testsupport::decodeAudioFile(path)), asSamples(frames));
}

TEST(FlacTags, RefusesWhatItCannotTag) {
    testsupport::TempDir dir("flactags");
    std::string error;
    const VorbisComments title = {{"TITLE", "x"}};

    EXPECT_FALSE(writeFlacTags(dir.path("missing.flac"), title, error));
    EXPECT_NE(error.find("missing.flac"), std::string::npos) << error;

    TrackWriter wav;
    const std::vector<std::uint8_t> frames = rampFrames();
    // 100 frames are 400 bytes of audio, which with the 44-byte WAV header gives the size checked
    // below.
    ASSERT_TRUE(wav.open(dir.path("a.wav"), AudioFormat::kWav, error) && wav.write(frames.data(), 100, error) &&
                wav.commit(error));
    EXPECT_FALSE(writeFlacTags(dir.path("a.wav"), title, error));
    EXPECT_NE(error.find("not a FLAC file"), std::string::npos) << error;
    EXPECT_EQ(testsupport::readFile(dir.path("a.wav")).size(), 44u + 400u) << "a refused file is left as it was";

    ASSERT_TRUE(writeFlac(dir.path("b.flac"), frames));
    const std::string before = testsupport::readFile(dir.path("b.flac"));
    // An empty name, one holding the separator "=", and one with 0x7E, just past 0x7D, the last
    // character the Vorbis comment format allows.
    for (const char *name : {"", "TI=TLE", "TITLE\x7E"}) {
        EXPECT_FALSE(writeFlacTags(dir.path("b.flac"), {{name, "x"}}, error)) << name;
        EXPECT_NE(error.find("not a Vorbis comment name"), std::string::npos) << error;
    }
    // Compared once after all three refusals, so none of them may have changed a byte.
    EXPECT_EQ(testsupport::readFile(dir.path("b.flac")), before);
}

}  // namespace

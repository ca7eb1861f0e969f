// The real PELDRIN program driven through real pipes as a host drives it,
// its files read back with FFmpeg and TagLib.
#include "media_readback.h"
#include "hostcommon/peldrin_process.h"
#include "request_builder.h"
#include "testsupport/child_process.h"
#include "testsupport/fifo_release.h"
#include "testsupport/files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testing_encoder::pcmBytes;
using testing_encoder::Request;

const std::string kPeldrin = PELDRIN_PATH;
// Tests compare these texts with the whole message file, newline included, so additional output
// fails them as well.
const char kRequestFailed[] = "Fatal Error: Data transfer MOSK.DLL -> PELDRIN.EXE failed\n";
const char kConnectionFailed[] = "Fatal Error: Connection MOSK.DLL -> PELDRIN.EXE failed\n";
const char kReplyFailed[] = "Fatal Error: Data transfer PELDRIN.EXE -> MOSK.DLL failed\n";

using testsupport::fileExists;

// Music-like PCM: two tones and a slow sweep, 44.1 kHz stereo.
std::string music(double seconds) {
    const std::size_t frames = static_cast<std::size_t>(seconds * 44100);
    // Four bytes a frame: two channels of 16 bits.
    std::string pcm(frames * 4, '\0');
    for (std::size_t i = 0; i < frames; ++i) {
        double t = i / 44100.0;
        // The sweep's phase is 2 * pi * (200 + 50t) * t, so its momentary frequency is 200 + 100t:
        // 200 Hz at the start, 500 Hz after 3 s. The two amplitudes add up to at most 0.5, so the
        // conversion to 16 bits cannot overflow.
        double left = 0.3 * std::sin(2 * M_PI * 440 * t) + 0.2 * std::sin(2 * M_PI * (200 + 50 * t) * t);
        double right = 0.3 * std::sin(2 * M_PI * 660 * t) + 0.1 * std::sin(2 * M_PI * 1234 * t);
        auto put = [&](std::size_t at, double v) {
            auto s = static_cast<int16_t>(std::lround(v * 32767));
            // Low byte first, as the encoder takes its PCM: -2 becomes FE FF.
            pcm[at] = static_cast<char>(s & 0xFF);
            pcm[at + 1] = static_cast<char>((s >> 8) & 0xFF);
        };
        put(i * 4, left);
        put(i * 4 + 2, right);
    }
    return pcm;
}

// Gives each test its own directory and the names that follow from it. base_ is what goes into a
// request, without extension; output_ is the file the program is expected to make from it.
class PeldrinPipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.made());
        dir_ = temp_.path();
        base_ = dir_ + "/track";
        output_ = base_ + ".wma";
        messagesPath_ = dir_ + "/messages.txt";
    }
    // Starts PELDRIN with its messages going to a file of ours.
    void Start(hostcommon::PeldrinProcess &peldrin) {
        // Truncating gives each start an empty message file, which the tests that start the
        // program several times in a loop depend on.
        int fd = ::open(messagesPath_.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        // ASSERT needs a function returning void and leaves just this helper; the calling test
        // goes on with the failure recorded.
        ASSERT_GE(fd, 0);
        std::string error;
        ASSERT_TRUE(peldrin.start(kPeldrin, error, fd)) << error;
        ::close(fd);
    }
    std::string Messages() const { return testsupport::readFile(messagesPath_); }

    // A complete conversation: header, samples of the given PCM in blocks,
    // then the final command. Returns the exit code; replies collected.
    int Encode(const hostcommon::EncodeSettings &settings, const std::string &pcm, bool finish, std::string &replies,
               std::size_t block = 65536) {
        hostcommon::PeldrinProcess peldrin;
        Start(peldrin);
        EXPECT_TRUE(peldrin.sendHeader(settings));
        int ready = peldrin.readReply();
        // replies gets one byte for the ready reply and one for the closing reply: 0 then 1 for an
        // accepted encode, 1 then 1 for a refused one. A reply that never came (-1) is kept as the
        // byte FF.
        replies.assign(1, static_cast<char>(ready));
        // Samples are sent only after ready reply 0; otherwise the final command follows at once.
        // The last block may be short: 3 s are 529200 bytes, sent as eight blocks of 65536 and one
        // of 4912.
        for (std::size_t at = 0; ready == 0 && at < pcm.size(); at += block) {
            std::size_t n = std::min(block, pcm.size() - at);
            EXPECT_TRUE(peldrin.sendSample(pcm.data() + at, static_cast<std::uint32_t>(n)));
        }
        EXPECT_TRUE(finish ? peldrin.sendFinish() : peldrin.sendAbort());
        // Read while the request pipe is still open, so the reply answers the final command and
        // not an end of input.
        replies += static_cast<char>(peldrin.readReply());
        peldrin.closeRequest();
        return peldrin.wait();
    }
    hostcommon::EncodeSettings Settings() const {
        hostcommon::EncodeSettings s;
        s.baseName = base_;
        return s;
    }
    testsupport::TempDir temp_{"peldrin_pipe_test"};
    std::string dir_, base_, output_, messagesPath_;
};

// The length is needed: built from the literal alone, the string would end at the NUL and be
// empty.
const std::string kReady("\0", 1);

TEST_F(PeldrinPipeTest, FinishedEncodeIsAReadableWmaOfTheRightLength) {
    const std::string pcm = music(3.0);
    std::string replies;
    EXPECT_EQ(Encode(Settings(), pcm, true, replies), 0);
    EXPECT_EQ(replies, kReady + '\1');
    EXPECT_EQ(Messages(), "");
    readback::StreamFacts facts = readback::probe(output_);
    ASSERT_TRUE(facts.opened);
    EXPECT_EQ(facts.audioStreams, 1);
    // rfind with position 0 looks for the prefix alone, so "wmav1" and "wmav2" both pass.
    EXPECT_EQ(facts.codec.rfind("wma", 0), 0u) << facts.codec;
    EXPECT_EQ(facts.sampleRate, 44100);
    EXPECT_EQ(facts.channels, 2);
    EXPECT_NEAR(facts.durationSeconds, 3.0, 0.1);
    // Nothing lost; a codec may add a few frames of silence around it.
    EXPECT_GE(facts.decodedFrames, 3 * 44100);
    // For 3 s the count must lie between 132300 and 140492 frames.
    EXPECT_LE(facts.decodedFrames, 3 * 44100 + 4 * 2048);
}

TEST_F(PeldrinPipeTest, EmptyTagsAndTrackZeroStoreOnlyUseDrm) {
    std::string replies;
    ASSERT_EQ(Encode(Settings(), music(0.5), true, replies), 0);
    readback::Tags tags = readback::readTags(output_);
    ASSERT_TRUE(tags.opened);
    EXPECT_EQ(tags.title, "");
    EXPECT_EQ(tags.author, "");
    EXPECT_EQ(tags.copyright, "");
    EXPECT_EQ(tags.description, "");
    for (const char *absent :
         {"WM/AlbumTitle", "WM/Year", "WM/Genre", "WM/PromotionURL", "WM/Track", "WM/TrackNumber", "EncodedBy"})
        EXPECT_EQ(tags.attributes.count(absent), 0u) << absent;
    // The count is asserted first because operator[] adds an empty list for a missing name, and
    // [0] must not be used on that.
    ASSERT_EQ(tags.attributes.count("Use_DRM"), 1u);
    ASSERT_EQ(tags.attributes["Use_DRM"].size(), 1u);
    EXPECT_EQ(tags.attributes["Use_DRM"][0].type, "bool");
    EXPECT_EQ(tags.attributes["Use_DRM"][0].value, "false");
}

TEST_F(PeldrinPipeTest, TagsAndTrackAreStoredWithTheirTypes) {
    hostcommon::EncodeSettings s = Settings();
    s.track = 5;
    s.tags = {"Caf\xc3\xa9 Song", "The Author",          "An Album", "1999", "Jazz", "A description",
              "(c) Us",           "http://example.org/", "wmaencode"};
    std::string replies;
    ASSERT_EQ(Encode(s, music(0.5), true, replies), 0);
    readback::Tags tags = readback::readTags(output_);
    ASSERT_TRUE(tags.opened);
    EXPECT_EQ(tags.title, "Caf\xc3\xa9 Song");
    EXPECT_EQ(tags.author, "The Author");
    EXPECT_EQ(tags.description, "A description");
    EXPECT_EQ(tags.copyright, "(c) Us");
    const std::pair<const char *, readback::Attribute> expected[] = {
        {"WM/AlbumTitle", {"string", "An Album"}}, {"WM/Year", {"string", "1999"}},
        {"WM/Genre", {"string", "Jazz"}},          {"WM/PromotionURL", {"string", "http://example.org/"}},
        {"EncodedBy", {"string", "wmaencode"}},    {"WM/Track", {"dword", "5"}},
        {"WM/TrackNumber", {"dword", "5"}},        {"Use_DRM", {"bool", "false"}},
    };
    for (const auto &e : expected) {
        SCOPED_TRACE(e.first);
        // Exactly one value: a name that is missing (an empty list) or stored twice stops the test
        // before [0] is read.
        ASSERT_EQ(tags.attributes[e.first].size(), 1u);
        EXPECT_EQ(tags.attributes[e.first][0].type, e.second.type);
        EXPECT_EQ(tags.attributes[e.first][0].value, e.second.value);
    }
}

// An output name taken by a FIFO is refused at set-up, before anything is
// written into it (that would block once nobody reads), and the FIFO stays.
TEST_F(PeldrinPipeTest, OutputNameTakenByAFifoIsRefused) {
    ASSERT_EQ(::mkfifo(output_.c_str(), 0644), 0);
    // Set up before the program starts and stopped after it ended; a true result from stop() is
    // taken to mean that the program waited on the FIFO.
    testsupport::FifoRelease release(output_, std::chrono::seconds(10));
    std::string replies;
    // The -1 comes from the abort, not from the refusal: a refused request that is finished exits
    // with 0, as RefusedRequests shows.
    EXPECT_EQ(Encode(Settings(), music(5.0), false, replies), -1);
    EXPECT_FALSE(release.stop()) << "PELDRIN waited on the FIFO";
    EXPECT_EQ(replies, "\1\1") << "ready reply 1, closing reply 1";
    struct stat info;
    // lstat does not follow links, so a symbolic link put in the FIFO's place would not pass.
    EXPECT_TRUE(::lstat(output_.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) << "the FIFO is still there";
}

TEST_F(PeldrinPipeTest, AbortLeavesNoFile) {
    std::string replies;
    EXPECT_EQ(Encode(Settings(), music(1.0), false, replies), -1);
    // The closing reply is 1 after an abort as it is after a finish; the exit code and the missing
    // file are what tell the two apart.
    EXPECT_EQ(replies, kReady + '\1');
    EXPECT_FALSE(fileExists(output_));
    EXPECT_EQ(Messages(), "");
}

TEST_F(PeldrinPipeTest, HostGoneAfterWritingBeganLeavesNoFile) {
    hostcommon::PeldrinProcess peldrin;
    Start(peldrin);
    ASSERT_TRUE(peldrin.sendHeader(Settings()));
    ASSERT_EQ(peldrin.readReply(), 0);
    const std::string pcm = music(1.0);
    ASSERT_TRUE(peldrin.sendSample(pcm.data(), static_cast<std::uint32_t>(pcm.size())));
    // Four zero bytes are the sample command; two of the four length bytes follow, so the pipe
    // closes in the middle of a command.
    const char halfCommand[] = {0, 0, 0, 0, 0x10, 0};  // a sample's length cut short
    ASSERT_TRUE(peldrin.send(halfCommand, sizeof halfCommand));
    peldrin.closeRequest();
    EXPECT_EQ(peldrin.readReply(), -1) << "no closing reply";
    EXPECT_EQ(peldrin.wait(), -1);
    EXPECT_FALSE(fileExists(output_));
    // Once the program has said it is ready, a vanished host ends it without a message. A request
    // cut short before that point prints kRequestFailed instead.
    EXPECT_EQ(Messages(), "");
}

TEST_F(PeldrinPipeTest, RefusedRequests) {
    struct Case {
        const char *what;
        hostcommon::EncodeSettings settings;
    };
    hostcommon::EncodeSettings noFormat = Settings(), tooLong = Settings(), noDirectory = Settings();
    // At 1000 bit/s no codec format is expected to match, which makes this the handy way to get a
    // refusal in other tests too.
    noFormat.bitrate = 1000;
    // Directory, slash and filler make 257 bytes, one too many: a directory of 30 bytes gets 226
    // times x. The directory itself must not exceed 256 bytes, or the unsigned subtraction wraps.
    tooLong.baseName = dir_ + "/" + std::string(257 - dir_.size() - 1, 'x');
    noDirectory.baseName = dir_ + "/missing/track";
    const Case cases[] = {{"no codec format matches", noFormat},
                          {"base name longer than 256 bytes", tooLong},
                          {"output cannot be created", noDirectory}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (bool finish : {true, false}) {
            std::string replies;
            // The final command decides the exit code, even though nothing was encoded: 0 for
            // finish, -1 for abort.
            EXPECT_EQ(Encode(c.settings, music(0.2), finish, replies), finish ? 0 : -1);
            EXPECT_EQ(replies, "\1\1");
            EXPECT_FALSE(fileExists(c.settings.baseName + ".wma"));
            EXPECT_EQ(Messages(), "");
        }
    }
}

TEST_F(PeldrinPipeTest, SamplesAfterRefusalAreConsumedAndIgnored) {
    hostcommon::EncodeSettings s = Settings();
    s.bitrate = 1000;
    hostcommon::PeldrinProcess peldrin;
    Start(peldrin);
    ASSERT_TRUE(peldrin.sendHeader(s));
    ASSERT_EQ(peldrin.readReply(), 1);
    const std::string pcm = pcmBytes(300000);  // more than a pipe holds
    // Returns only if the refused program keeps reading. One that stopped taking samples would
    // leave this call waiting on a full pipe.
    ASSERT_TRUE(peldrin.sendSample(pcm.data(), static_cast<std::uint32_t>(pcm.size())));
    // Codes 0, 1 and 2 are sample, finish and abort; 7 is none of them and has to be skipped here
    // as well.
    ASSERT_TRUE(peldrin.sendCode(7));
    ASSERT_TRUE(peldrin.sendFinish());
    EXPECT_EQ(peldrin.readReply(), 1);
    EXPECT_EQ(peldrin.wait(), 0);
}

TEST_F(PeldrinPipeTest, UnknownCommandsAreIgnored) {
    hostcommon::PeldrinProcess peldrin;
    Start(peldrin);
    ASSERT_TRUE(peldrin.sendHeader(Settings()));
    ASSERT_EQ(peldrin.readReply(), 0);
    const std::string pcm = music(0.5);
    // An unknown code has no length or data after it, so the next four bytes must be read as a
    // command again. If the program skipped more or less, the following sample would be misread.
    ASSERT_TRUE(peldrin.sendCode(7));
    ASSERT_TRUE(peldrin.sendSample(pcm.data(), static_cast<std::uint32_t>(pcm.size())));
    // All bits set, which is -1 when read as a signed number.
    ASSERT_TRUE(peldrin.sendCode(0xFFFFFFFF));
    // A sample of length 0 is valid and must neither end the encode nor add audio.
    ASSERT_TRUE(peldrin.sendSample(pcm.data(), 0));
    ASSERT_TRUE(peldrin.sendFinish());
    EXPECT_EQ(peldrin.readReply(), 1);
    EXPECT_EQ(peldrin.wait(), 0);
    EXPECT_NEAR(readback::probe(output_).durationSeconds, 0.5, 0.1);
}

TEST_F(PeldrinPipeTest, ShortRequestsEndWithAMessageAndNoReply) {
    // 290 bytes: 261 for the name, five numbers of 4 bytes, and nine NULs for the empty tags.
    const std::string whole = Request().header(base_).bytes();
    // The lengths are 0, 261, 271, 287 and 281. The last request is whole up to its tag length but
    // has no tag bytes, so a large claim must end like a plain short read.
    const std::string cuts[] = {
        "",
        whole.substr(0, 261),                                                            // closed after the base name
        whole.substr(0, 261 + 10),                                                       // inside the header numbers
        whole.substr(0, whole.size() - 3),                                               // inside the tag block
        Request().nameField(base_).u32(1).u32(2).u32(3).u32(4).u32(0x7FFFFFFF).bytes(),  // claims 2 GiB of tags
    };
    for (const auto &bytes : cuts) {
        SCOPED_TRACE(bytes.size());
        hostcommon::PeldrinProcess peldrin;
        Start(peldrin);
        peldrin.send(bytes.data(), bytes.size());
        // Closing the pipe is what makes the request short; while it is open, the program would
        // wait for the rest.
        peldrin.closeRequest();
        EXPECT_EQ(peldrin.readReply(), -1);
        EXPECT_EQ(peldrin.wait(), -1);
        EXPECT_EQ(Messages(), kRequestFailed);
        EXPECT_FALSE(fileExists(output_));
    }
}

TEST_F(PeldrinPipeTest, UnreadReadyReplyIsFatal) {
    // A host that closes its reply end before reading: the program cannot
    // say it is ready and must not leave a file behind.
    hostcommon::PeldrinProcess peldrin;
    Start(peldrin);
    ASSERT_TRUE(peldrin.sendHeader(Settings()));
    peldrin.closeReply();
    ASSERT_TRUE(peldrin.sendFinish());
    EXPECT_EQ(peldrin.wait(), -1);
    EXPECT_EQ(Messages(), kReplyFailed);
    EXPECT_FALSE(fileExists(output_));
}

// Runs PELDRIN with the given arguments and no pipes at all.
int runWithArguments(std::vector<std::string> args, const std::string &messagesPath) {
    args.insert(args.begin(), kPeldrin);
    const testsupport::ExitStatus status = testsupport::waitForExit(testsupport::startProgram(args, "", messagesPath));
    // An exit code reaches the parent as 0 to 255, so -1 arrives as 255 and the cast turns it
    // back. 1000 is outside that range, so a program ended by a signal matches no expected code.
    return status.exited ? static_cast<signed char>(status.code) : 1000;
}

TEST_F(PeldrinPipeTest, CommandLinesWithoutTwoNumbersAreRefused) {
    // In turn: no argument, one number without its partner, a word that is no number, and two such
    // words in one argument.
    const std::vector<std::vector<std::string>> lines = {{}, {"5"}, {"zz"}, {"x y"}};
    for (const auto &args : lines) {
        EXPECT_EQ(runWithArguments(args, messagesPath_), -1);
        EXPECT_EQ(Messages(), kConnectionFailed);
    }
}

TEST_F(PeldrinPipeTest, HandlesMayComeAsOneArgumentOrTwo) {
    for (bool split : {false, true}) {
        SCOPED_TRACE(split);
        int request[2], reply[2];
        // pipe() sets no close-on-exec flag, so the program can inherit these ends under the same
        // numbers.
        ASSERT_EQ(::pipe(request), 0);
        ASSERT_EQ(::pipe(reply), 0);
        const std::string bytes = Request().header(base_).finish().bytes();
        // The whole conversation is 294 bytes, which a pipe holds, so it can be written before the
        // program runs.
        ASSERT_EQ(::write(request[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(request[1]);
        char r[16], w[16];
        // Handles are passed in hexadecimal: descriptor 10 becomes "a".
        std::snprintf(r, sizeof r, "%x", request[0]);
        std::snprintf(w, sizeof w, "%x", reply[1]);
        std::vector<std::string> args =
            split ? std::vector<std::string>{r, w} : std::vector<std::string>{std::string(r) + " " + w};
        EXPECT_EQ(runWithArguments(args, messagesPath_), 0);
        ::close(request[0]);
        ::close(reply[1]);
        // Room for more than the two expected bytes, so a surplus reply would show in the count.
        // The program has ended by now, so both replies are already waiting.
        char got[4] = {};
        EXPECT_EQ(::read(reply[0], got, sizeof got), 2);
        EXPECT_EQ(std::string(got, 2), kReady + '\1');
        ::close(reply[0]);
        // A finish without samples still leaves a file. It is removed afterwards, so the second
        // round cannot pass on the first one's output.
        EXPECT_TRUE(fileExists(output_));
        ::unlink(output_.c_str());
    }
}

TEST_F(PeldrinPipeTest, TagBlocksWithoutAllTerminatorsAreReadUpToTheirEnd) {
    struct Case {
        const char *what;
        std::string block;
        const char *title, *author;
    };
    // The explicit length 7 keeps the NUL inside "One\0Two"; without it the block would end after
    // "One".
    const Case cases[] = {
        {"one text, no terminator", "Solo", "Solo", ""},
        {"two texts, the second unterminated", std::string("One\0Two", 7), "One", "Two"},
        {"an empty block", "", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        hostcommon::PeldrinProcess peldrin;
        Start(peldrin);
        const std::string pcm = music(0.3);
        // Sent in one go before a reply is read: header, samples and finish. With 0.3 s of PCM
        // that is about 53 KB, less than the 64 KiB a Linux pipe holds by default.
        const std::string bytes = Request().header(base_, 128000, 44100, 2, 0, c.block).sample(pcm).finish().bytes();
        ASSERT_TRUE(peldrin.send(bytes.data(), bytes.size()));
        EXPECT_EQ(peldrin.readReply(), 0);
        EXPECT_EQ(peldrin.readReply(), 1);
        EXPECT_EQ(peldrin.wait(), 0);
        readback::Tags tags = readback::readTags(output_);
        EXPECT_EQ(tags.title, c.title);
        EXPECT_EQ(tags.author, c.author);
        // Texts the block does not reach count as empty, and an empty album is not stored.
        EXPECT_EQ(tags.attributes.count("WM/AlbumTitle"), 0u);
        ::unlink(output_.c_str());
    }
}

}  // namespace

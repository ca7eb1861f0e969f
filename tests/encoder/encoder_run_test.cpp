// A whole encoder run against the recording fake runtime, fed through real
// pipes: the calls made and their order, the attributes, the sample clock,
// the replies, the exit code, and the answer to each kind of bad input.
#include "encoder/encoder_run.h"
#include "fake_runtime.h"
#include "request_builder.h"
#include "testsupport/files.h"
#include "textkit/utf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using testing_encoder::pcmBytes;
using testing_encoder::Request;
using testing_encoder::tagBlock;

struct RunResult {
    int exitCode;
    std::string replies;
    std::string messages;  // the message box lines
};

void writeAll(int fd, const std::string &bytes) {
    std::size_t done = 0;
    // A pipe holds far less than the largest requests of these tests, so one write may take only a
    // part of the bytes.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;  // the encoder stopped reading
        done += static_cast<std::size_t>(n);
    }
}

// Ends when the last write end of the pipe is closed; the caller must therefore close its own
// write end first, or this would wait forever.
std::string readAll(int fd) {
    std::string all;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<std::size_t>(n));
    return all;
}

enum class ReplyPipe { Open, ClosedByHost };

// Runs the encoder on the given request bytes as a host would feed them:
// the request pipe ends when all bytes are sent.
RunResult runEncoderOn(const std::string &requestBytes, ReplyPipe replyState = ReplyPipe::Open) {
    int request[2], reply[2];
    // Exit code 999 stands for a failure of the test's own setup; no test expects it.
    if (::pipe(request) != 0 || ::pipe(reply) != 0) return {999, "", "pipe failed"};
    // With its only reader gone, the encoder's first reply fails as it would after the host has
    // died.
    if (replyState == ReplyPipe::ClosedByHost) ::close(reply[0]);
    // The host needs a thread of its own: a request larger than the pipe blocks the writer until
    // the encoder reads, and on one thread neither would ever go on.
    std::thread host([&] {
        writeAll(request[1], requestBytes);
        ::close(request[1]);
    });
    char commandLine[32];
    // The two pipe ends are passed as hexadecimal numbers, the request first, in the form
    // parsePipeHandles reads.
    std::snprintf(commandLine, sizeof commandLine, "%x %x", request[0], reply[1]);
    testing::internal::CaptureStderr();
    RunResult result;
    result.exitCode = encoder::runEncoder(commandLine, fakes::fakeRuntime());
    result.messages = testing::internal::GetCapturedStderr();
    ::close(request[0]);  // lets the host thread finish if the encoder stopped early
    host.join();
    ::close(reply[1]);
    // The replies can wait in the pipe until the run is over, since a run sends only a few bytes
    // and never fills it.
    if (replyState == ReplyPipe::Open) {
        result.replies = readAll(reply[0]);
        ::close(reply[0]);
    }
    return result;
}

// Builds bytes that may include 0, which a string literal would end at. As replies, the first byte
// is the ready reply, 0 for a successful setup and 1 for a failed one; the second is the closing
// reply, which is 1 in all runs here that send it.
std::string byteString(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

using testsupport::fileExists;

// The tests that look at deletion create the output file themselves through this, before the run,
// and check afterwards whether it is still there.
void touch(const std::string &path) {
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd >= 0) ::close(fd);
}

// Compares the whole entry including its argument, so "AllocateSample(64)" does not match a sample
// of another size.
bool logged(const std::string &call) {
    for (const auto &c : fakes::writerWorld.log)
        if (c == call) return true;
    return false;
}

// The texts are compared whole, with the caption in front and the line break at the end. They tell
// apart three failures: reading the request, reading the command line and sending a reply.
const char kRequestFailed[] = "Fatal Error: Data transfer MOSK.DLL -> PELDRIN.EXE failed\n";
const char kConnectionFailed[] = "Fatal Error: Connection MOSK.DLL -> PELDRIN.EXE failed\n";
const char kReplyFailed[] = "Fatal Error: Data transfer PELDRIN.EXE -> MOSK.DLL failed\n";

class EncoderRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The host thread writes to the pipe directly and may find it closed when the encoder
        // stops early. The signal would then end the whole test program.
        std::signal(SIGPIPE, SIG_IGN);
        fakes::resetWorlds();
        ASSERT_TRUE(temp_.made());
        dir_ = temp_.path();
        // The header carries the base name without an extension; the encoder adds ".wma" to it.
        base_ = dir_ + "/song";
        output_ = base_ + ".wma";
    }
    void TearDown() override { EXPECT_EQ(fakes::liveObjects, 0) << "a runtime object was not released"; }
    testsupport::TempDir temp_{"encoder_run_test"};
    std::string dir_, base_, output_;
};

TEST_F(EncoderRunTest, FinishedRunCallsTheWriterInOrder) {
    RunResult r = runEncoderOn(Request().header(base_).sample(pcmBytes(8)).finish().bytes());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.replies, byteString({0, 1}));
    EXPECT_EQ(r.messages, "");
    // One sample of 8 bytes and no tags give the shortest full sequence. The attribute is set
    // before BeginWriting, and a sample is allocated at its exact size before it is written.
    const std::vector<std::string> expected = {"WMCreateWriter",
                                               "SetProfile",
                                               "SetOutputFilename",
                                               "GetInputCount",
                                               "GetInputProps(0)",
                                               "InputProps::SetMediaType",
                                               "SetInputProps(0)",
                                               "QueryInterface(IWMHeaderInfo)",
                                               "QueryInterface(IWMWriterAdvanced)",
                                               "SetLiveSource(FALSE)",
                                               "SetAttribute(0)",
                                               "BeginWriting",
                                               "AllocateSample(8)",
                                               "WriteSample(0)",
                                               "Flush",
                                               "EndWriting"};
    EXPECT_EQ(fakes::writerWorld.log, expected);
    EXPECT_TRUE(fakes::writerWorld.profileHadOneStream);
    EXPECT_EQ(fakes::writerWorld.outputName, textkit::utf8ToUtf16(base_ + ".wma"));
}

TEST_F(EncoderRunTest, WriterInputIsFixedPcm) {
    runEncoderOn(Request().header(base_).finish().bytes());
    const WM_MEDIA_TYPE &type = fakes::writerWorld.inputType.type();
    EXPECT_TRUE(type.majortype == WMMEDIATYPE_Audio);
    EXPECT_TRUE(type.subtype == WMMEDIASUBTYPE_PCM);
    EXPECT_EQ(type.bFixedSizeSamples, TRUE);
    EXPECT_EQ(type.bTemporalCompression, FALSE);
    // One frame: 2 channels of 2 bytes. At 44100 frames per second this gives the 176400 bytes per
    // second checked below, the number on which the sample clock rests.
    EXPECT_EQ(type.lSampleSize, 4u);
    EXPECT_TRUE(type.formattype == WMFORMAT_WaveFormatEx);
    // PCM has no extra bytes, so the block is the bare structure and cbSize is 0.
    EXPECT_EQ(type.cbFormat, 18u);
    const WAVEFORMATEX *wave = fakes::writerWorld.inputType.waveFormat();
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(wave->wFormatTag, 1);
    EXPECT_EQ(wave->nChannels, 2);
    EXPECT_EQ(wave->nSamplesPerSec, 44100u);
    EXPECT_EQ(wave->nAvgBytesPerSec, 176400u);
    EXPECT_EQ(wave->nBlockAlign, 4);
    EXPECT_EQ(wave->wBitsPerSample, 16);
    EXPECT_EQ(wave->cbSize, 0);
}

std::u16string utf16Value(const fakes::Attribute &a) {
    // The byte count is halved into units and copied with memcpy, since a byte buffer need not be
    // aligned for char16_t. The terminator stays in the result, so the expected texts have to
    // carry one as well.
    std::u16string s(a.value.size() / 2, u'\0');
    std::memcpy(&s[0], a.value.data(), s.size() * 2);
    return s;
}

TEST_F(EncoderRunTest, TagsBecomeAttributesInOrderWithTheirTypes) {
    const std::string tags = tagBlock({"Title", "Author", "Album", "1999", "Genre", "Descr", "(c)", "http://x", "Enc"});
    runEncoderOn(Request().header(base_, 128000, 44100, 2, 5, tags).finish().bytes());
    const auto &attributes = fakes::writerWorld.attributes;
    struct Expected {
        const char16_t *name;
        WMT_ATTR_DATATYPE type;
        std::u16string text;  // for strings, with the terminator
    };
    // The nine texts keep the order of the tag block. Use_DRM comes first, and the two track
    // attributes stand between the eighth text and the ninth, which makes twelve. For the numbers
    // the empty text is not compared; their bytes are checked after the loop.
    const Expected expected[] = {
        {u"Use_DRM", WMT_TYPE_BOOL, u""},
        {u"Title", WMT_TYPE_STRING, std::u16string(u"Title") + u'\0'},
        {u"Author", WMT_TYPE_STRING, std::u16string(u"Author") + u'\0'},
        {u"WM/AlbumTitle", WMT_TYPE_STRING, std::u16string(u"Album") + u'\0'},
        {u"WM/Year", WMT_TYPE_STRING, std::u16string(u"1999") + u'\0'},
        {u"WM/Genre", WMT_TYPE_STRING, std::u16string(u"Genre") + u'\0'},
        {u"Description", WMT_TYPE_STRING, std::u16string(u"Descr") + u'\0'},
        {u"Copyright", WMT_TYPE_STRING, std::u16string(u"(c)") + u'\0'},
        {u"WM/PromotionURL", WMT_TYPE_STRING, std::u16string(u"http://x") + u'\0'},
        {u"WM/Track", WMT_TYPE_DWORD, u""},
        {u"WM/TrackNumber", WMT_TYPE_DWORD, u""},
        {u"EncodedBy", WMT_TYPE_STRING, std::u16string(u"Enc") + u'\0'},
    };
    ASSERT_EQ(attributes.size(), std::size(expected));
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(attributes[i].name, expected[i].name);
        EXPECT_EQ(attributes[i].type, expected[i].type);
        if (expected[i].type == WMT_TYPE_STRING) {
            EXPECT_EQ(utf16Value(attributes[i]), expected[i].text);
        }
    }
    EXPECT_EQ(attributes[0].value, std::vector<BYTE>(4, 0)) << "Use_DRM is a 4-byte FALSE";
    // The number is stored with its lowest byte first.
    EXPECT_EQ(attributes[9].value, (std::vector<BYTE>{5, 0, 0, 0})) << "WM/Track is the 4-byte number 5";
    EXPECT_EQ(attributes[10].value, (std::vector<BYTE>{5, 0, 0, 0})) << "WM/TrackNumber too";
}

TEST_F(EncoderRunTest, TagBlockShapes) {
    struct Case {
        const char *what;
        std::string block;
        std::vector<std::pair<std::u16string, std::u16string>> strings;  // name, text
    };
    // The explicit length keeps the NULs in "a\0b\0c"; without it the string would end at the
    // first one. In the malformed text the literal is split, because "\xffb" would be read as a
    // single escape.
    const Case cases[] = {
        {"nine empty texts", std::string(9, '\0'), {}},
        {"no block at all", "", {}},
        {"fewer than nine terminators",
         std::string("a\0b\0c", 5),
         {{u"Title", u"a"}, {u"Author", u"b"}, {u"WM/AlbumTitle", u"c"}}},
        {"no terminator", "only", {{u"Title", u"only"}}},
        {"bytes after the ninth text are ignored",
         tagBlock({"", "", "", "", "", "", "", "", "E", "extra"}),
         {{u"EncodedBy", u"E"}}},
        {"code page text",
         tagBlock({"Bj\xc3\xb6rk \xe2\x99\xab \xf0\x9d\x84\x9e", "", "", "", "", "", "", "", ""}),
         {{u"Title", u"Bj\u00f6rk \u266b \U0001D11E"}}},
        {"malformed code page text",
         tagBlock({"a\xff"
                   "b",
                   "", "", "", "", "", "", "", ""}),
         {{u"Title", u"a\ufffdb"}}},
        {"only the year", tagBlock({"", "", "", "2001", "", "", "", "", ""}), {{u"WM/Year", u"2001"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fakes::resetWorlds();
        RunResult r = runEncoderOn(Request().header(base_, 128000, 44100, 2, 0, c.block).finish().bytes());
        EXPECT_EQ(r.replies, byteString({0, 1}));
        const auto &attributes = fakes::writerWorld.attributes;
        // The extra one is Use_DRM, which is set in each run. Empty texts produce no attribute,
        // and neither does the track number 0 sent here.
        ASSERT_EQ(attributes.size(), c.strings.size() + 1);
        EXPECT_EQ(attributes[0].name, u"Use_DRM");
        for (std::size_t i = 0; i < c.strings.size(); ++i) {
            EXPECT_EQ(attributes[i + 1].name, c.strings[i].first);
            EXPECT_EQ(utf16Value(attributes[i + 1]), c.strings[i].second + u'\0');
        }
    }
}

TEST_F(EncoderRunTest, OverlongTagTextIsCutToWhatAnAttributeLengthHolds) {
    std::string longTitle(40000, 'x');
    runEncoderOn(Request()
                     .header(base_, 128000, 44100, 2, 0, tagBlock({longTitle, "", "", "", "", "", "", "", ""}))
                     .finish()
                     .bytes());
    const auto &attributes = fakes::writerWorld.attributes;
    ASSERT_EQ(attributes.size(), 2u);
    // 40000 units and a terminator would take 80002 bytes, more than a 16-bit length can hold. The
    // largest even length is 65534: 32766 units of text take 65532 bytes, and the terminator fills
    // the last two.
    EXPECT_EQ(attributes[1].value.size(), 65534u);
    EXPECT_EQ(attributes[1].value[65532], 0);
    EXPECT_EQ(attributes[1].value[65533], 0);
}

TEST_F(EncoderRunTest, SampleClock) {
    struct Case {
        const char *what;
        std::vector<std::size_t> lengths;
        std::vector<QWORD> times;
    };
    // Times are in units of 100 ns, so a byte at 176400 bytes per second lasts 56.689 units. A
    // sample's time is worked out from all bytes before it and truncated only then: after 8 bytes
    // it is 453.5, hence 453, while adding up truncated samples of 226 would give 452.
    const Case cases[] = {
        {"two seconds in two samples", {176400, 176400}, {0, 10000000}},
        {"a 4-byte sample moves the clock by 226.757...", {4, 4}, {0, 226}},
        {"an empty sample leaves the clock", {4, 0, 4, 4}, {0, 226, 226, 453}},
        {"single bytes add up before truncation", {1, 1, 1}, {0, 56, 113}},
        {"lengths need not be whole frames", {3, 5, 1}, {0, 170, 453}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fakes::resetWorlds();
        Request request;
        request.header(base_);
        // The length also serves as the second argument, so samples of different lengths differ in
        // content. The check below builds the same bytes again from the same pair.
        for (std::size_t n : c.lengths) request.sample(pcmBytes(n, static_cast<unsigned>(n)));
        RunResult r = runEncoderOn(request.finish().bytes());
        EXPECT_EQ(r.exitCode, 0);
        const auto &samples = fakes::writerWorld.samples;
        ASSERT_EQ(samples.size(), c.times.size());
        for (std::size_t i = 0; i < samples.size(); ++i) {
            EXPECT_EQ(samples[i].time, c.times[i]) << "sample " << i;
            EXPECT_EQ(samples[i].flags, 0u);
            const std::string sent = pcmBytes(c.lengths[i], static_cast<unsigned>(c.lengths[i]));
            EXPECT_EQ(samples[i].bytes, std::vector<BYTE>(sent.begin(), sent.end()));
        }
    }
}

TEST_F(EncoderRunTest, UnknownCommandsAreIgnored) {
    // An unknown code takes up its own four bytes and nothing more, so the next command starts
    // right behind it. A payload after such a code would itself be read as commands.
    RunResult r =
        runEncoderOn(Request().header(base_).u32(7).sample(pcmBytes(4)).u32(0xFFFFFFFF).u32(3).finish().bytes());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.replies, byteString({0, 1}));
    ASSERT_EQ(fakes::writerWorld.samples.size(), 1u);
    EXPECT_EQ(fakes::writerWorld.samples[0].bytes.size(), 4u);
}

TEST_F(EncoderRunTest, AbortEndsWritingAndDeletesTheFile) {
    touch(output_);  // as the writer would have made it
    RunResult r = runEncoderOn(Request().header(base_).sample(pcmBytes(400)).abort().bytes());
    EXPECT_EQ(r.exitCode, -1);
    // An aborted run sends the same replies as a finished one; the host can tell them apart only
    // by the exit code and the missing file.
    EXPECT_EQ(r.replies, byteString({0, 1}));
    EXPECT_TRUE(logged("Flush"));
    EXPECT_TRUE(logged("EndWriting"));
    EXPECT_FALSE(fileExists(output_));
}

TEST_F(EncoderRunTest, BrokenRequestPipeAfterWritingBeganRemovesTheIncompleteFile) {
    struct Case {
        const char *what;
        std::string tail;  // after the header and one whole sample
        std::size_t samples;
    };
    // A sample is the command 0, a 32-bit length and the bytes. The tails stop inside each of
    // these parts. In the last case 400 bytes are announced and 150 sent, and the writer still
    // gets those 150 as a second sample before the run ends.
    const Case cases[] = {
        {"between two commands", "", 1},
        {"inside a command code", byteString({0, 0}), 1},
        {"inside a sample length", Request().u32(0).raw(byteString({16, 0})).bytes(), 1},
        {"inside a sample's PCM", Request().u32(0).u32(400).raw(pcmBytes(150)).bytes(), 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fakes::resetWorlds();
        touch(output_);
        RunResult r = runEncoderOn(Request().header(base_).sample(pcmBytes(8)).raw(c.tail).bytes());
        EXPECT_EQ(r.exitCode, -1);
        // The ready reply had gone out before the pipe broke. The missing second byte and the exit
        // code of -1 are all the host learns, as no message box appears.
        EXPECT_EQ(r.replies, byteString({0})) << "no closing reply";
        EXPECT_EQ(r.messages, "");
        EXPECT_TRUE(logged("EndWriting"));
        EXPECT_FALSE(fileExists(output_));
        EXPECT_EQ(fakes::writerWorld.samples.size(), c.samples);
    }
    // Looks at what the last case of the table left behind, so the cut sample has to stay the last
    // entry.
    EXPECT_EQ(fakes::writerWorld.samples.back().bytes.size(), 150u) << "a cut sample keeps the bytes that came";
}

TEST_F(EncoderRunTest, SetupFailuresGiveReadyReplyOneAndTouchNothingAfterwards) {
    // SetLiveSource and SetAttribute are left out on purpose: their results do not count, as the
    // next test shows.
    const char *steps[] = {"WMCreateWriter",
                           "SetProfile",
                           "SetOutputFilename",
                           "GetInputCount",
                           "GetInputProps(0)",
                           "InputProps::SetMediaType",
                           "SetInputProps(0)",
                           "QueryInterface(IWMHeaderInfo)",
                           "QueryInterface(IWMWriterAdvanced)",
                           "BeginWriting"};
    const HRESULT results[] = {E_FAIL, S_FALSE};  // anything but S_OK is a failure
    for (const char *step : steps) {
        for (HRESULT result : results) {
            SCOPED_TRACE(std::string(step) + " " + std::to_string(result));
            fakes::resetWorlds();
            touch(output_);  // a file of the same name that this run does not own
            fakes::writerWorld.failure = {step, result};
            // A failed setup does not end the run. The encoder reports 1, goes on reading commands
            // so that the host can send its samples, and still answers the finish.
            RunResult finished = runEncoderOn(Request().header(base_).sample(pcmBytes(64)).finish().bytes());
            // The failure is told by the ready reply alone; the exit code of a finished run stays
            // 0 here.
            EXPECT_EQ(finished.exitCode, 0);
            EXPECT_EQ(finished.replies, byteString({1, 1}));
            EXPECT_EQ(fakes::writerWorld.log.back(), step) << "no step after the failing one";

            // Only the log is cleared. The failure set above stays in force for the second run,
            // which ends with an abort.
            fakes::writerWorld.log.clear();
            RunResult aborted = runEncoderOn(Request().header(base_).sample(pcmBytes(64)).abort().bytes());
            EXPECT_EQ(aborted.exitCode, -1);
            EXPECT_EQ(aborted.replies, byteString({1, 1}));
            EXPECT_FALSE(logged("AllocateSample(64)"));
            EXPECT_FALSE(logged("Flush"));
            EXPECT_FALSE(logged("EndWriting"));
            EXPECT_TRUE(fileExists(output_)) << "only a file this run wrote is deleted";
        }
    }
}

TEST_F(EncoderRunTest, LiveSourceAndAttributeResultsAreNotLookedAt) {
    for (const char *step : {"SetLiveSource(FALSE)", "SetAttribute(0)"}) {
        SCOPED_TRACE(step);
        fakes::resetWorlds();
        fakes::writerWorld.failure = {step, E_FAIL};
        // The ready reply is still 0, although the call was answered with E_FAIL.
        EXPECT_EQ(runEncoderOn(Request().header(base_).finish().bytes()).replies, byteString({0, 1}));
    }
}

TEST_F(EncoderRunTest, NoMatchingCodecFormatGivesReadyReplyOne) {
    // The list holds just the fake's default format, which has to stay away from 320000 bit/s for
    // this test to mean anything.
    fakes::profileWorld.codecs = {{fakes::Format{}}};
    RunResult r = runEncoderOn(Request().header(base_, 320000).finish().bytes());
    EXPECT_EQ(r.replies, byteString({1, 1}));
    EXPECT_TRUE(fakes::writerWorld.log.empty()) << "no writer without a profile";
}

TEST_F(EncoderRunTest, BaseNames) {
    struct Case {
        const char *what;
        std::string field;  // the 261 bytes as sent
        bool accepted;
    };
    const std::string dir = dir_ + "/";
    // The field has 261 bytes, but a name may use only 256 of them. The directory counts towards
    // the length, so the filler is worked out from its size. Each case fills the field exactly,
    // which the loop checks before sending it.
    const Case cases[] = {
        {"256 bytes", dir + std::string(256 - dir.size(), 'n') + std::string(5, '\0'), true},
        {"257 bytes", dir + std::string(257 - dir.size(), 'n') + std::string(4, '\0'), false},
        {"260 bytes", dir + std::string(260 - dir.size(), 'n') + '\0', false},
        {"no NUL in the field", dir + std::string(261 - dir.size(), 'n'), false},
        {"empty", std::string(261, '\0'), false},
        {"bytes after the NUL are ignored", base_ + '\0' + std::string(261 - base_.size() - 1, 'z'), true},
        {"not valid in the code page", base_ + "\xff\xfe" + std::string(261 - base_.size() - 2, '\0'), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fakes::resetWorlds();
        ASSERT_EQ(c.field.size(), 261u);
        Request request;
        // The header spelled out: name field, bitrate, sample rate, channels, track, length of the
        // tag block and the block itself, here nine empty texts.
        request.raw(c.field).u32(128000).u32(44100).u32(2).u32(0).u32(9).raw(std::string(9, '\0')).finish();
        RunResult r = runEncoderOn(request.bytes());
        EXPECT_EQ(r.exitCode, 0);
        // A refused name is answered like a failed setup: the run goes on up to the finish and
        // exits with 0.
        EXPECT_EQ(r.replies, c.accepted ? byteString({0, 1}) : byteString({1, 1}));
        if (c.accepted) {
            // The name ends at the first NUL, whatever bytes follow it in the field.
            std::string name = c.field.substr(0, c.field.find('\0')) + ".wma";
            EXPECT_EQ(fakes::writerWorld.outputName, textkit::utf8ToUtf16(name));
        } else {
            EXPECT_TRUE(fakes::writerWorld.log.empty()) << "refused before any writer exists";
        }
    }
}

TEST_F(EncoderRunTest, ShortOrOversizedHeaderEndsTheRunWithoutReply) {
    const std::string whole =
        Request().header(base_, 128000, 44100, 2, 3, tagBlock({"T", "", "", "", "", "", "", "", ""})).bytes();
    struct Case {
        const char *what;
        std::string bytes;
    };
    // The cuts follow the layout: 261 bytes of name, four 32-bit numbers up to the track at 277,
    // then the block length at 281. 263 falls in the middle of the bitrate. The last two cases are
    // refused for the length they claim, before a block of that size is read.
    const Case cases[] = {
        {"nothing", ""},
        {"half a name", whole.substr(0, 100)},
        {"name only", whole.substr(0, 261)},
        {"inside the bitrate", whole.substr(0, 263)},
        {"up to the track", whole.substr(0, 261 + 16)},
        {"tag block length, no block", whole.substr(0, 261 + 20)},
        {"tag block cut short", whole.substr(0, whole.size() - 1)},
        {"a claimed length above 1 MiB", Request()
                                             .nameField(base_)
                                             .u32(128000)
                                             .u32(44100)
                                             .u32(2)
                                             .u32(0)
                                             .u32(1024 * 1024 + 1)
                                             .raw(std::string(64, '\0'))
                                             .bytes()},
        {"a claimed length of 4 GiB", Request().nameField(base_).u32(1).u32(2).u32(3).u32(4).u32(0xFFFFFFFF).bytes()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fakes::resetWorlds();
        RunResult r = runEncoderOn(c.bytes);
        EXPECT_EQ(r.exitCode, -1);
        EXPECT_EQ(r.replies, "");
        // The message box is the only sign of this failure besides the exit code: no ready reply
        // is sent, and neither the profile nor the writer has been touched.
        EXPECT_EQ(r.messages, kRequestFailed);
        EXPECT_TRUE(fakes::writerWorld.log.empty());
        EXPECT_TRUE(fakes::profileWorld.log.empty());
    }
}

TEST_F(EncoderRunTest, TagBlockOfOneMebibyteIsAccepted) {
    // The limit includes 1 MiB itself; one byte more is refused in the test above. A block of this
    // size also exceeds what a pipe holds, so it has to be put together from several reads.
    std::string block(1024 * 1024, 'a');
    block[1024 * 1024 - 1] = '\0';
    RunResult r = runEncoderOn(Request().header(base_, 128000, 44100, 2, 0, block).finish().bytes());
    EXPECT_EQ(r.replies, byteString({0, 1}));
}

TEST_F(EncoderRunTest, CommandLinesWithoutTwoNumbersAreRefused) {
    // The cases lack the second number, start with something that is no hexadecimal digit, or
    // separate the numbers with a comma. All must be refused before the profile search starts.
    for (const char *line : {"", " ", "5", "zz 4", "5,6", "g 7"}) {
        SCOPED_TRACE(line);
        fakes::resetWorlds();
        testing::internal::CaptureStderr();
        EXPECT_EQ(encoder::runEncoder(line, fakes::fakeRuntime()), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), kConnectionFailed);
        EXPECT_TRUE(fakes::profileWorld.log.empty());
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(encoder::runEncoder(nullptr, fakes::fakeRuntime()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kConnectionFailed);
}

TEST_F(EncoderRunTest, CommandLineReading) {
    HANDLE request = nullptr, reply = nullptr;
    // The numbers are hexadecimal without a prefix: 1f is 31 and a0 is 160.
    ASSERT_TRUE(encoder::parsePipeHandles("1f a0", request, reply));
    EXPECT_EQ(request, handleFromNumber(0x1f));
    EXPECT_EQ(reply, handleFromNumber(0xa0));
    // The two handles may arrive as separate arguments or as one. Joining leaves out the program
    // name and gives the same line for both, ready for parsePipeHandles.
    char program[] = "PELDRIN", a[] = "3", b[] = "4", both[] = "3 4";
    char *split[] = {program, a, b, nullptr};
    char *joined[] = {program, both, nullptr};
    EXPECT_EQ(encoder::joinArguments(3, split), "3 4");
    EXPECT_EQ(encoder::joinArguments(2, joined), "3 4");
    EXPECT_EQ(encoder::joinArguments(1, split), "");
}

TEST_F(EncoderRunTest, UnwritableReadyReplyIsFatalAndLeavesNoFile) {
    touch(output_);
    // The setup succeeds, so the file belongs to this run and is removed again when the ready
    // reply cannot be delivered.
    RunResult r = runEncoderOn(Request().header(base_).finish().bytes(), ReplyPipe::ClosedByHost);
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_EQ(r.messages, kReplyFailed);
    EXPECT_FALSE(fileExists(output_));
}

TEST_F(EncoderRunTest, SampleWithoutBufferIsStillConsumed) {
    struct Case {
        const char *what;
        fakes::Failure failure;
        DWORD capacityShortBy;
    };
    // In the first two cases the failure is tied to the size 100, so the second sample gets its
    // buffer. The shortened capacity applies to both samples, and neither is written.
    const Case cases[] = {
        {"allocation fails", {"AllocateSample(100)", E_OUTOFMEMORY}, 0},
        {"allocation is not S_OK", {"AllocateSample(100)", S_FALSE}, 0},
        {"buffer smaller than asked for", {}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fakes::resetWorlds();
        fakes::writerWorld.failure = c.failure;
        fakes::writerWorld.sampleCapacityShortBy = c.capacityShortBy;
        touch(output_);
        // The unknown command and the large sample behind the lost one show that exactly 100 bytes
        // were skipped. One byte more or less, and the following codes would be misread.
        RunResult r = runEncoderOn(
            Request().header(base_).sample(pcmBytes(100)).u32(7).sample(pcmBytes(200 * 1024)).finish().bytes());
        EXPECT_EQ(r.replies, byteString({0, 1})) << "the stream stayed framed up to the finish";
        EXPECT_EQ(r.exitCode, -1) << "a file with a gap is not a finished file";
        EXPECT_FALSE(fileExists(output_));
        if (c.capacityShortBy == 0) {
            ASSERT_EQ(fakes::writerWorld.samples.size(), 1u);
            EXPECT_EQ(fakes::writerWorld.samples[0].bytes.size(), 200u * 1024);
            // The 100 lost bytes take 100 x 56.689 = 5668.9 units, truncated to 5668, so the audio
            // after the gap keeps its place.
            EXPECT_EQ(fakes::writerWorld.samples[0].time, 5668u) << "the dropped bytes still took their time";
        } else {
            EXPECT_TRUE(fakes::writerWorld.samples.empty());
        }
    }
}

TEST_F(EncoderRunTest, FinishReportsAFileThatIsNotWholeAsFailed) {
    struct Case {
        const char *what;
        fakes::Failure failure;
        std::size_t sampleBytes;
        bool whole;
    };
    // Whole means exit code 0 and a file that is kept. For WriteSample a warning such as S_FALSE
    // is good enough, while AllocateSample and the setup steps insist on S_OK. A refused sample
    // counts only if it held bytes.
    const Case cases[] = {
        {"all went well", {}, 64, true},
        {"a sample refused", {"WriteSample(0)", E_FAIL}, 64, false},
        {"a sample accepted with a warning", {"WriteSample(0)", S_FALSE}, 64, true},
        {"an empty sample refused loses nothing", {"WriteSample(0)", E_FAIL}, 0, true},
        {"flush failed", {"Flush", E_FAIL}, 64, false},
        {"ending failed", {"EndWriting", E_FAIL}, 64, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fakes::resetWorlds();
        touch(output_);
        fakes::writerWorld.failure = c.failure;
        RunResult r = runEncoderOn(Request().header(base_).sample(pcmBytes(c.sampleBytes)).finish().bytes());
        // The closing reply only confirms the finish and is the same in all cases; the exit code
        // tells whether the file is whole.
        EXPECT_EQ(r.replies, byteString({0, 1}));
        EXPECT_EQ(r.exitCode, c.whole ? 0 : -1);
        EXPECT_EQ(fileExists(output_), c.whole);
        // Writing is ended even after a refused sample or a failed flush, before the file is
        // removed.
        EXPECT_TRUE(logged("EndWriting"));
    }
}

TEST_F(EncoderRunTest, HugeSampleIsWrittenInPartsOfSixteenMebibytes) {
    const std::size_t part = 16u * 1024 * 1024;
    const std::string pcm = pcmBytes(part + 8);
    // The second, small sample shows that the stream is still framed after the split and that the
    // clock has counted both parts.
    RunResult r = runEncoderOn(Request().header(base_).sample(pcm).sample(pcmBytes(4)).finish().bytes());
    EXPECT_EQ(r.exitCode, 0);
    const auto &samples = fakes::writerWorld.samples;
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].bytes.size(), part);
    EXPECT_EQ(samples[1].bytes.size(), 8u);
    EXPECT_EQ(samples[1].time, 951089342u);  // 16 MiB x 56.68934240362812
    // 8 more bytes add 453.5 units to 951089342.4, which gives 951089795 after truncation.
    EXPECT_EQ(samples[2].time, 951089795u);
    // The second part must continue at the byte where the first one ended, with nothing repeated
    // or left out.
    EXPECT_TRUE(std::equal(samples[1].bytes.begin(), samples[1].bytes.end(), pcm.begin() + part));
}

}  // namespace

// The decoder object and the module table, against test doubles of the
// runtime, the converter and the host.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "fake_host.h"
#include "fake_runtime.h"
#include "mustral/winamp_in.h"
#include "wma_decoder.h"

namespace {

// The tests compare this with the whole captured stderr, so a second box or a stray message fails
// them as well as a changed text.
const char kUnsupportedLine[] =
    "Unsupported format: WMA's with more than 2 channels or with bits/sample value other than 8 or 16 are not "
    "supported!\n";

// Multiplying by 7 alone would repeat every 256 bytes; adding i / 256 shifts each further block by
// one, so byte 0 is 0 and byte 256 is 1. A chunk taken from a neighbouring position therefore
// shows up as different bytes.
std::vector<BYTE> pattern(size_t length) {
    std::vector<BYTE> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<BYTE>(i * 7 + i / 256);
    return bytes;
}

// Runs one decoder against the global fakes. A test first describes the file in fake::reader(),
// then opens it, and afterwards reads what happened from the reader's journal, the converter and
// the host. Decoding goes on in a thread of its own, so a test waits for writes or for the
// end-of-file message before it looks at the results.
class DecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::resetAll();
        fake::resetHost();
        table_.outMod = fake::outputModule();
        table_.hMainWindow = fake::mainWindow();
    }
    // Ends a playback the test left running, so that it does not go on into the next test's reset
    // of the shared fakes. Closing with nothing open is allowed.
    void TearDown() override { decoder_.CloseFile(); }

    // Call this after fake::resetAll() and before OpenFile, which reads the format. The order is
    // channels, rate, bits, unlike the converter's Init, which takes the bits first.
    void setFormat(WORD channels, DWORD rate, WORD bits) {
        fake::reader().format.nChannels = channels;
        fake::reader().format.nSamplesPerSec = rate;
        fake::reader().format.wBitsPerSample = bits;
    }
    // Times are in units of 100 ns, as in the Windows Media runtime, so 10,000 of them make a
    // millisecond. The contents restart at pattern index 0 for each sample.
    void addSample(QWORD time, size_t length) { fake::reader().samples.push_back({time, pattern(length)}); }
    // Plays the scenario to its end-of-file message.
    void playToEnd() {
        // A failed ASSERT leaves this helper but not the test that called it, so the caller's own
        // checks still run.
        ASSERT_EQ(decoder_.OpenFile("song.wma"), 0);
        ASSERT_TRUE(fake::waitForEndOfFile());
    }

    // Declared before decoder_ so that it is built first and destroyed last. The decoder gets its
    // address, so a test can still change a member such as hMainWindow after the decoder is built.
    In_Module table_{};
    CWmaDecoder decoder_{&table_};
};

// One way for opening to fail: inject changes a freshly reset scenario at a single point, and code
// is what OpenFile then returns. Play turns the same failures into -2, so the module test uses
// these rows too.
struct OpenFailure {
    const char *what;
    void (*inject)(fake::ReaderScenario &);
    int code;
};

// The rows follow the codes from -1 to -11. Code -9 is left out because it also prints
// kUnsupportedLine, while the decoder test over these rows expects an empty stderr; it has tests
// of its own below.
const OpenFailure kOpenFailures[] = {
    {"reader cannot be created", [](fake::ReaderScenario &s) { s.createResult = E_OUTOFMEMORY; }, -1},
    {"file does not open", [](fake::ReaderScenario &s) { s.openResult = NS_E_FILE_OPEN_FAILED; }, -2},
    {"output count fails", [](fake::ReaderScenario &s) { s.outputCountResult = E_FAIL; }, -3},
    {"no output", [](fake::ReaderScenario &s) { s.outputCount = 0; }, -4},
    {"audio and video", [](fake::ReaderScenario &s) { s.outputCount = 2; }, -4},
    {"output props fail", [](fake::ReaderScenario &s) { s.outputPropsResult = E_FAIL; }, -5},
    {"media type size fails", [](fake::ReaderScenario &s) { s.mediaTypeSizeResult = E_FAIL; }, -6},
    {"media type fails", [](fake::ReaderScenario &s) { s.mediaTypeResult = E_FAIL; }, -7},
    {"not audio", [](fake::ReaderScenario &s) { s.majortype = WMMEDIATYPE_Video; }, -8},
    {"no header info", [](fake::ReaderScenario &s) { s.withHeaderInfo = false; }, -10},
    {"no duration", [](fake::ReaderScenario &s) { s.durationResult = ASF_E_NOTFOUND; }, -11},
};

// The reader fakes are reset for each row, so the live and handed-out counts belong to that row
// alone. A sample is queued before the failure is injected, so a reader that was started by
// mistake would have something to hand out.
TEST_F(DecoderTest, EachOpenFailureHasItsCodeReleasesTheReaderAndStartsNothing) {
    for (const OpenFailure &failure : kOpenFailures) {
        SCOPED_TRACE(failure.what);
        fake::resetAll();
        addSample(0, 4096);
        failure.inject(fake::reader());
        testing::internal::CaptureStderr();
        EXPECT_EQ(decoder_.OpenFile("song.wma"), failure.code);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(fake::readerJournal().live.load(), 0);
        EXPECT_EQ(fake::readerJournal().samplesHandedOut.load(), 0);
    }
    // The host is not reset inside the loop, so these two zeros cover the failures of all rows
    // together.
    EXPECT_EQ(fake::host().writeCount.load(), 0);
    EXPECT_EQ(fake::host().eofMessages.load(), 0);
}

TEST_F(DecoderTest, FormatsBeyondTwoChannelsOrEightAndSixteenBitsShowTheBoxAndStartNothing) {
    struct Case {
        WORD channels;
        DWORD rate;
        WORD bits;
    };
    // Zero is refused for channels, bits and rate just as too large a value is for the first two.
    // The last row has a valid channel count and bit depth and a rate of 0, and still gives the
    // same code and the same line.
    const Case cases[] = {{6, 44100, 16}, {3, 48000, 16}, {2, 44100, 24},
                          {2, 44100, 32}, {1, 8000, 0},   {0, 44100, 16} /* no channels: no frame to convert */,
                          {2, 0, 16}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.bits) + " bits");
        fake::resetAll();
        setFormat(c.channels, c.rate, c.bits);
        addSample(0, 4096);
        testing::internal::CaptureStderr();
        EXPECT_EQ(decoder_.OpenFile("song.wma"), -9);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), kUnsupportedLine);
        EXPECT_EQ(fake::readerJournal().live.load(), 0);
        EXPECT_EQ(fake::readerJournal().samplesHandedOut.load(), 0);
    }
}

// Stereo at 48 kHz and 16 bits is a format that plays in the chunk test below, so -9 here comes
// from the converter's answer alone. A refusal counts even when blocks were handed out, and
// missing blocks count even without a refusal.
TEST_F(DecoderTest, AFormatTheConverterRefusesShowsTheBoxAndStartsNothing) {
    struct Case {
        const char *what;
        bool refuse;
        bool noBlocks;
    };
    const Case cases[] = {{"refused, blocks handed out", true, false}, {"no blocks", false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake::resetAll();
        setFormat(2, 48000, 16);
        addSample(0, 4096);
        fake::converter().refuseFormats = c.refuse;
        fake::converter().giveNoBlocks = c.noBlocks;
        testing::internal::CaptureStderr();
        EXPECT_EQ(decoder_.OpenFile("song.wma"), -9);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), kUnsupportedLine);
        EXPECT_EQ(fake::readerJournal().live.load(), 0);
        EXPECT_EQ(fake::readerJournal().samplesHandedOut.load(), 0);
    }
    EXPECT_EQ(fake::host().writeCount.load(), 0);
}

// The media type is still audio, so the code is -9 with its box and not the -8 of a file that is
// not audio.
TEST_F(DecoderTest, AnAudioTypeWithoutFormatBlockIsUnsupported) {
    fake::reader().withFormatBlock = false;
    testing::internal::CaptureStderr();
    EXPECT_EQ(decoder_.OpenFile("song.wma"), -9);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kUnsupportedLine);
    EXPECT_EQ(fake::readerJournal().live.load(), 0);
}

// No format is set, so this relies on the scenario's default being 44100 Hz, 16-bit stereo, the
// one format that skips the converter. The lengths 1 and 100000 show that such samples are neither
// cut to whole frames nor split at 32768 bytes.
TEST_F(DecoderTest, PassThroughWritesEachSampleOnceFromTheReadersBuffer) {
    const size_t lengths[] = {8192, 1, 100000, 4, 32768};
    QWORD time = 0;
    for (size_t length : lengths) addSample(time += 1000000, length);
    playToEnd();
    const auto &journal = fake::readerJournal();
    const auto &writes = fake::host().writes;
    ASSERT_EQ(writes.size(), std::size(lengths));
    for (size_t i = 0; i < writes.size(); ++i) {
        // Equal addresses prove that the output was given the reader's own buffer and not a copy
        // of it.
        EXPECT_EQ(static_cast<const void *>(writes[i].data), journal.sampleBuffers[i]);
        EXPECT_EQ(writes[i].length, static_cast<int>(lengths[i]));
    }
    EXPECT_TRUE(fake::converter().resampleFrames.empty());
    EXPECT_EQ(fake::converter().flushCalls, 0);
    EXPECT_EQ(fake::host().eofMessages.load(), 1);
    // The times step by 1,000,000, so this is the fifth sample's 5,000,000, half a second.
    EXPECT_EQ(decoder_.lastSampleTime(), time);
}

// Init is called even for 44100/16/2, whose samples do not go through the converter. The fakes are
// not reset between the two files, so initCalls counts both.
TEST_F(DecoderTest, EveryFileInitialisesTheConverterWithItsSourceFormat) {
    setFormat(1, 22050, 8);
    EXPECT_EQ(decoder_.OpenFile("a.wma"), 0);
    // In order: source bits, channels and rate, the largest source block in bytes, then target
    // bits, channels and rate.
    EXPECT_EQ(fake::converter().initArguments, (std::vector<unsigned>{8, 1, 22050, 32768, 16, 2, 44100}));
    setFormat(2, 44100, 16);
    EXPECT_EQ(decoder_.OpenFile("b.wma"), 0);
    EXPECT_EQ(fake::converter().initArguments, (std::vector<unsigned>{16, 2, 44100, 32768, 16, 2, 44100}));
    EXPECT_EQ(fake::converter().initCalls, 2);
}

// One sample of sampleBytes bytes and the frame count that each Resample call must get for it, in
// call order.
struct ChunkCase {
    WORD channels;
    DWORD rate;
    WORD bits;
    size_t sampleBytes;
    std::vector<unsigned> frames;
};

// A full chunk holds 32768 bytes divided by the frame size. In the first row a frame is 2 bytes:
// two chunks of 16384 frames take 65536 of the 70000 bytes, and the remaining 4464 make 2232
// frames. In the last row 3 bytes are left of a 4-byte frame, which gives a call with 0 frames.
const ChunkCase kChunkCases[] = {
    {1, 22050, 16, 70000, {16384, 16384, 2232}},
    {2, 44100, 8, 40000, {16384, 3616}},  // 8-bit stereo: a 2-byte frame
    {2, 48000, 16, 40000, {8192, 1808}},  // only 44100/2/16 passes through
    {1, 8000, 8, 32768, {32768}},         // exactly one full chunk
    {2, 22050, 16, 32771, {8192, 0}},     // a partial last frame is dropped
};

TEST_F(DecoderTest, ConvertedAudioGoesThroughTheConverterInChunksOfAtMost32768Bytes) {
    for (const ChunkCase &c : kChunkCases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.sampleBytes) + " bytes");
        fake::resetAll();
        // The writes are compared case by case, so the host must start empty for each one as well.
        fake::resetHost();
        setFormat(c.channels, c.rate, c.bits);
        addSample(0, c.sampleBytes);
        playToEnd();
        EXPECT_EQ(fake::converter().resampleFrames, c.frames);
        std::vector<int> expected;
        // A target frame is 4 bytes, two 16-bit channels, and two of them are expected for each
        // source frame: 2232 source frames make a write of 17856 bytes. A chunk of 0 frames is
        // expected as a write of length 0.
        for (unsigned f : c.frames) expected.push_back(static_cast<int>(f * 2 * 4));
        std::vector<int> written;
        for (const auto &w : fake::host().writes) written.push_back(w.length);
        EXPECT_EQ(written, expected);
    }
}

TEST_F(DecoderTest, TheConverterSeesTheBytesOfEachChunk) {
    setFormat(1, 22050, 16);
    addSample(0, 70000);
    playToEnd();
    std::vector<BYTE> whole = pattern(70000);
    // The third chunk starts at 2 * 32768 = 65536 and holds the last 4464 bytes, so a decoder that
    // did not move on through the sample or passed a wrong length would fail here.
    EXPECT_EQ(fake::converter().lastInput, std::vector<BYTE>(whole.begin() + 65536, whole.end()));
}

// The 4800 bytes fit in one chunk and give the first write; the 123 frames from Flush give the
// second, 492 bytes long.
TEST_F(DecoderTest, TheConvertersTailIsWrittenOnceAtTheEndOfAConvertedFile) {
    setFormat(2, 48000, 16);
    addSample(0, 4800);
    fake::converter().flushFrames = 123;
    playToEnd();
    EXPECT_EQ(fake::converter().flushCalls, 1);
    ASSERT_EQ(fake::host().writes.size(), 2u);
    EXPECT_EQ(fake::host().writes.back().length, 123 * 4);
}

TEST_F(DecoderTest, EndOfFileWaitsForTheOutputToStopPlayingThenPostsOnce) {
    // The output answers three times that it is still playing, and the fourth IsPlaying call ends
    // the wait. Each of the three rounds also calls CanWrite once, hence the counts 4 and 3 below.
    fake::host().playingAnswersLeft = 3;
    addSample(0, 4096);
    playToEnd();
    EXPECT_EQ(fake::host().canWriteCalls.load(), 3);
    EXPECT_EQ(fake::host().isPlayingCalls.load(), 4);
    // Closing after the end has been reported must not post the message a second time.
    decoder_.CloseFile();
    EXPECT_EQ(fake::host().eofMessages.load(), 1);
    EXPECT_EQ(fake::host().otherMessages.load(), 0);
}

TEST_F(DecoderTest, EndOfFileIsPostedAtOnceWhenTheOutputIsNotPlaying) {
    addSample(0, 4096);
    playToEnd();
    EXPECT_EQ(fake::host().isPlayingCalls.load(), 1);
    EXPECT_EQ(fake::host().canWriteCalls.load(), 0);
}

// Both samples are written before the error comes, and playToEnd() itself checks that the
// end-of-file message follows.
TEST_F(DecoderTest, AReadErrorInMidFileEndsPlaybackLikeTheEndOfTheFile) {
    addSample(0, 4096);
    addSample(100, 4096);
    fake::reader().endResult = E_UNEXPECTED;
    playToEnd();
    EXPECT_EQ(fake::host().writes.size(), 2u);
}

// With no samples queued, the wait inside playToEnd() is the real check: the host must hear of the
// end even though nothing was written.
TEST_F(DecoderTest, AnEmptyFileStillPostsTheEndOfFile) {
    playToEnd();
    EXPECT_EQ(fake::host().writeCount.load(), 0);
}

TEST_F(DecoderTest, ClosingDuringPlaybackPostsNoEndOfFileAndStopsWriting) {
    addSample(0, 1024);
    fake::reader().endResult = S_OK;  // endless
    ASSERT_EQ(decoder_.OpenFile("song.wma"), 0);
    ASSERT_TRUE(fake::waitForWrites(5));
    decoder_.CloseFile();
    // Counted after CloseFile has returned, because writes may still happen while it runs. The
    // pause then gives a thread that outlived the call time to show itself by writing again.
    int written = fake::host().writeCount.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(fake::host().writeCount.load(), written);
    EXPECT_EQ(fake::host().eofMessages.load(), 0);
    EXPECT_EQ(fake::readerJournal().live.load(), 0);
    EXPECT_EQ(fake::readerJournal().closeCalls.load(), 1);
}

// Both files are endless, so the first one is certainly still playing when the second is opened.
TEST_F(DecoderTest, OpeningWhileAFileIsOpenClosesThatFileFirst) {
    addSample(0, 1024);
    fake::reader().endResult = S_OK;
    ASSERT_EQ(decoder_.OpenFile("first.wma"), 0);
    ASSERT_TRUE(fake::waitForWrites(3));
    ASSERT_EQ(decoder_.OpenFile("second.wma"), 0);
    // The write count runs on across both files, so three more than the present count are awaited
    // to see the second one play.
    ASSERT_TRUE(fake::waitForWrites(fake::host().writeCount.load() + 3));
    decoder_.CloseFile();
    const auto &journal = fake::readerJournal();
    EXPECT_EQ(journal.created.load(), 2);
    // At most one reader may exist at a time, so the first must be released before the second is
    // created. In the same way, mostWritersInside shows that two decode threads were not in the
    // output's Write together.
    EXPECT_EQ(journal.mostLive.load(), 1);
    EXPECT_EQ(journal.live.load(), 0);
    EXPECT_EQ(fake::host().mostWritersInside.load(), 1);
    EXPECT_EQ(fake::host().eofMessages.load(), 0);
}

// A host whose end-of-file handler runs on the posting thread and stops or
// starts playback right there.
CWmaDecoder *decoderForHandler = nullptr;
// The handler is a plain function without a context of its own, so it reaches the decoder and
// hands back its result through globals.
int openResultInHandler = 0;
void stopInHandler(HostWindow *, unsigned int, uintptr_t, intptr_t) {
    openResultInHandler = decoderForHandler->OpenFile("next.wma");
    decoderForHandler->CloseFile();
}

// CloseFile here runs on the decode thread itself, which would hang if it waited for that thread
// to end. An OpenFile from the same place is refused with -2 and creates no second reader.
TEST_F(DecoderTest, StoppingFromTheEndOfFileHandlerOnTheDecodeThreadDoesNotHang) {
    HostWindow window{stopInHandler};
    table_.hMainWindow = &window;
    decoderForHandler = &decoder_;
    addSample(0, 64);
    ASSERT_EQ(decoder_.OpenFile("song.wma"), 0);
    // Polls for up to about five seconds without calling CloseFile, so the release of the reader
    // has to come from the decode thread and not from this one.
    for (int i = 0; i < 5000 && fake::readerJournal().live.load() != 0; ++i) Sleep(1);
    EXPECT_EQ(fake::readerJournal().live.load(), 0);
    EXPECT_EQ(openResultInHandler, -2);
    decoder_.CloseFile();
    EXPECT_EQ(fake::readerJournal().closeCalls.load(), 1);
    EXPECT_EQ(fake::readerJournal().created.load(), 1);
}

TEST_F(DecoderTest, CloseFileIsSafeWhenNothingIsOpenAndTwice) {
    decoder_.CloseFile();
    addSample(0, 16);
    playToEnd();
    decoder_.CloseFile();
    decoder_.CloseFile();
    // One close for three calls: the first found nothing open and the third found the file already
    // closed.
    EXPECT_EQ(fake::readerJournal().closeCalls.load(), 1);
    EXPECT_EQ(fake::readerJournal().live.load(), 0);
}

// The thread is the last thing that can fail, when the reader is already open, so the failing open
// has to release it. The factory has the signature of CreateThread, and a null handle is its sign
// of failure.
TEST_F(DecoderTest, AThreadThatCannotBeCreatedFailsTheOpenAndReleasesTheReader) {
    decoder_.setThreadFactory(
        [](void *, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, DWORD *) -> HANDLE { return nullptr; });
    addSample(0, 16);
    EXPECT_EQ(decoder_.OpenFile("song.wma"), kOpenThreadFailed);
    EXPECT_EQ(fake::readerJournal().live.load(), 0);
    EXPECT_EQ(fake::readerJournal().samplesHandedOut.load(), 0);
    decoder_.CloseFile();
}

TEST_F(DecoderTest, FileNamesMustFitTheUtf16BufferWithTheirTerminator) {
    struct Case {
        const char *what;
        std::string name;
        int code;
    };
    std::string clef;  // U+1D11E: four UTF-8 bytes, two UTF-16 units
    for (int i = 0; i < 512; ++i) clef += "\xF0\x9D\x84\x9E";
    std::string eAcute;
    for (int i = 0; i < 1000; ++i) eAcute += "\xC3\xA9";
    // The buffer holds 1024 UTF-16 units with the terminator, so 1023 is the longest name. Units
    // count, not bytes or characters: 1000 two-byte characters are 2000 bytes but 1000 units and
    // fit, while 512 surrogate pairs are 1024 units and do not.
    const Case cases[] = {
        {"1023 units", std::string(1023, 'a'), 0},   {"1024 units", std::string(1024, 'a'), -2},
        {"1000 two-byte characters", eAcute, 0},     {"512 surrogate pairs", clef, -2},
        {"very long", std::string(100000, 'x'), -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake::resetAll();
        EXPECT_EQ(decoder_.OpenFile(c.name.c_str()), c.code);
        decoder_.CloseFile();
        // The code -2 also stands for a file that does not open; the count of 0 shows that a name
        // too long is refused before a reader is created.
        EXPECT_EQ(fake::readerJournal().created.load(), c.code == 0 ? 1 : 0);
    }
    EXPECT_EQ(decoder_.OpenFile(nullptr), -2);
}

TEST_F(DecoderTest, TheFileNameReachesTheReaderAsUtf16) {
    ASSERT_EQ(decoder_.OpenFile("Se\xC3\xB1or.wma"), 0);
    ASSERT_EQ(fake::readerJournal().openedNames.size(), 1u);
    // The name comes in as UTF-8: the two bytes C3 B1 must arrive as the single unit U+00F1.
    EXPECT_EQ(fake::readerJournal().openedNames[0], u"Se\u00F1or.wma");
}

TEST_F(DecoderTest, TheCallbackInterfaceAnswersNoInterfaceAndCountsReferences) {
    // Starts as a non-null pointer, so the check below proves that QueryInterface cleared it.
    void *object = &object;
    EXPECT_EQ(decoder_.QueryInterface(IID_IUnknown, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    // The count starts at 1, so this pair brings it back there and does not reach 0 on a decoder
    // that is a member of the fixture.
    EXPECT_EQ(decoder_.AddRef(), 2u);
    EXPECT_EQ(decoder_.Release(), 1u);
    EXPECT_EQ(decoder_.OnStatus(WMT_STARTED, S_OK, WMT_TYPE_DWORD, nullptr, nullptr), S_OK);
    EXPECT_EQ(fake::host().eofMessages.load(), 0);
}

// ---- The module table ----

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::resetAll();
        fake::resetHost();
        // The table is one object shared by the tests of this process, so the output module and
        // window are set anew each time; one test below sets outMod to null.
        module_ = winampGetInModule2();
        module_->outMod = fake::outputModule();
        module_->hMainWindow = fake::mainWindow();
    }
    void TearDown() override { module_->Stop(); }
    In_Module *module_ = nullptr;
};

TEST_F(ModuleTest, TheTableIsTheSameEveryTimeAndDescribesThePlugin) {
    EXPECT_EQ(winampGetInModule2(), module_);
    EXPECT_EQ(module_->version, 0x200);
    EXPECT_STREQ(module_->description, "Velmick Windows Media Audio Decoder");
    // The list holds pairs of extension and description and ends with an empty string. The
    // literal's own NUL is that end, and sizeof includes it in the comparison.
    const char extensions[] = "WMA\0Windows Media Audio (*.WMA)\0";
    EXPECT_EQ(std::memcmp(module_->FileExtensions, extensions, sizeof(extensions)), 0);
    EXPECT_EQ(module_->is_seekable, 0);
    EXPECT_EQ(module_->UsesOutputPlug, 1);
    // In the Winamp input interface this member and the three null ones below are for the player
    // to fill in, so the plug-in leaves them null.
    EXPECT_EQ(module_->hDllInstance, nullptr);
    EXPECT_EQ(module_->SAVSAInit, nullptr);
    EXPECT_EQ(module_->dsp_dosamples, nullptr);
    EXPECT_EQ(module_->SetInfo, nullptr);
    for (auto member :
         {(void *)module_->Config, (void *)module_->About, (void *)module_->Init, (void *)module_->Quit,
          (void *)module_->GetFileInfo, (void *)module_->InfoBox, (void *)module_->IsOurFile, (void *)module_->Play,
          (void *)module_->Pause, (void *)module_->UnPause, (void *)module_->IsPaused, (void *)module_->Stop,
          (void *)module_->GetLength, (void *)module_->GetOutputTime, (void *)module_->SetOutputTime,
          (void *)module_->SetVolume, (void *)module_->SetPan, (void *)module_->EQSet, (void *)module_->GetTagRecord}) {
        EXPECT_NE(member, nullptr);
    }
}

TEST_F(ModuleTest, ConfigAndAboutShowTheirBoxes) {
    testing::internal::CaptureStderr();
    module_->Config(nullptr);
    module_->About(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Configuration: No configuration\n"
              "About Velmick Windows Media Audio Decoder: Velmick Windows Media Audio Decoder\n");
}

TEST_F(ModuleTest, TheFileInformationCallbacksLeaveEverythingAlone) {
    EXPECT_EQ(module_->IsOurFile("song.wma"), 0);
    EXPECT_EQ(module_->IsOurFile(""), 0);
    EXPECT_EQ(module_->InfoBox("song.wma", nullptr), 0);
    // The title and the length start with recognisable values, so a callback that writes to either
    // is noticed, both for a named file and for a null name.
    char title[16] = "unchanged";
    int length = -7;
    module_->GetFileInfo("song.wma", title, &length);
    module_->GetFileInfo(nullptr, title, &length);
    EXPECT_STREQ(title, "unchanged");
    EXPECT_EQ(length, -7);
    module_->Init();
    module_->Quit();
    char bands[10] = {};
    module_->EQSet(1, bands, 0);
}

// The times outlive Stop, as the last lines check, so this test has to run before any other that
// plays through the shared table; those stand below it.
TEST_F(ModuleTest, TimesAreZeroBeforeAnyPlayThenComeFromTheFile) {
    EXPECT_EQ(module_->GetLength(), 0);
    EXPECT_EQ(module_->GetOutputTime(), 0);
    fake::reader().duration = 2005000000;  // 3:20.5
    fake::reader().samples.push_back({1234567890, pattern(64)});
    ASSERT_EQ(module_->Play("song.wma"), 0);
    ASSERT_TRUE(fake::waitForEndOfFile());
    // From 100 ns units to milliseconds is a division by 10,000: 2005000000 gives 200500, and the
    // sample time 1234567890 gives 123456 with the rest cut off.
    EXPECT_EQ(module_->GetLength(), 200500);
    EXPECT_EQ(module_->GetOutputTime(), 123456);
    // The table says it is not seekable, so setting a position must leave the reported time as it
    // was.
    module_->SetOutputTime(0);
    EXPECT_EQ(module_->GetOutputTime(), 123456);
    module_->Stop();
    EXPECT_EQ(module_->GetLength(), 200500);
    EXPECT_EQ(module_->GetOutputTime(), 123456);
}

TEST_F(ModuleTest, StopWithoutPlayClosesTheOutputOnce) {
    module_->Stop();
    EXPECT_EQ(fake::host().closeCalls.load(), 1);
}

TEST_F(ModuleTest, PauseStateFollowsPauseUnPauseAndPlay) {
    EXPECT_EQ(module_->IsPaused(), 0);
    module_->Pause();
    EXPECT_EQ(module_->IsPaused(), 1);
    module_->UnPause();
    EXPECT_EQ(module_->IsPaused(), 0);
    module_->Pause();
    ASSERT_EQ(module_->Play("song.wma"), 0);
    EXPECT_EQ(module_->IsPaused(), 0);
    // Play clears the paused state without a call to the output's Pause, so no fourth entry
    // follows the 1.
    EXPECT_EQ(fake::host().pauseCalls, (std::vector<int>{1, 0, 1}));
}

TEST_F(ModuleTest, VolumeAndPanReachTheOutputUnchanged) {
    // The first value is the smallest int, written as a subtraction because 2147483648 does not
    // fit an int literal. Values far outside the usual volume and pan ranges show that nothing is
    // clamped.
    const int values[] = {-2147483647 - 1, -128, -1, 0, 127, 255, 2147483647};
    for (int v : values) {
        module_->SetVolume(v);
        module_->SetPan(v);
    }
    EXPECT_EQ(fake::host().volumes, std::vector<int>(std::begin(values), std::end(values)));
    EXPECT_EQ(fake::host().pans, std::vector<int>(std::begin(values), std::end(values)));
}

// The separate codes of OpenFile do not reach the player: the failures in the table, an
// unsupported format, a name of 5000 characters and a null name all come out as -2.
TEST_F(ModuleTest, PlayReportsEveryFailureAsMinusTwo) {
    for (const OpenFailure &failure : kOpenFailures) {
        SCOPED_TRACE(failure.what);
        fake::resetAll();
        failure.inject(fake::reader());
        EXPECT_EQ(module_->Play("song.wma"), -2);
    }
    fake::resetAll();
    fake::reader().format.nChannels = 6;
    testing::internal::CaptureStderr();
    EXPECT_EQ(module_->Play("song.wma"), -2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kUnsupportedLine);
    EXPECT_EQ(module_->Play(std::string(5000, 'a').c_str()), -2);
    EXPECT_EQ(module_->Play(nullptr), -2);
}

// Play has to give up before it creates a reader, and the other calls must return without using
// the null pointer. TearDown then calls Stop once more in this state.
TEST_F(ModuleTest, WithoutAnOutputModulePlayFailsAndTheOtherCallbacksDoNothing) {
    module_->outMod = nullptr;
    EXPECT_EQ(module_->Play("song.wma"), -2);
    EXPECT_EQ(fake::readerJournal().created.load(), 0);
    module_->Pause();
    module_->UnPause();
    module_->SetVolume(1);
    module_->SetPan(1);
    module_->Stop();
}

TEST_F(ModuleTest, TagRecordsCanBeReadWhileAFilePlays) {
    fake::reader().samples.push_back({0, pattern(1024)});
    // The file does not end by itself, so playback is still going on during the fifty tag reads
    // below.
    fake::reader().endResult = S_OK;
    fake::editor().attributes[u"Title"] = fake::stringValue(u"During playback");
    ASSERT_EQ(module_->Play("song.wma"), 0);
    ASSERT_TRUE(fake::waitForWrites(1));
    for (int i = 0; i < 50; ++i) {
        TagRecord *record = module_->GetTagRecord("other.wma");
        ASSERT_NE(record, nullptr);
        // The length is given because of the NULs inside: "Title" takes 6 bytes with its NUL and
        // the value 16, together 22.
        EXPECT_EQ(std::string(record->buffer, record->used), std::string("Title\0During playback\0", 22));
        // The caller owns both blocks. The buffer goes first, since its address is stored in the
        // record.
        LocalFree(record->buffer);
        LocalFree(record);
    }
    module_->Stop();
    EXPECT_EQ(fake::host().eofMessages.load(), 0);
}

TEST_F(ModuleTest, PlayWhilePlayingLeavesOneFileOpenAndStopEndsIt) {
    fake::reader().samples.push_back({0, pattern(1024)});
    fake::reader().endResult = S_OK;
    ASSERT_EQ(module_->Play("first.wma"), 0);
    ASSERT_EQ(module_->Play("second.wma"), 0);
    ASSERT_TRUE(fake::waitForWrites(3));
    module_->Stop();
    EXPECT_EQ(fake::readerJournal().mostLive.load(), 1);
    EXPECT_EQ(fake::readerJournal().live.load(), 0);
    EXPECT_EQ(fake::host().eofMessages.load(), 0);
    // The output is closed by Stop alone; the second Play replaces the first file without closing
    // it.
    EXPECT_EQ(fake::host().closeCalls.load(), 1);
}

}  // namespace

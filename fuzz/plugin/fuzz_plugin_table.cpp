// libFuzzer target: the player plug-in's module table on fuzzed files, the
// way a host player drives it: Play, a short wait, Pause and UnPause, tag
// records before, during and after playback, Stop; with no output module, or
// one whose answers are odd (negative or huge results, IsPlaying nonzero for
// a few polls).
//
// Input: the file, then four control bytes (at the end, so that a WMA file
// as it stands is a valid input: it loses only its last bytes, padding
// mostly, and plays with a plain output module).
//   0: bit 0 no output module, bit 1 odd Write results, bit 2 odd CanWrite
//      and Pause results, bits 4-5 IsPlaying polls answered nonzero
//   1: wait after Play, in milliseconds (0-3)
//   2: bit 0 Pause/UnPause during playback, bit 1 a tag record while playing
//   3: spare
// Checked: Play's result, that nothing is written before Play or after
// Stop, that every block is whole 16-bit stereo frames and readable, one
// end-of-file message at most, Close once per Stop, the paused flag, the
// tag record's layout (keys known, in order, once each, zeros after the
// entries), and the only message box being the unsupported-format one.
#include "fuzz_support.h"
#include "mustral/winamp_in.h"
#include "platform/win32.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

const char kUnsupportedFormat[] =
    "Unsupported format: WMA's with more than 2 channels or with bits/sample value other than 8 or 16 are not "
    "supported!\n";
const char *const kTagKeys[] = {"Title",    "Number",  "Artist",    "Album", "Year",
                                "Category", "Comment", "Copyright", "URL",   "EncodedBy"};
constexpr unsigned kWmaPlayMessage = 0x402;  // WM_USER + 2
// Stereo 16-bit PCM at 44.1 kHz against the lowest WMA bitrates, with room
// for tiny files: no file plays to more than this.
constexpr std::uint64_t kMostPcmPerFileByte = 4000;
constexpr std::uint64_t kPcmAllowance = 8u << 20;

struct Host {
    std::atomic<bool> playing{false};  // between Play and the end of Stop
    std::atomic<std::uint64_t> bytesWritten{0};
    std::atomic<int> eofMessages{0};
    std::atomic<int> otherMessages{0};
    std::atomic<int> playingAnswersLeft{0};
    std::atomic<int> closeCalls{0};
    bool oddWrites = false;
    bool oddAnswers = false;
};

Host g_host;

int Write(char *data, int length) {
    FUZZ_CHECK(g_host.playing.load(), "Write outside playback");
    FUZZ_CHECK(length >= 0 && length % 4 == 0, "a block of %d bytes is not whole stereo frames", length);
    FUZZ_CHECK(data != nullptr || length == 0, "a block without data");
    volatile char sum = 0;
    for (int i = 0; i < length; i += 97) sum = static_cast<char>(sum + data[i]);
    if (length > 0) sum = static_cast<char>(sum + data[length - 1]);
    g_host.bytesWritten += static_cast<std::uint64_t>(length);
    return g_host.oddWrites ? -7 : 0;
}

int CanWrite() { return g_host.oddAnswers ? -1 : 1 << 30; }

int IsPlaying() {
    if (g_host.playingAnswersLeft.load() <= 0) return 0;
    --g_host.playingAnswersLeft;
    return g_host.oddAnswers ? -3 : 1;
}

int Pause(int) { return g_host.oddAnswers ? 0x7FFFFFFF : 0; }
void Close() { ++g_host.closeCalls; }
void SetVolume(int) {}
void SetPan(int) {}
int Open(int, int, int, int, int) { fuzz::fail("the plug-in opened the output module"); }
void Flush(int) { fuzz::fail("the plug-in flushed the output module"); }
int OutputTime() { fuzz::fail("the plug-in asked the output module for its time"); }

Out_Module g_output = [] {
    Out_Module module{};
    module.version = 0x10;
    module.description = const_cast<char *>("fuzz output");
    module.Open = Open;
    module.Close = Close;
    module.Write = Write;
    module.CanWrite = CanWrite;
    module.IsPlaying = IsPlaying;
    module.Pause = Pause;
    module.SetVolume = SetVolume;
    module.SetPan = SetPan;
    module.Flush = Flush;
    module.GetOutputTime = OutputTime;
    module.GetWrittenTime = OutputTime;
    return module;
}();

void postToHost(HostWindow *, unsigned message, uintptr_t wParam, intptr_t lParam) {
    if (message == kWmaPlayMessage && wParam == 0 && lParam == 0) {
        ++g_host.eofMessages;
    } else {
        ++g_host.otherMessages;
    }
}

HostWindow g_mainWindow{postToHost};

bool isKnownKey(const char *key, std::size_t &order) {
    for (std::size_t i = order; i < sizeof kTagKeys / sizeof kTagKeys[0]; ++i) {
        if (std::strcmp(key, kTagKeys[i]) == 0) {
            order = i + 1;
            return true;
        }
    }
    return false;
}

void checkTagRecord(In_Module *table, const std::string &path) {
    TagRecord *record = table->GetTagRecord(path.c_str());
    FUZZ_CHECK(record != nullptr, "no tag record");
    FUZZ_CHECK(
        record->buffer != nullptr && record->size >= 8192 && record->size % 8192 == 0 && record->used <= record->size,
        "tag record of size %u, used %u", record->size, record->used);
    const char *bytes = reinterpret_cast<const char *>(record->buffer);
    std::size_t order = 0;
    for (std::uint32_t at = 0; at < record->used;) {
        const void *keyEnd = std::memchr(bytes + at, 0, record->used - at);
        FUZZ_CHECK(keyEnd != nullptr, "tag record key without its NUL");
        const char *key = bytes + at;
        FUZZ_CHECK(isKnownKey(key, order), "tag record key '%s' unknown, repeated or out of order", key);
        at = static_cast<std::uint32_t>(static_cast<const char *>(keyEnd) - bytes) + 1;
        const void *valueEnd = std::memchr(bytes + at, 0, record->used - at);
        FUZZ_CHECK(valueEnd != nullptr, "tag record value of '%s' without its NUL", key);
        at = static_cast<std::uint32_t>(static_cast<const char *>(valueEnd) - bytes) + 1;
    }
    for (std::uint32_t at = record->used; at < record->size; ++at)
        FUZZ_CHECK(bytes[at] == 0, "tag record byte %u after the entries is not zero", at);
    LocalFree(record->buffer);
    LocalFree(record);
}

In_Module *pluginTable() {
    In_Module *table = winampGetInModule2();
    FUZZ_CHECK(table != nullptr && table == winampGetInModule2(), "a different module table on each call");
    FUZZ_CHECK(table->version == 0x200, "module table version %#x", table->version);
    return table;
}

void playLikeAHost(In_Module *table, const std::string &path, const std::uint8_t *control, std::size_t fileSize) {
    const bool withOutput = (control[0] & 0x01) == 0;
    g_host.oddWrites = control[0] & 0x02;
    g_host.oddAnswers = control[0] & 0x04;
    g_host.playingAnswersLeft = (control[0] >> 4) & 3;
    g_host.bytesWritten = 0;
    g_host.eofMessages = 0;
    g_host.otherMessages = 0;
    g_host.closeCalls = 0;
    table->hMainWindow = &g_mainWindow;
    table->outMod = withOutput ? &g_output : nullptr;

    g_host.playing = true;
    fuzz::StderrCapture capture;
    const int played = table->Play(path.c_str());
    const std::string messages = capture.finish();
    FUZZ_CHECK(played == 0 || played == -2, "Play returned %d", played);
    FUZZ_CHECK(withOutput || played == -2, "Play without an output module returned %d", played);
    FUZZ_CHECK(messages.empty() || (played == -2 && messages == kUnsupportedFormat), "message box '%s'",
               messages.c_str());
    FUZZ_CHECK(table->IsPaused() == 0, "paused right after Play");

    if (control[1] & 3) usleep(1000u * (control[1] & 3));
    if (control[2] & 1) {
        table->Pause();
        FUZZ_CHECK(table->IsPaused() == 1, "not paused after Pause");
        table->UnPause();
        FUZZ_CHECK(table->IsPaused() == 0, "paused after UnPause");
    }
    if (control[2] & 2) checkTagRecord(table, path);
    table->GetLength();
    table->GetOutputTime();

    table->Stop();
    g_host.playing = false;
    FUZZ_CHECK(!withOutput || g_host.closeCalls == 1, "Close called %d times by Stop", g_host.closeCalls.load());
    FUZZ_CHECK(g_host.eofMessages <= 1 && g_host.otherMessages == 0, "%d end-of-file and %d other messages",
               g_host.eofMessages.load(), g_host.otherMessages.load());
    FUZZ_CHECK(played == 0 || g_host.bytesWritten == 0, "a failed Play wrote %llu bytes",
               static_cast<unsigned long long>(g_host.bytesWritten.load()));
    const std::uint64_t most = kPcmAllowance + kMostPcmPerFileByte * fileSize;
    FUZZ_CHECK(g_host.bytesWritten <= most, "a %zu-byte file played to %llu bytes", fileSize,
               static_cast<unsigned long long>(g_host.bytesWritten.load()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    constexpr std::size_t kControlBytes = 4;
    if (size < kControlBytes) return 0;
    static const std::string path = fuzz::scratchDir() + "/input.wma";
    const std::size_t fileSize = size - kControlBytes;
    const std::uint8_t *control = data + fileSize;
    if (!fuzz::writeWholeFile(path, data, fileSize)) fuzz::fail("cannot write the file");

    In_Module *table = pluginTable();
    FUZZ_CHECK(table->IsOurFile(path.c_str()) == 0 && table->InfoBox(path.c_str(), nullptr) == 0,
               "IsOurFile or InfoBox claimed the file");
    checkTagRecord(table, path);
    playLikeAHost(table, path, control, fileSize);
    checkTagRecord(table, path);
    return 0;
}

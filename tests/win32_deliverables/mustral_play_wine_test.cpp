// mustral.dll under Wine, playing real WMA files through Wine's own
// runtime reader into a recording output module. The expected audio comes
// from reading the same file directly with the runtime's reader.
#include "check.h"
#include "mediaruntime/wmsdk.h"
#include "mustral_host.h"
#include "wintest.h"

#include <cstdint>
#include <cstring>

using mustraltest::dosPath;
using mustraltest::Host;
using mustraltest::outputLog;

namespace {

std::string fixture(const char *name) { return dosPath(std::string(TEST_FIXTURES_WMA) + "/" + name); }
std::string made(const char *name) { return dosPath(std::string(MADE_MEDIA_DIR) + "/" + name); }

// The shared fixtures are read in place: a missing folder fails a case that
// needs them with the folder named, not with what an absent file gives.
bool fixturesThere() {
    const std::string folder = dosPath(TEST_FIXTURES_WMA);
    const DWORD attributes = GetFileAttributesA(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
    std::printf("  the fixture folder %s is missing: the shared WMA test files are expected there\n", folder.c_str());
    return false;
}

// What the runtime's reader yields for a file, read directly.
struct Decoded {
    bool opened = false;
    DWORD rate = 0, channels = 0, bits = 0;
    unsigned long long duration = 0;  // 100 ns
    std::vector<int> sampleLengths;
    unsigned long long bytes = 0;
    std::string pcm;
    unsigned long long lastSampleTime = 0;
};

Decoded decodeDirectly(const std::string &path) {
    Decoded d;
    WCHAR name[1024];
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, name, 1024);
    IWMSyncReader *reader = nullptr;
    if (FAILED(WMCreateSyncReader(nullptr, 0, &reader))) return d;
    if (reader->Open(name) == S_OK) {
        d.opened = true;
        IWMOutputMediaProps *props = nullptr;
        DWORD size = 0;
        if (reader->GetOutputProps(0, &props) == S_OK && props->GetMediaType(nullptr, &size) == S_OK) {
            std::vector<BYTE> block(size);
            WM_MEDIA_TYPE *type = reinterpret_cast<WM_MEDIA_TYPE *>(block.data());
            if (props->GetMediaType(type, &size) == S_OK) {
                const WAVEFORMATEX *wave = reinterpret_cast<const WAVEFORMATEX *>(type->pbFormat);
                d.rate = wave->nSamplesPerSec;
                d.channels = wave->nChannels;
                d.bits = wave->wBitsPerSample;
            }
        }
        if (props) props->Release();
        IWMHeaderInfo *header = nullptr;
        if (reader->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void **>(&header)) == S_OK) {
            WORD stream = 0, length = sizeof d.duration;
            WMT_ATTR_DATATYPE type;
            header->GetAttributeByName(&stream, L"Duration", &type, reinterpret_cast<BYTE *>(&d.duration), &length);
            header->Release();
        }
        for (;;) {
            INSSBuffer *sample = nullptr;
            QWORD time = 0, duration = 0;
            DWORD flags = 0, output = 0;
            WORD streamNumber = 0;
            if (reader->GetNextSample(0, &sample, &time, &duration, &flags, &output, &streamNumber) != S_OK) break;
            BYTE *bytes = nullptr;
            DWORD length = 0;
            sample->GetBufferAndLength(&bytes, &length);
            d.sampleLengths.push_back(static_cast<int>(length));
            d.bytes += length;
            d.pcm.append(reinterpret_cast<const char *>(bytes), length);
            d.lastSampleTime = time;
            sample->Release();
        }
        reader->Close();
    }
    reader->Release();
    return d;
}

std::string pluginPath() { return wintest::ownDirectory() + "\\mustral.dll"; }

Host &hostOf() {
    static Host host;
    return host;
}

// A modal box must be shown off the thread that looks for it.
DWORD WINAPI showBox(LPVOID show) {
    reinterpret_cast<void (*)(HWND)>(show)(nullptr);
    return 0;
}

// Plays a file to its end; false when Play failed or no end-of-file came.
bool playToEnd(In_Module *in, const std::string &path, Host &host) {
    mustraltest::resetOutput();
    if (in->Play(path.c_str()) != 0) return false;
    bool ended = host.waitForEndOfFile(30000);
    in->Stop();
    return ended;
}

}  // namespace

CHECK_CASE(the_table_has_the_32_bit_layout) {
    Host host;
    In_Module *in = host.load(pluginPath());
    REQUIRE(in != nullptr);
    auto get = reinterpret_cast<winampGetInModule2Function>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("mustral.dll"), "winampGetInModule2")));
    CHECK(get() == in);
    const std::uint32_t *words = reinterpret_cast<const std::uint32_t *>(in);
    CHECK_EQ(0x200u, words[0]);
    // outMod is member 38 and GetTagRecord member 39 of 4-byte members.
    CHECK_EQ(reinterpret_cast<std::uintptr_t>(in->outMod), std::uintptr_t(words[37]));
    CHECK(words[38] != 0);
    auto getTagRecord = reinterpret_cast<TagRecord *(*)(const char *)>(static_cast<std::uintptr_t>(words[38]));
    TagRecord *record = getTagRecord("Z:\\no\\such\\file.wma");
    REQUIRE(record != nullptr);
    CHECK_EQ(8192u, record->size);
    CHECK_EQ(0u, record->used);
    LocalFree(record->buffer);
    LocalFree(record);
    CHECK_EQ(std::string("WMA"), std::string(in->FileExtensions));
    CHECK_EQ(std::string("Windows Media Audio (*.WMA)"), std::string(in->FileExtensions + 4));
    CHECK_EQ('\0', in->FileExtensions[4 + 28]);
}

// Audio already at 44100 Hz, 2 channels, 16 bits reaches Write sample for
// sample, at the reader's own lengths; the end of the file is posted once
// Write is done. Wine's lossy decoder does not give the same samples twice
// (two direct decodes of one file differ), so the bytes themselves are
// compared for the lossless files only.
CHECK_CASE(a_cd_format_file_passes_straight_through) {
    REQUIRE(fixturesThere());
    In_Module *in = hostOf().load(pluginPath());
    REQUIRE(in != nullptr);
    struct Row {
        std::string path;
        bool lossless;
    };
    const Row rows[] = {{made("stereo44k.wma"), false},
                        {fixture("taglib-lossless.wma"), true},
                        {fixture("mutagen-silence-3.wma"), true}};
    for (const Row &row : rows) {
        Decoded expected = decodeDirectly(row.path);
        REQUIRE(expected.opened && expected.rate == 44100 && expected.channels == 2 && expected.bits == 16);
        CHECK(playToEnd(in, row.path, hostOf()));
        CHECK(outputLog().writeLengths == expected.sampleLengths);
        if (row.lossless) CHECK(outputLog().written == expected.pcm);
        CHECK_EQ(static_cast<int>(expected.duration / 10000), in->GetLength());
        CHECK_EQ(static_cast<int>(expected.lastSampleTime / 10000), in->GetOutputTime());
        CHECK_EQ(1, int(outputLog().closes));
    }
}

// Other rates and channel counts go through the converter: the output is
// whole stereo frames at 44.1 kHz, as long as the input lasted.
CHECK_CASE(other_formats_are_converted_to_cd_format) {
    REQUIRE(fixturesThere());
    In_Module *in = hostOf().load(pluginPath());
    REQUIRE(in != nullptr);
    for (const std::string &path : {made("mono22k.wma"), fixture("mutagen-silence-1.wma")}) {
        Decoded expected = decodeDirectly(path);
        REQUIRE(expected.opened && !(expected.rate == 44100 && expected.channels == 2));
        CHECK(playToEnd(in, path, hostOf()));
        double inputSeconds = double(expected.bytes) / (expected.rate * expected.channels * expected.bits / 8);
        double outputSeconds = double(outputLog().writtenBytes) / 176400.0;
        std::printf("  %s: %.4f s in, %.4f s out\n", path.c_str(), inputSeconds, outputSeconds);
        CHECK(outputSeconds > inputSeconds - 0.05 && outputSeconds < inputSeconds + 0.05);
        CHECK(outputLog().writesAligned);
    }
}

// A file the reader refuses, a missing one, and one with a video output
// besides the audio: -2, with no message box (Play would not return while
// one is shown) and nothing written.
CHECK_CASE(files_it_cannot_play_fail_with_minus_2) {
    REQUIRE(fixturesThere());
    In_Module *in = hostOf().load(pluginPath());
    REQUIRE(in != nullptr);
    for (const std::string &path :
         {fixture("taglib-real_example.wma"), std::string("Z:\\no\\such\\file.wma"), made("video.wma")}) {
        mustraltest::resetOutput();
        CHECK_EQ(-2, in->Play(path.c_str()));
        CHECK(outputLog().writeLengths.empty());
        in->Stop();
        CHECK_EQ(1, int(outputLog().closes));
    }
}

// The end-of-file message waits until the output module has played out.
CHECK_CASE(the_end_of_file_waits_for_the_output_to_drain) {
    In_Module *in = hostOf().load(pluginPath());
    REQUIRE(in != nullptr);
    mustraltest::resetOutput();
    mustraltest::setPlayingPolls(5);
    REQUIRE(in->Play(made("stereo44k.wma").c_str()) == 0);
    CHECK(hostOf().waitForEndOfFile(30000));
    CHECK(outputLog().canWrites >= 5);
    in->Stop();
}

// Stop in the middle ends the decode thread without an end-of-file message.
CHECK_CASE(stop_during_playback_posts_no_end_of_file) {
    In_Module *in = hostOf().load(pluginPath());
    REQUIRE(in != nullptr);
    mustraltest::resetOutput();
    mustraltest::setWriteDelay(50);
    REQUIRE(in->Play(made("stereo44k.wma").c_str()) == 0);
    CHECK(mustraltest::waitForWrites(2, 10000));
    in->Pause();
    CHECK_EQ(1, in->IsPaused());
    in->SetVolume(200);
    in->SetPan(-20);
    in->Stop();
    size_t written = outputLog().writeLengths.size();
    CHECK(written > 0 && written < decodeDirectly(made("stereo44k.wma")).sampleLengths.size());
    CHECK(!hostOf().waitForEndOfFile(300));
    CHECK(outputLog().pauses == std::vector<int>{1});
    CHECK(outputLog().volumes == std::vector<int>{200});
    CHECK(outputLog().pans == std::vector<int>{-20});
    REQUIRE(in->Play(made("stereo44k.wma").c_str()) == 0);
    CHECK_EQ(0, in->IsPaused());
    CHECK(outputLog().pauses == std::vector<int>{1});  // Play does not call Pause
    in->Stop();
}

CHECK_CASE(config_and_about_show_their_boxes) {
    In_Module *in = hostOf().load(pluginPath());
    REQUIRE(in != nullptr);
    struct Row {
        void (*show)(HWND);
        const char *caption;
        const char *text;
    };
    const Row rows[] = {
        {in->Config, "Configuration", "No configuration"},
        {in->About, "About Velmick Windows Media Audio Decoder", "Velmick Windows Media Audio Decoder"}};
    for (const Row &row : rows) {
        HANDLE thread = CreateThread(nullptr, 0, showBox, reinterpret_cast<LPVOID>(row.show), 0, nullptr);
        HWND box = wintest::waitForBox(row.caption, 10000, GetCurrentProcessId());
        REQUIRE(box != nullptr);
        CHECK_EQ(std::string(row.text), wintest::boxText(box));
        wintest::pressOk(box);
        CHECK(WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0);
        CloseHandle(thread);
    }
}

int main(int argc, char **argv) {
    CoInitialize(nullptr);
    return check::runAll(argc, argv);
}

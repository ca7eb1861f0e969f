// libFuzzer target: one whole PELDRIN run, in-process, with the real runtime.
//
// Input: one byte that picks the base-name field (a usable name in the
// scratch folder, an empty field, a field without its NUL, a name one byte
// too long), then the rest of the request stream after that field: the five
// 32-bit header values, the tag block, and commands. The request pipe ends
// where the input ends; the reply pipe is a file. The output name is always
// in the scratch folder: the input never chooses where a file is written.
//
// Checked against the protocol: the message box, the reply bytes, the exit
// code, whether the output file is left behind (only after a finish that
// reports success), and that such a file holds the tag texts and the track
// number under their attribute names.
#include "encoder/encoder_run.h"
#include "encoder/request.h"
#include "fuzz_support.h"
#include "mediaruntime/attribute_names.h"
#include "mediaruntime/com_ptr.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBaseNameField = 261;
constexpr std::size_t kMaxTagBlock = 1024 * 1024;
const char kShortRequestMessage[] = "Fatal Error: Data transfer MOSK.DLL -> PELDRIN.EXE failed\n";
// The ASF header object's GUID, the first bytes of every WMA file.
const std::uint8_t kAsfHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                         0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

enum class NameForm { Usable, Empty, Unterminated, TooLong };

std::string baseName() { return fuzz::scratchDir() + "/out"; }
std::string outputName() { return baseName() + ".wma"; }

std::vector<char> nameField(NameForm form) {
    std::vector<char> field(kBaseNameField, '\0');
    std::string name = baseName();
    if (form == NameForm::Unterminated) name.resize(kBaseNameField, 'x');
    if (form == NameForm::TooLong) name.resize(257, 'x');  // 257 + ".wma" exceeds 260
    if (form != NameForm::Empty) std::memcpy(field.data(), name.data(), name.size());
    return field;
}

// What the protocol says a run over these bytes must end with.
struct Expected {
    bool headerWhole = false;
    enum { BrokenPipe, Finish, Abort } ending = BrokenPipe;
};

std::uint32_t le32(const std::uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

Expected predict(const std::uint8_t *data, std::size_t size) {
    Expected expected;
    std::size_t at = 20;
    if (size < at) return expected;
    const std::uint32_t tagBlockLength = le32(data + 16);
    if (tagBlockLength > kMaxTagBlock || size - at < tagBlockLength) return expected;
    at += tagBlockLength;
    expected.headerWhole = true;
    while (size - at >= 4) {
        const std::uint32_t code = le32(data + at);
        at += 4;
        if (code == 1) {
            expected.ending = Expected::Finish;
            return expected;
        }
        if (code == 2) {
            expected.ending = Expected::Abort;
            return expected;
        }
        if (code != 0) continue;
        if (size - at < 4) return expected;
        const std::uint32_t length = le32(data + at);
        at += 4;
        if (size - at < length) return expected;
        at += length;
    }
    return expected;
}

FILE *fileHolding(const std::vector<char> &head, const std::uint8_t *rest, std::size_t size) {
    FILE *file = std::tmpfile();
    if (file == nullptr) fuzz::fail("no temporary file");
    std::fwrite(head.data(), 1, head.size(), file);
    if (size > 0) std::fwrite(rest, 1, size, file);
    std::fflush(file);
    std::rewind(file);
    return file;
}

std::string readAll(FILE *file) {
    std::rewind(file);
    std::string bytes;
    char chunk[64];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.append(chunk, got);
    return bytes;
}

// The attribute each tag text of the block fills, in block order.
const WCHAR *const kTagAttributes[encoder::kTagCount] = {g_wszWMTitle,     g_wszWMAuthor,       g_wszWMAlbumTitle,
                                                         g_wszWMYear,      g_wszWMGenre,        g_wszWMDescription,
                                                         g_wszWMCopyright, g_wszWMPromotionURL, g_wszWMEncodedBy};
// The longest text an attribute's WORD length holds, terminator included.
constexpr std::size_t kMostAttributeChars = 0xFFFF / 2 - 1;

std::string narrow(const WCHAR *name) {
    std::string text;
    for (; *name; ++name) text += static_cast<char>(*name);
    return text;
}

// The file written after a successful finish: every non-empty tag text is
// there under its name (cut to what an attribute holds, never half a pair),
// the track number too, and nothing else of ours.
void checkTags(const std::uint8_t *request) {
    const std::uint32_t track = le32(request + 12);
    const std::uint32_t tagBlockLength = le32(request + 16);
    const auto tags = encoder::splitTagBlock(reinterpret_cast<const char *>(request + 20), tagBlockLength);
    const std::string path = outputName();
    const std::u16string name(path.begin(), path.end());
    ComPtr<IWMMetadataEditor> editor;
    ComPtr<IWMHeaderInfo> header;
    FUZZ_CHECK(WMCreateEditor(editor.put()) == S_OK && editor->Open(name.c_str()) == S_OK &&
                   editor->QueryInterface(IID_IWMHeaderInfo, header.putVoid()) == S_OK,
               "the finished file does not open in the editor");
    for (std::size_t i = 0; i < encoder::kTagCount; ++i) {
        WORD stream = 0, length = 0;
        WMT_ATTR_DATATYPE type = WMT_TYPE_BINARY;
        const HRESULT found = header->GetAttributeByName(&stream, kTagAttributes[i], &type, nullptr, &length);
        encoder::WideString expected = tags[i].substr(0, kMostAttributeChars);
        if (expected.size() == kMostAttributeChars && expected.back() >= 0xD800 && expected.back() <= 0xDBFF)
            expected.pop_back();
        if (expected.empty()) {
            FUZZ_CHECK(found != S_OK, "%s is set though its text is empty", narrow(kTagAttributes[i]).c_str());
            continue;
        }
        FUZZ_CHECK(found == S_OK && type == WMT_TYPE_STRING, "%s is missing", narrow(kTagAttributes[i]).c_str());
        std::vector<WCHAR> value(length / 2 + 1, 0);
        stream = 0;
        header->GetAttributeByName(&stream, kTagAttributes[i], &type, reinterpret_cast<BYTE *>(value.data()), &length);
        FUZZ_CHECK(encoder::WideString(value.data()) == expected, "%s does not hold its tag text",
                   narrow(kTagAttributes[i]).c_str());
    }
    WORD stream = 0, length = 4;
    WMT_ATTR_DATATYPE type = WMT_TYPE_BINARY;
    DWORD stored = 0;
    const HRESULT found =
        header->GetAttributeByName(&stream, g_wszWMTrack, &type, reinterpret_cast<BYTE *>(&stored), &length);
    if (track == 0) {
        FUZZ_CHECK(found != S_OK, "WM/Track is set for track number 0");
    } else {
        FUZZ_CHECK(found == S_OK && type == WMT_TYPE_DWORD && stored == track, "WM/Track is not %u", track);
    }
}

bool startsLikeWma(const std::string &path) {
    std::uint8_t head[16] = {};
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    const bool read = std::fread(head, 1, sizeof head, file) == sizeof head;
    std::fclose(file);
    return read && std::memcmp(head, kAsfHeaderGuid, sizeof head) == 0;
}

encoder::Runtime theRuntime() {
    encoder::Runtime runtime;
    runtime.createProfileManager = WMCreateProfileManager;
    runtime.createWriter = WMCreateWriter;
    return runtime;
}

void checkRun(NameForm form, const Expected &expected, int exitCode, const std::string &replies,
              const std::string &messages, bool fileLeft, const std::uint8_t *request) {
    if (!expected.headerWhole) {
        FUZZ_CHECK(exitCode == encoder::kExitFailed, "short request: exit code %d", exitCode);
        FUZZ_CHECK(replies.empty(), "short request: %zu reply bytes", replies.size());
        FUZZ_CHECK(messages == kShortRequestMessage, "short request: message '%s'", messages.c_str());
        FUZZ_CHECK(!fileLeft, "short request left an output file");
        return;
    }
    FUZZ_CHECK(messages.empty(), "unexpected message '%s'", messages.c_str());
    FUZZ_CHECK(!replies.empty(), "no ready reply");
    const char ready = replies[0];
    FUZZ_CHECK(ready == 0 || ready == 1, "ready reply %d", ready);
    FUZZ_CHECK(form == NameForm::Usable || ready == 1, "ready reply 0 for an unusable base name");
    const std::string closing = expected.ending == Expected::BrokenPipe ? "" : "\x01";
    FUZZ_CHECK(replies.substr(1) == closing, "closing replies: %zu bytes, %zu expected", replies.size() - 1,
               closing.size());
    switch (expected.ending) {
    case Expected::BrokenPipe:
        FUZZ_CHECK(exitCode == encoder::kExitFailed, "broken request pipe: exit code %d", exitCode);
        FUZZ_CHECK(!fileLeft, "broken request pipe left the unfinished output file");
        break;
    case Expected::Abort:
        FUZZ_CHECK(exitCode == encoder::kExitFailed, "abort: exit code %d", exitCode);
        FUZZ_CHECK(!fileLeft, "abort left the output file");
        break;
    case Expected::Finish:
        FUZZ_CHECK(exitCode == encoder::kExitFinished || exitCode == encoder::kExitFailed, "finish: exit code %d",
                   exitCode);
        if (ready == 1) FUZZ_CHECK(exitCode == encoder::kExitFinished, "finish after ready 1: exit code %d", exitCode);
        if (ready == 1 || exitCode != encoder::kExitFinished) {
            FUZZ_CHECK(!fileLeft, "finish that made no whole file left one");
        } else {
            FUZZ_CHECK(fileLeft && startsLikeWma(outputName()), "finish with exit code 0 but no WMA file");
            checkTags(request);
        }
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    const NameForm form = static_cast<NameForm>(data[0] % 4);
    const std::uint8_t *request = data + 1;
    const std::size_t requestSize = size - 1;
    std::remove(outputName().c_str());

    FILE *requestPipe = fileHolding(nameField(form), request, requestSize);
    FILE *replyPipe = std::tmpfile();
    if (replyPipe == nullptr) fuzz::fail("no temporary file");
    char commandLine[32];
    std::snprintf(commandLine, sizeof commandLine, "%x %x", fileno(requestPipe), fileno(replyPipe));

    fuzz::StderrCapture capture;
    const int exitCode = encoder::runEncoder(commandLine, theRuntime());
    const std::string messages = capture.finish();

    checkRun(form, predict(request, requestSize), exitCode, readAll(replyPipe), messages,
             fuzz::fileExists(outputName()), request);
    std::fclose(requestPipe);
    std::fclose(replyPipe);
    std::remove(outputName().c_str());
    return 0;
}

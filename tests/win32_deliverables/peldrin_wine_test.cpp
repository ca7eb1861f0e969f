// PELDRIN.exe under Wine, driven through its pipes against the stand-in
// runtime (WMVCore.dll next to this program), whose writer records what it
// is given in a journal file in place of the WMA file.
#include "check.h"
#include "mediaruntime/wmsdk.h"
#include "journal_format.h"
#include "peldrin_process.h"
#include "wintest.h"

#include <cstring>

using peldrintest::encodeRequest;
using peldrintest::le32;
using peldrintest::PeldrinProcess;
using peldrintest::Request;
using peldrintest::sampleCommand;

namespace {

const DWORD kFailed = 0xFFFFFFFFu;
const char kFatalCaption[] = "Fatal Error";

std::string peldrinPath() { return wintest::ownDirectory() + "\\PELDRIN.exe"; }

std::string outputBase(const char *name) {
    std::string directory = wintest::ownDirectory() + "\\peldrin-out";
    CreateDirectoryA(directory.c_str(), nullptr);
    std::string base = directory + "\\" + name;
    DeleteFileA((base + ".wma").c_str());
    return base;
}

bool fileExists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool readJournal(const std::string &base, wmvdouble::Journal *journal) {
    std::string content;
    return wintest::readFile(base + ".wma", &content) && wmvdouble::parseJournal(content, journal);
}

// Dismisses the program's fatal-error box and returns its text ("" when no
// box came).
std::string dismissFatalBox(const PeldrinProcess &peldrin) {
    HWND box = wintest::waitForBox(kFatalCaption, 10000, peldrin.processId());
    if (!box) return std::string();
    std::string text = wintest::boxText(box);
    wintest::pressOk(box);
    return text;
}

Request standardRequest(const std::string &base) {
    Request request;
    request.baseName = base;
    return request;
}

std::string pcm(size_t bytes, unsigned seed) {
    std::string data(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>((i * 31 + seed) & 0xFF);
    return data;
}

std::string wide(const char *text) {
    std::string bytes;
    for (const char *p = text;; ++p) {
        bytes += *p;
        bytes += '\0';
        if (!*p) break;
    }
    return bytes;
}

}  // namespace

// A command line without two hexadecimal numbers: the connection box, -1,
// and the pipes are never touched.
CHECK_CASE(bad_command_lines_show_the_connection_box) {
    for (const char *arguments : {"", "1c", "zz 1c"}) {
        PeldrinProcess peldrin;
        REQUIRE(peldrin.startWithArguments(peldrinPath(), arguments));
        CHECK_EQ(std::string("Connection MOSK.DLL -> PELDRIN.EXE failed"), dismissFatalBox(peldrin));
        CHECK_EQ(kFailed, peldrin.waitForExit());
    }
}

// Header fields that do not arrive whole: the transfer box, -1, no reply.
CHECK_CASE(short_headers_show_the_transfer_box_and_send_no_reply) {
    std::string header = encodeRequest(standardRequest(outputBase("short")));
    const size_t cuts[] = {0, 100, 261, 261 + 4, 261 + 20, 261 + 20 + 4 /* no tag block */, header.size() - 1};
    for (size_t cut : cuts) {
        PeldrinProcess peldrin;
        REQUIRE(peldrin.start(peldrinPath()));
        REQUIRE(peldrin.send(header.substr(0, cut)));
        peldrin.closeRequestPipe();
        CHECK_EQ(std::string("Data transfer MOSK.DLL -> PELDRIN.EXE failed"), dismissFatalBox(peldrin));
        CHECK_EQ(kFailed, peldrin.waitForExit());
        CHECK_EQ(peldrintest::kPipeClosed, peldrin.readReply(2000));
    }
}

CHECK_CASE(a_reply_pipe_closed_before_the_ready_reply_shows_the_reply_box) {
    std::string base = outputBase("noreply");
    PeldrinProcess peldrin;
    REQUIRE(peldrin.start(peldrinPath()));
    peldrin.closeReplyPipe();
    REQUIRE(peldrin.send(encodeRequest(standardRequest(base))));
    CHECK_EQ(std::string("Data transfer PELDRIN.EXE -> MOSK.DLL failed"), dismissFatalBox(peldrin));
    CHECK_EQ(kFailed, peldrin.waitForExit());
}

// Every failing set-up step gives the ready reply 1; the loop still runs,
// and abort and finish keep their exit codes without a writer to use.
CHECK_CASE(failed_setup_steps_give_ready_reply_1) {
    struct Row {
        const char *faults;
        std::uint32_t sampleRate;
        std::uint32_t endCommand;
        DWORD exitCode;
    };
    const Row rows[] = {
        {"WMCreateProfileManager", 44100, 2, kFailed},
        {"CreateEmptyProfile", 44100, 1, 0},
        {"GetCodecFormat", 44100, 2, kFailed},
        {"", 12345, 2, kFailed},  // no codec format matches
        {"WMCreateWriter", 44100, 1, 0},
        {"SetProfile", 44100, 2, kFailed},
        {"SetProfile:1", 44100, 2, kFailed},  // S_FALSE is a refusal too
        {"SetOutputFilename", 44100, 1, 0},
        {"GetInputCount", 44100, 2, kFailed},
        {"GetInputProps", 44100, 2, kFailed},
        {"SetMediaType", 44100, 2, kFailed},
        {"SetInputProps:1", 44100, 1, 0},
        {"BeginWriting", 44100, 2, kFailed},
        {"BeginWriting:1", 44100, 1, 0},
    };
    for (const Row &row : rows) {
        std::printf("  faults \"%s\", rate %u\n", row.faults, row.sampleRate);
        std::string base = outputBase("setupfail");
        Request request = standardRequest(base);
        request.sampleRate = row.sampleRate;
        PeldrinProcess peldrin;
        REQUIRE(peldrin.start(peldrinPath(), row.faults));
        REQUIRE(peldrin.send(encodeRequest(request)));
        CHECK_EQ(1, peldrin.readReply());
        REQUIRE(peldrin.send(sampleCommand(pcm(400, 1)) + le32(row.endCommand)));
        CHECK_EQ(1, peldrin.readReply());
        CHECK_EQ(row.exitCode, peldrin.waitForExit());
        if (row.endCommand == 2) CHECK(!fileExists(base + ".wma"));
    }
}

CHECK_CASE(finish_writes_stream_input_attributes_and_clock) {
    std::string base = outputBase("finish");
    Request request = standardRequest(base);
    request.track = 5;
    const char *texts[9] = {"Title A", "Author B", "Album C", "1999", "Rock", "Desc", "(c) D", "http://e", "Enc F"};
    for (int i = 0; i < 9; ++i) request.tags[i] = texts[i];
    PeldrinProcess peldrin;
    REQUIRE(peldrin.start(peldrinPath()));
    REQUIRE(peldrin.send(encodeRequest(request)));
    REQUIRE(peldrin.readReply() == 0);
    std::string second = pcm(176400, 2), fourBytes = pcm(4, 3), last = pcm(8, 4);
    REQUIRE(peldrin.send(sampleCommand(pcm(176400, 1)) + sampleCommand(second) + le32(7) +
                         sampleCommand(std::string()) + sampleCommand(fourBytes) + sampleCommand(last) + le32(1)));
    CHECK_EQ(1, peldrin.readReply());
    CHECK_EQ(DWORD(0), peldrin.waitForExit());

    wmvdouble::Journal journal;
    REQUIRE(readJournal(base, &journal));
    CHECK(journal.ended);
    CHECK(journal.called("Flush"));
    CHECK(journal.called("SetLiveSource 0"));
    CHECK(journal.called("SetProfile name=Custom Profile streams=1"));
    CHECK(
        journal.called("stream number=1 bitrate=128000 audio=1 name=Audio Stream connection=Audio "
                       "tag=0x161 rate=44100 channels=2 bits=16 avgbytes=16000 blockalign=5945 cbsize=10 "
                       "samplesize=5945 fixed=1"));
    CHECK(
        journal.called("SetInputProps 0 pcm=1 audio=1 tag=0x1 rate=44100 channels=2 bits=16 avgbytes=176400 "
                       "blockalign=4 cbsize=0 samplesize=4 fixed=1"));

    // Clock: 0, 10,000,000 (176,400 bytes), the empty sample at 20,000,000,
    // then 4 bytes (226.757... truncated to 226 for the next one).
    const unsigned long long times[] = {0, 10000000, 20000000, 20000000, 20000226};
    const size_t lengths[] = {176400, 176400, 0, 4, 8};
    REQUIRE(journal.samples.size() == 5);
    for (int i = 0; i < 5; ++i) {
        CHECK_EQ(times[i], static_cast<unsigned long long>(journal.samples[i].time));
        CHECK_EQ(lengths[i], journal.samples[i].bytes.size());
        CHECK_EQ(0u, journal.samples[i].input + journal.samples[i].flags);
    }
    CHECK(journal.samples[1].bytes == second);
    CHECK(journal.samples[3].bytes == fourBytes);

    const char *names[] = {"Use_DRM",         "Title",    "Author",         "WM/AlbumTitle",
                           "WM/Year",         "WM/Genre", "Description",    "Copyright",
                           "WM/PromotionURL", "WM/Track", "WM/TrackNumber", "EncodedBy"};
    REQUIRE(journal.attributes.size() == 12);
    for (int i = 0; i < 12; ++i) {
        CHECK_EQ(std::string(names[i]), journal.attributes[i].name);
        CHECK_EQ(0u, journal.attributes[i].stream);
    }
    CHECK_EQ(unsigned(WMT_TYPE_BOOL), journal.attributes[0].type);
    CHECK(journal.attributes[0].value == le32(0));
    CHECK_EQ(unsigned(WMT_TYPE_STRING), journal.attributes[1].type);
    CHECK(journal.attributes[1].value == wide("Title A"));
    CHECK(journal.attributes[11].value == wide("Enc F"));
    for (int i : {9, 10}) {
        CHECK_EQ(unsigned(WMT_TYPE_DWORD), journal.attributes[i].type);
        CHECK(journal.attributes[i].value == le32(5));
    }
}

CHECK_CASE(empty_tags_and_track_0_set_only_use_drm) {
    std::string base = outputBase("notags");
    PeldrinProcess peldrin;
    REQUIRE(peldrin.start(peldrinPath()));
    REQUIRE(peldrin.send(encodeRequest(standardRequest(base))));
    REQUIRE(peldrin.readReply() == 0);
    REQUIRE(peldrin.send(le32(1)));
    CHECK_EQ(1, peldrin.readReply());
    CHECK_EQ(DWORD(0), peldrin.waitForExit());
    wmvdouble::Journal journal;
    REQUIRE(readJournal(base, &journal));
    REQUIRE(journal.attributes.size() == 1);
    CHECK_EQ(std::string("Use_DRM"), journal.attributes[0].name);
}

CHECK_CASE(abort_deletes_the_file_and_ends_with_minus_1) {
    std::string base = outputBase("abort");
    PeldrinProcess peldrin;
    REQUIRE(peldrin.start(peldrinPath()));
    REQUIRE(peldrin.send(encodeRequest(standardRequest(base))));
    REQUIRE(peldrin.readReply() == 0);
    REQUIRE(peldrin.send(sampleCommand(pcm(1000, 5))));
    Sleep(200);
    CHECK(fileExists(base + ".wma"));
    REQUIRE(peldrin.send(le32(2)));
    CHECK_EQ(1, peldrin.readReply());
    CHECK_EQ(kFailed, peldrin.waitForExit());
    CHECK(!fileExists(base + ".wma"));
}

// A request pipe that breaks between commands, or inside a command code or a
// sample's length word: -1 at once, no message, nothing more on the reply
// pipe, and the unfinished file is removed rather than left looking whole.
CHECK_CASE(a_broken_request_pipe_ends_with_minus_1_and_no_reply) {
    const std::string tails[] = {std::string(), le32(0).substr(0, 2), le32(0) + le32(8).substr(0, 3)};
    for (const std::string &tail : tails) {
        std::string base = outputBase("broken");
        PeldrinProcess peldrin;
        REQUIRE(peldrin.start(peldrinPath()));
        REQUIRE(peldrin.send(encodeRequest(standardRequest(base))));
        REQUIRE(peldrin.readReply() == 0);
        REQUIRE(peldrin.send(sampleCommand(pcm(100, 6)) + tail));
        peldrin.closeRequestPipe();
        CHECK_EQ(kFailed, peldrin.waitForExit());
        CHECK_EQ(peldrintest::kPipeClosed, peldrin.readReply(2000));
        CHECK(!fileExists(base + ".wma"));
        CHECK(wintest::findBox(kFatalCaption, peldrin.processId()) == nullptr);
    }
}

// A sample the runtime cannot give a buffer for: its PCM is read and
// dropped, so the next command is found, and the clock still counts it.
// Finish then reports the file as not whole: it is removed and the exit
// code is -1, so the host does not take a file with a hole for a good one.
CHECK_CASE(a_sample_without_a_buffer_is_skipped_and_still_counted) {
    for (const char *faults : {"AllocateSample@2", "GetBuffer@2", "AllocateSample@2:1"}) {
        std::printf("  faults \"%s\"\n", faults);
        std::string base = outputBase("nobuffer");
        PeldrinProcess peldrin;
        REQUIRE(peldrin.start(peldrinPath(), faults));
        REQUIRE(peldrin.send(encodeRequest(standardRequest(base))));
        REQUIRE(peldrin.readReply() == 0);
        std::string third = pcm(400, 9);
        REQUIRE(peldrin.send(sampleCommand(pcm(176400, 7)) + sampleCommand(pcm(176400, 8)) + sampleCommand(third)));
        wmvdouble::Journal journal;
        DWORD start = GetTickCount();
        while ((!readJournal(base, &journal) || journal.samples.size() < 2) && GetTickCount() - start < 10000)
            Sleep(20);
        REQUIRE(journal.samples.size() == 2);
        CHECK_EQ(0ull, static_cast<unsigned long long>(journal.samples[0].time));
        CHECK_EQ(20000000ull, static_cast<unsigned long long>(journal.samples[1].time));
        CHECK(journal.samples[1].bytes == third);
        REQUIRE(peldrin.send(le32(1)));
        CHECK_EQ(1, peldrin.readReply());
        CHECK_EQ(kFailed, peldrin.waitForExit());
        CHECK(!fileExists(base + ".wma"));
    }
}

// Header values a host may get wrong: each is answered without hanging and
// without a file.
CHECK_CASE(odd_headers_are_refused_or_read_safely) {
    // A tag block length far beyond any tag texts: nothing is read (the pipe
    // stays open, so a read would hang), as if the block were cut short.
    {
        Request request = standardRequest(outputBase("hugetags"));
        std::string header = encodeRequest(request).substr(0, 261 + 16) + le32(64u << 20);
        PeldrinProcess peldrin;
        REQUIRE(peldrin.start(peldrinPath()));
        REQUIRE(peldrin.send(header + std::string(100, 'x')));
        CHECK_EQ(std::string("Data transfer MOSK.DLL -> PELDRIN.EXE failed"), dismissFatalBox(peldrin));
        CHECK_EQ(kFailed, peldrin.waitForExit());
    }
    // A base name too long for the output name: ready reply 1.
    {
        std::string base = outputBase("long") + std::string(240, 'n');
        PeldrinProcess peldrin;
        REQUIRE(peldrin.start(peldrinPath()));
        REQUIRE(peldrin.send(encodeRequest(standardRequest(base))));
        CHECK_EQ(1, peldrin.readReply());
        REQUIRE(peldrin.send(le32(1)));
        CHECK_EQ(1, peldrin.readReply());
        CHECK_EQ(DWORD(0), peldrin.waitForExit());
    }
    // A tag block with fewer than nine texts: those it holds are used, the
    // last one up to the block's end, and the rest stay empty.
    {
        std::string base = outputBase("fewtags");
        std::string block = std::string("Only Title") + '\0' + "Auth";
        std::string header = encodeRequest(standardRequest(base)).substr(0, 261 + 16) +
                             le32(static_cast<std::uint32_t>(block.size())) + block;
        PeldrinProcess peldrin;
        REQUIRE(peldrin.start(peldrinPath()));
        REQUIRE(peldrin.send(header));
        REQUIRE(peldrin.readReply() == 0);
        REQUIRE(peldrin.send(le32(1)));
        CHECK_EQ(1, peldrin.readReply());
        CHECK_EQ(DWORD(0), peldrin.waitForExit());
        wmvdouble::Journal journal;
        REQUIRE(readJournal(base, &journal));
        REQUIRE(journal.attributes.size() == 3);
        CHECK(journal.attribute("Title") && journal.attribute("Title")->value == wide("Only Title"));
        CHECK(journal.attribute("Author") && journal.attribute("Author")->value == wide("Auth"));
    }
}

int main(int argc, char **argv) { return check::runAll(argc, argv); }

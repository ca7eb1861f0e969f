// cdrip's checks and outputs around the audio, on images cdrip makes: the
// AccurateRip verdicts from a database folder or a loopback HTTP server,
// read offset detection, the sealed log, the cue sheet of the ripped files
// read back by libcue, pregaps, a hidden track one, tags and names. Ripped
// audio is compared with the image's own bytes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "mutagen_tags.h"
#include "ripcore/rip_log.h"
#include "testsupport/child_process.h"
#include "testsupport/decoded_audio.h"
#include "testsupport/files.h"

namespace {

using nlohmann::json;
using testsupport::fileExists;
using testsupport::readFile;

struct RunResult {
    int status = -1;
    std::string out, err;
    // Parsing with exceptions off: output that is not JSON gives a discarded value, so the test
    // fails at its own checks and not with a throw from here.
    json report() const { return json::parse(out, nullptr, false); }
};

// One temporary folder per test. Every run sends its output to the same two files there, so runs
// in one workspace must follow one another; each result keeps its own copy of the text.
class Workspace {
public:
    std::string path(const std::string &name) const { return dir_.path(name); }

    RunResult cdrip(std::vector<std::string> args) {
        args.insert(args.begin(), CDRIP_PATH);
        const pid_t pid = testsupport::startProgram(args, path("stdout"), path("stderr"));
        // The output files are read only after the program has ended, when they are complete.
        const testsupport::ExitStatus status = testsupport::waitForExit(pid);
        // A program ended by a signal gets 1000 plus the signal's number, for instance 1011 for
        // signal 11. Exit codes stop at 255, so a crash cannot be taken for one of them.
        return {status.exited ? status.code : 1000 + status.signal, readFile(path("stdout")), readFile(path("stderr"))};
    }

    // Rips `cue` with the stand-in library into DIR `out`, as JSON.
    RunResult rip(const std::string &cue, const std::string &out, std::vector<std::string> more = {}) {
        // The sheet is given as a full path, the output folder as a name inside the workspace.
        // Extra arguments go at the end.
        std::vector<std::string> args = {cue, "-o", path(out), "--library", FAKE_LIBRARY, "--json"};
        args.insert(args.end(), more.begin(), more.end());
        return cdrip(args);
    }

private:
    testsupport::TempDir dir_{"cdrip-checks"};
};

// An image cdrip made, with the facts it printed about each track.
struct Image {
    std::string cue, bin;
    json tracks;
};

Image makeImage(Workspace &w, const std::string &name, std::vector<std::string> more = {}) {
    // Three tracks of 5 seconds, 375 sectors each at 75 a second. The disc identifiers worked out
    // further down hold for this layout only, so changing these numbers changes them too.
    std::vector<std::string> args = {"--make-image", w.path(name), "--tracks", "3", "--seconds", "5", "--json"};
    args.insert(args.end(), more.begin(), more.end());
    RunResult r = w.cdrip(args);
    // Not a fatal check, because gtest's fatal ones cannot be used in a function that returns a
    // value.
    EXPECT_EQ(r.status, 0) << r.err;
    return {w.path(name + "/disc.cue"), w.path(name + "/disc.bin"), r.report()["tracks"]};
}

// The report prints checksums as hexadecimal text, hence base 16.
std::uint32_t hexValue(const json &text) {
    return static_cast<std::uint32_t>(std::stoul(text.get<std::string>(), nullptr, 16));
}

void putLe32(std::string &out, std::uint32_t v) {
    // The shift binds tighter than the mask, so this takes byte i of the value, lowest first:
    // 0x8ca is written as ca 08 00 00.
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i) & 0xff);
}

// The three-track image of 5-second tracks starts its tracks at 0, 375 and
// 750, its lead-out at 1125. Worked by hand: id1 = 0 + 375 + 750 + 1125 =
// 2250 = 0x8ca; id2 = 1x1 + 375x2 + 750x3 + 1125x4 = 7501 = 0x1d4d; FreeDB:
// starts with the lead-in at 2, 7 and 12 seconds, digit sums 2 + 7 + 3 = 12,
// 15 seconds long, 3 tracks: 0x0c000f03.
const char kDiscId[] = "003-000008ca-00001d4d-0c000f03";
// The folders are the last three hex digits of id1, last one first: 0x8ca gives a, c, 8.
const char kDatabaseFile[] = "a/c/8/dBAR-003-000008ca-00001d4d-0c000f03.bin";

struct Entry {
    int confidence;
    std::uint32_t checksum;
};

// The count follows the entries but the identifiers are fixed, so only a list of three entries
// makes a block for the image's disc.
std::string block(const std::vector<Entry> &entries) {
    std::string out(1, static_cast<char>(entries.size()));
    putLe32(out, 0x8ca);
    putLe32(out, 0x1d4d);
    putLe32(out, 0x0c000f03);
    for (const Entry &e : entries) {
        out += static_cast<char>(e.confidence);
        putLe32(out, e.checksum);
        // Fills the last four of the entry's nine bytes. Without them each later entry would be
        // read from the wrong place.
        putLe32(out, 0);
    }
    return out;
}

void writeDatabase(const std::string &folder, const std::string &answer) {
    // With -p it is no error if the folders exist, and the quotes let the path contain spaces.
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "/a/c/8'").c_str()), 0);
    // The temporary stream closes at the end of the statement, so cdrip finds a complete file when
    // it starts.
    std::ofstream(folder + "/" + kDatabaseFile, std::ios::binary) << answer;
}

TEST(CdripAccurateRip, VerdictsFromADatabaseFolder) {
    Workspace w;
    Image img = makeImage(w, "img");
    // The index counts from 0, so v1(0) is the checksum of track 1. The values come from the image
    // as it was made, not from the rip that is being judged.
    auto v1 = [&](int i) { return hexValue(img.tracks[i]["accurateRipV1"]); };
    auto v2 = [&](int i) { return hexValue(img.tracks[i]["accurateRipV2"]); };
    struct Case {
        const char *name;
        std::string answer;
        const char *status;
        // Held as JSON so that a case can expect null, which is what the report gives when no
        // checksum matched.
        json version, confidence;
    };
    // With a v1 and a v2 block the v2 match is reported, with its own confidence of 4 and not the
    // sum of 7. The short answer keeps 30 of 40 bytes: the header, one entry and all but the last
    // byte of the second, so even track 1, whose entry is whole, gets no verdict.
    const Case cases[] = {
        {"v1 only", block({{5, v1(0)}, {5, v1(1)}, {5, v1(2)}}), "accurate", 1, 5},
        {"v2 only", block({{7, v2(0)}, {7, v2(1)}, {7, v2(2)}}), "accurate", 2, 7},
        {"neither", block({{9, 1}, {9, 2}, {9, 3}}), "not accurate", nullptr, nullptr},
        {"v1 block, then v2 block",
         block({{3, v1(0)}, {3, v1(1)}, {3, v1(2)}}) + block({{4, v2(0)}, {4, v2(1)}, {4, v2(2)}}), "accurate", 2, 4},
        {"cut short", block({{5, v1(0)}, {5, v1(1)}, {5, v1(2)}}).substr(0, 30), "unavailable", nullptr, nullptr},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The two names are initialised from left to right, so db and out share one number and the
        // increment comes after both.
        const std::string db = w.path("db" + std::to_string(n)), out = "rip" + std::to_string(n++);
        writeDatabase(db, c.answer);
        RunResult r = w.rip(img.cue, out, {"--accuraterip-db", db});
        // The exit status is 0 in every case, also for a mismatch and an unreadable answer: a
        // verdict does not decide whether the rip succeeded.
        ASSERT_EQ(r.status, 0) << r.err;
        json report = r.report();
        EXPECT_EQ(report["disc"]["accurateRipId"], kDiscId);
        for (const json &t : report["tracks"]) {
            EXPECT_EQ(t["accurateRip"]["status"], c.status) << t;
            EXPECT_EQ(t["accurateRip"]["version"], c.version) << t;
            EXPECT_EQ(t["accurateRip"]["confidence"], c.confidence) << t;
        }
        if (std::string(c.name) == "cut short") {
            EXPECT_NE(report["disc"]["accurateRipNote"].get<std::string>().find("database answer unreadable"),
                      std::string::npos);
        }
    }
}

TEST(CdripAccurateRip, MissingDatabaseOrDiscIsANoteNotAnError) {
    Workspace w;
    Image img = makeImage(w, "img");
    // A database folder that exists but is empty, to set against one that does not exist: the
    // first says the disc is unknown, the second says nothing about it.
    ASSERT_EQ(std::system(("mkdir -p '" + w.path("empty") + "'").c_str()), 0);
    const struct {
        std::string location, status, note;
    } cases[] = {{w.path("no-such-folder"), "unavailable", "database unavailable"},
                 {w.path("empty"), "not in database", "not in database"}};
    for (const auto &c : cases) {
        RunResult r = w.rip(img.cue, "rip-" + c.status, {"--accuraterip-db", c.location});
        ASSERT_EQ(r.status, 0) << r.err;
        json report = r.report();
        EXPECT_NE(report["disc"]["accurateRipNote"].get<std::string>().find(c.note), std::string::npos)
            << report["disc"];
        for (const json &t : report["tracks"]) EXPECT_EQ(t["accurateRip"]["status"], c.status);
    }
    RunResult none = w.rip(img.cue, "rip-none", {"--no-accuraterip"});
    ASSERT_EQ(none.status, 0) << none.err;
    // With the check switched off the key is left out altogether, which a reader of the report can
    // tell from a check that gave no result.
    EXPECT_FALSE(none.report()["tracks"][0].contains("accurateRip"));
}

TEST(CdripDiscIds, FromTheWholeTableOfContents) {
    Workspace w;
    Image img = makeImage(w, "img");
    RunResult audio = w.rip(img.cue, "audio", {"--no-accuraterip"});
    ASSERT_EQ(audio.status, 0) << audio.err;
    json disc = audio.report()["disc"];
    EXPECT_EQ(disc["accurateRipId"], kDiscId);
    EXPECT_EQ(disc["freedbId"], "0c000f03");
    // A MusicBrainz disc ID is a 20-byte SHA-1 digest in a form of base64, which always takes 28
    // characters.
    EXPECT_EQ(disc["musicBrainzId"].get<std::string>().size(), 28u);
    // First track, last track, lead-out, then the start of each track, all counted with the 150
    // sectors of lead-in: 1125 + 150 = 1275, then 0, 375 and 750 become 150, 525 and 900.
    EXPECT_NE(disc["musicBrainzLookup"].get<std::string>().find("tracks=3&toc=1+3+1275+150+525+900"), std::string::npos)
        << disc;
    EXPECT_NE(
        readFile(w.path("audio/rip.log")).find("MusicBrainz lookup: " + disc["musicBrainzLookup"].get<std::string>()),
        std::string::npos);

    // The same disc with track 3 a data track: the FreeDB ID counts it, the
    // AccurateRip ID counts the two audio tracks with the disc's lead-out:
    // id1 = 0 + 375 + 1125 = 0x5dc, id2 = 1x1 + 375x2 + 1125x3 = 0x101e.
    ASSERT_EQ(std::system(("mkdir -p '" + w.path("mixedimg") + "'").c_str()), 0);
    std::ofstream(w.path("mixedimg/disc.bin"), std::ios::binary) << readFile(img.bin);
    // Times are minutes, seconds and frames at 75 frames a second, so 00:05:00 is sector 375 and
    // 00:10:00 is 750. The tracks start where they do in the first image and the data is the same;
    // only the type of track 3 differs.
    std::ofstream(w.path("mixedimg/disc.cue")) << "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                                  "  TRACK 02 AUDIO\n    INDEX 01 00:05:00\n"
                                                  "  TRACK 03 MODE1/2352\n    INDEX 01 00:10:00\n";
    RunResult mixed = w.rip(w.path("mixedimg/disc.cue"), "mixed", {"--no-accuraterip"});
    ASSERT_EQ(mixed.status, 0) << mixed.err;
    json report = mixed.report();
    EXPECT_EQ(report["disc"]["accurateRipId"], "002-000005dc-0000101e-0c000f03");
    EXPECT_EQ(report["disc"]["freedbId"], "0c000f03");
    // The data track is neither ripped nor listed, though the FreeDB ID above still counts it.
    ASSERT_EQ(report["tracks"].size(), 2u);
    // The neighbouring data track must not change where track 2 ends, so its audio is the same as
    // on the all-audio disc.
    EXPECT_EQ(report["tracks"][1]["crc32"], img.tracks[1]["crc32"]);
}

// Serves one file's bytes at one path on the loopback address, 404 elsewhere.
class LoopbackServer {
public:
    LoopbackServer(std::string path, std::string body) : path_(std::move(path)), body_(std::move(body)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The zeroed address asks for port 0, so the system picks a free port and getsockname
        // reads it back. If any step fails, port_ stays 0 and no thread is started, which the test
        // notices by checking the port.
        if (bind(listener_, reinterpret_cast<sockaddr *>(&address), size) != 0 || listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        stop_ = true;
        // The thread sits in an accept without a time limit. Shutting the socket down makes that
        // call return with an error, at which serve ends; otherwise the join below could wait for
        // ever.
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return port_; }
    int requests() const { return requests_; }

private:
    void serve() {
        while (!stop_) {
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            std::string request;
            char buffer[2048];
            // Looks for the blank line before it reads again. The client is waiting for its reply
            // once the headers are out, so one read too many would leave both sides waiting.
            for (ssize_t n;
                 request.find("\r\n\r\n") == std::string::npos && (n = read(client, buffer, sizeof buffer)) > 0;)
                request.append(buffer, static_cast<std::size_t>(n));
            // Counted before the reply goes out, so the number is already right when the client
            // has its answer and the test looks.
            ++requests_;
            // The space after the path is part of the comparison, so a longer path that only
            // begins the same way gets a 404.
            const bool found = request.rfind("GET " + path_ + " ", 0) == 0;
            const std::string body = found ? body_ : "not found";
            const std::string reply = std::string(found ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                                      "\r\nContent-Length: " + std::to_string(body.size()) +
                                      "\r\nConnection: close\r\n\r\n" + body;
            // write may take only part of the reply, so the rest is sent from where it stopped.
            for (std::size_t sent = 0; sent < reply.size();) {
                const ssize_t n = write(client, reply.data() + sent, reply.size() - sent);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            close(client);
        }
    }

    std::string path_, body_;
    int listener_ = -1, port_ = 0;
    // Both atomics are shared between the test's thread and the server's: one tells it to stop,
    // the other brings the count back.
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

TEST(CdripAccurateRip, OverHttpFromALoopbackServer) {
    Workspace w;
    Image img = makeImage(w, "img");
    std::vector<Entry> entries;
    for (int i = 0; i < 3; ++i) entries.push_back({12, hexValue(img.tracks[i]["accurateRipV2"])});
    // The address given to cdrip has a path of its own, /base, which must be kept in front of the
    // database's folders.
    LoopbackServer server(std::string("/base/") + kDatabaseFile, block(entries));
    ASSERT_GT(server.port(), 0);
    RunResult r =
        w.rip(img.cue, "rip", {"--accuraterip-db", "http://127.0.0.1:" + std::to_string(server.port()) + "/base"});
    ASSERT_EQ(r.status, 0) << r.err;
    // One answer covers the whole disc, so three tracks must not lead to three requests.
    EXPECT_EQ(server.requests(), 1);
    const json report = r.report();
    for (const json &t : report["tracks"])
        EXPECT_EQ(t["accurateRip"],
                  json::parse(R"({"status": "accurate", "version": 2, "confidence": 12, "totalConfidence": 12})"));
}

// The image's bytes of sectors [first, last].
std::string imageBytes(const Image &img, int first, int last) {
    // Both ends are included, hence the 1: sectors 0 to 149 are 150 sectors of 2352 bytes.
    return readFile(img.bin).substr(static_cast<std::size_t>(first) * 2352,
                                    static_cast<std::size_t>(last - first + 1) * 2352);
}

// Writes the decoded samples back as bytes, left and right in turn and low byte first, the order
// they have in the image. A compressed file can then be compared with the image byte for byte.
std::string decodedBytes(const std::string &path) {
    const testsupport::DecodedAudio audio = testsupport::decodeAudioFile(path);
    EXPECT_TRUE(audio.decoded) << path;
    const std::vector<std::int16_t> samples = testsupport::interleavedStereo16(audio);
    std::string bytes;
    for (std::int16_t s : samples) {
        bytes += static_cast<char>(s & 0xff);
        bytes += static_cast<char>((s >> 8) & 0xff);
    }
    return bytes;
}

TEST(CdripReadOffset, FoundOnADriveThatReadsLateThenRippedWithIt) {
    Workspace w;
    Image img = makeImage(w, "img");
    // A drive that reads 667 samples late: every byte of the disc comes 667
    // frames after its place.
    const int late = 667;
    // One frame is two 16-bit samples, 4 bytes, so 667 x 4 = 2668 zero bytes go in front.
    std::string shifted = std::string(late * 4, '\0') + readFile(img.bin);
    // The same number of bytes is cut from the end. The file keeps its length and still fits its
    // sheet, at the price of the disc's last 667 frames.
    shifted.resize(shifted.size() - late * 4);
    ASSERT_EQ(std::system(("mkdir -p '" + w.path("drive") + "'").c_str()), 0);
    std::ofstream(w.path("drive/disc.bin"), std::ios::binary) << shifted;
    std::ofstream(w.path("drive/disc.cue")) << readFile(img.cue);
    std::vector<Entry> entries;
    // These are checksums of the unshifted image, so the drive's tracks match them only once the
    // offset has been undone.
    for (int i = 0; i < 3; ++i) entries.push_back({4, hexValue(img.tracks[i]["accurateRipV1"])});
    writeDatabase(w.path("db"), block(entries));

    RunResult found = w.rip(w.path("drive/disc.cue"), "found", {"--find-offset", "--accuraterip-db", w.path("db")});
    ASSERT_EQ(found.status, 0) << found.err;
    json report = found.report();
    EXPECT_EQ(report["offsetFound"]["offset"], late) << report["offsetFound"];
    // Track 3 matches in spite of its missing end, because AccurateRip leaves the last five
    // sectors of a disc's last track, 2940 samples, out of the checksum. The CRC32 has no such
    // margin, which is why only two tracks are compared by it below.
    EXPECT_EQ(report["offsetFound"]["tracksMatched"], 3);
    EXPECT_EQ(report["offsetFound"]["confidence"], 4);
    // The offset is applied in the same run that found it, so no second rip is needed.
    EXPECT_EQ(report["readOffset"], late);
    // The last samples of the disc never reach this drive, so only the
    // first two tracks come out whole.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(report["tracks"][i]["crc32"], img.tracks[i]["crc32"]);
        EXPECT_EQ(report["tracks"][i]["accurateRip"]["status"], "accurate");
    }
    EXPECT_NE(readFile(w.path("found/rip.log")).find("Read offset found: 667 samples"), std::string::npos);

    RunResult fixed = w.rip(w.path("drive/disc.cue"), "fixed", {"--offset", std::to_string(late), "--no-accuraterip"});
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    // Giving the offset by hand must lead to the same file as finding it.
    EXPECT_EQ(readFile(w.path("fixed/track01.wav")), readFile(w.path("found/track01.wav")));

    // No database to find it from: a clear error, nothing ripped.
    RunResult none = w.rip(w.path("drive/disc.cue"), "none", {"--find-offset", "--accuraterip-db", w.path("no-db")});
    EXPECT_EQ(none.status, 3);
    EXPECT_NE(none.err.find("read offset not found"), std::string::npos) << none.err;
    EXPECT_FALSE(fileExists(w.path("none/track01.wav")));
}

TEST(CdripLog, SealedAndNamesEveryTrackWithItsChecks) {
    Workspace w;
    Image img = makeImage(w, "img");
    // Track 1 gets its real checksum, the other two get values that are not theirs, so the log has
    // to show both kinds of verdict and a total of 1 in 3.
    writeDatabase(w.path("db"), block({{5, hexValue(img.tracks[0]["accurateRipV2"])}, {5, 1}, {5, 2}}));
    RunResult r = w.rip(img.cue, "rip", {"--test-and-copy", "--accuraterip-db", w.path("db")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string log = readFile(w.path("rip/rip.log"));
    EXPECT_EQ(ripcore::checkLogSeal(log), ripcore::LogSeal::Intact);
    // Each text is looked for anywhere in the log, so their order is not checked. The entries that
    // span two lines tie a status to the track it belongs to.
    for (const char *line :
         {"Source: ", "Read offset correction: 0 samples", "Mode: secure, test and copy", "Libraries: libcdio",
          "FreeDB disc ID: 0c000f03", "AccurateRip disc ID: 003-000008ca-00001d4d-0c000f03",
          "MusicBrainz disc ID: ", "Track 01\n  Status: verified", "Track 03\n  Status: verified",
          "  AccurateRip: accurate (v2, confidence 5)", "  AccurateRip: not accurate", "  Skipped sectors: none",
          "Totals: 3 tracks, 3 verified", "AccurateRip: 1 of 3 tracks accurate"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // The image gives the same bytes on both passes, so the test and the copy must show one and
    // the same CRC, that of the image's track 2.
    const std::string crc = img.tracks[1]["crc32"];
    EXPECT_NE(log.find("  Test CRC32: " + crc + "\n  Copy CRC32: " + crc), std::string::npos) << log;
    std::string changed = log;
    // Replaces a single letter and leaves the length as it was, so the seal has to depend on the
    // content itself.
    changed[log.find("verified")] = 'V';
    EXPECT_EQ(ripcore::checkLogSeal(changed), ripcore::LogSeal::Changed);

    RunResult quiet = w.rip(img.cue, "quiet", {"--no-log", "--no-accuraterip"});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_FALSE(fileExists(w.path("quiet/rip.log")));
    // Leaving out the log must not take the cue sheet with it.
    EXPECT_TRUE(fileExists(w.path("quiet/disc.cue")));
}

// What libcue reads from a cue sheet (through cue_dump).
std::string cueDump(const std::string &sheet) {
    std::string out;
    if (std::FILE *pipe = popen(("'" CUE_DUMP "' '" + sheet + "'").c_str(), "r")) {
        char buffer[4096];
        // fread may return less than a full buffer, so exactly the number of bytes it reports is
        // appended each time, until it reports none.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// Drops what the dump says about the disc as a whole. The dump has to contain track 1: if it does
// not, substr throws out_of_range and the test fails there.
std::string trackLines(const std::string &dump) { return dump.substr(dump.find("track 1:")); }

TEST(CdripCueSheet, PregapsAndAHiddenTrackRippedAndReadBack) {
    Workspace w;
    Image img = makeImage(w, "img", {"--pregap", "2", "--hidden-gap", "3", "--isrcs", "--catalog", "0123456789012"});
    // The hidden audio is listed first, as track 0, so in this test the index into the list equals
    // the track number.
    ASSERT_EQ(img.tracks.size(), 4u);
    std::ofstream(w.path("meta.json")) << R"({"album": "Sim", "artist": "Band", "year": 2026,
        "tracks": [{"title": "One"}, {"title": "Two: Part/2"}, {"title": "Three"}]})";
    RunResult r =
        w.rip(img.cue, "rip",
              {"--htoa", "--format", "flac", "--name", "%n %t", "--metadata", w.path("meta.json"), "--no-accuraterip"});
    ASSERT_EQ(r.status, 0) << r.err;
    json report = r.report();
    // Three seconds of hidden gap at 75 sectors a second.
    EXPECT_EQ(report["disc"]["hiddenSectors"], 225);
    EXPECT_EQ(report["disc"]["hiddenAudio"], true);
    ASSERT_EQ(report["tracks"].size(), 4u);
    // The hidden track has no title, so its name is the bare number. The colon and the slash in
    // the second title cannot stay in a file name and each become an underscore.
    const char *names[] = {"00.flac", "01 One.flac", "02 Two_ Part_2.flac", "03 Three.flac"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(names[i]);
        const json &t = report["tracks"][i];
        EXPECT_EQ(t["track"], i);
        EXPECT_EQ(t["status"], "verified");
        EXPECT_EQ(t["file"], w.path(std::string("rip/") + names[i]));
        EXPECT_EQ(t["crc32"], img.tracks[i]["crc32"]);
        // FLAC loses nothing, so decoding has to give back exactly the image's sectors for that
        // track.
        EXPECT_EQ(decodedBytes(w.path(std::string("rip/") + names[i])),
                  imageBytes(img, img.tracks[i]["firstSector"], img.tracks[i]["lastSector"]));
    }
    // The tag keeps the title as it was given, colon and slash included; only the file name is
    // altered. The track total counts the three numbered tracks and not the hidden one.
    EXPECT_EQ(riptest::mutagenComments(w.path("rip/02 Two_ Part_2.flac")),
              "ALBUM=Sim\nARTIST=Band\nDATE=2026\nISRC=ZZSIM2600002\nTITLE=Two: Part/2\nTRACKNUMBER=2\nTRACKTOTAL=3\n");
    // libcue names a track by the file of its INDEX 01. Each pregap is at
    // the end of the file before its track, 2 seconds before the end of a
    // 7-second file; the hidden audio's file holds track 1's INDEX 00.
    const std::string sheet = readFile(w.path("rip/disc.cue"));
    EXPECT_NE(sheet.find("CATALOG 0123456789012\n"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("FILE \"00.flac\" WAVE\n  TRACK 01 AUDIO\n"), std::string::npos) << sheet;
    // A 7-second file has 525 sectors and the next track's 2-second pregap takes its last 150, so
    // INDEX 00 is at 375 in the file before, while INDEX 01 is at 0 in the track's own file.
    EXPECT_EQ(trackLines(cueDump(w.path("rip/disc.cue"))),
              "track 1: file=01 One.flac title=One performer=Band isrc=ZZSIM2600001 index0=0 index1=0 pregap=-1 pre=0\n"
              "track 2: file=02 Two_ Part_2.flac title=Two: Part/2 performer=Band isrc=ZZSIM2600002 index0=375 "
              "index1=0 pregap=-1 pre=0\n"
              "track 3: file=03 Three.flac title=Three performer=Band isrc=ZZSIM2600003 index0=375 index1=0 pregap=-1 "
              "pre=0\n")
        << sheet;

    // Without --htoa the report still says so, and the sheet keeps the gap as a PREGAP.
    RunResult plain = w.rip(img.cue, "plain", {"--no-accuraterip"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.report()["disc"]["hiddenAudio"], true);
    EXPECT_EQ(plain.report()["tracks"].size(), 3u);
    EXPECT_NE(readFile(w.path("plain/disc.cue")).find("PREGAP 00:03:00"), std::string::npos);
    // Run without --json, unlike the rip helper, because this checks the text meant for people.
    // Sectors 0 to 224 are the 225 of the gap.
    RunResult text = w.cdrip({img.cue, "-o", w.path("text"), "--library", FAKE_LIBRARY, "--no-accuraterip"});
    EXPECT_NE(text.out.find("hidden audio before track 1: sectors 0-224"), std::string::npos) << text.out;
}

#ifdef GLAMBER_LIBRARY
// The verified reading library reads the hidden audio from the disc's first
// sector, through a drive that faults every read.
TEST(CdripCueSheet, HiddenTrackThroughTheVerifiedLibraryWithFaults) {
    Workspace w;
    Image img = makeImage(w, "img", {"--pregap", "1", "--hidden-gap", "2"});
    RunResult r = w.cdrip({img.cue, "-o", w.path("rip"), "--library", GLAMBER_LIBRARY, "--htoa", "--faults", "flaky",
                           "--seed", "3", "--no-accuraterip", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    json tracks = r.report()["tracks"];
    ASSERT_EQ(tracks.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(tracks[i]["track"], i);
        EXPECT_EQ(tracks[i]["crc32"], img.tracks[i]["crc32"]);
    }
    // The first 44 bytes are the WAV header. After them comes the hidden gap alone: 2 seconds,
    // sectors 0 to 149.
    EXPECT_EQ(readFile(w.path("rip/track00.wav")).substr(44), imageBytes(img, 0, 149));
}
#endif

// Sheets as other programs write them: each is ripped, odd lines named by number.
TEST(CdripSources, SheetsWithOddLinesAreRipped) {
    Workspace w;
    Image img = makeImage(w, "img");
    // Only two tracks are named although the data holds three, so track 2 runs from sector 375 to
    // the end of the data.
    const std::string tracks =
        "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
        "  TRACK 02 AUDIO\n    INDEX 01 00:05:00\n";
    std::string crlf;
    for (char c : tracks) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const struct {
        const char *name;
        std::string sheet, said;
    } cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF" + tracks, ""},
        {"CRLF line ends", crlf, ""},
        {"unknown command", "REM COMMENT \"x\"\nCDRIPPER_ONLY yes\n" + tracks,
         "line 2: command CDRIPPER_ONLY not known"},
        {"missing quote", "TITLE \"Album\n" + tracks, "line 1: no closing quote"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = "sheet" + std::to_string(n++);
        ASSERT_EQ(std::system(("mkdir -p '" + w.path(folder) + "'").c_str()), 0);
        std::ofstream(w.path(folder + "/disc.bin"), std::ios::binary) << readFile(img.bin);
        std::ofstream(w.path(folder + "/disc.cue"), std::ios::binary) << c.sheet;
        // The rip goes into a folder below the sheet's own, because it writes a disc.cue too and
        // would otherwise replace the sheet it is reading.
        RunResult r = w.rip(w.path(folder + "/disc.cue"), folder + "/rip", {"--no-accuraterip"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        // Track 2 is the interesting one: sectors 375 to 1124, which come out right only if both
        // the start from the sheet and the end from the data were understood.
        EXPECT_EQ(readFile(w.path(folder + "/rip/track02.wav")).substr(44), imageBytes(img, 375, 1124));
    }
}

TEST(CdripOutputs, UnwritableLogOrCueOrRefusedMetadataIsAnErrorOfTheRun) {
    Workspace w;
    Image img = makeImage(w, "img");
    for (const char *blocked : {"rip.log", "disc.cue"}) {
        SCOPED_TRACE(blocked);
        const std::string out = std::string("blocked-") + blocked;
        // A folder where the file should go: it cannot be written.
        ASSERT_EQ(std::system(("mkdir -p '" + w.path(out + "/" + blocked) + "'").c_str()), 0);
        RunResult r = w.rip(img.cue, out, {"--no-accuraterip"});
        // The audio itself can be written here, yet the run must not report success when one of
        // its other files is missing.
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find(blocked), std::string::npos) << r.err;
    }
    // The key is misspelt on purpose. It has to be refused by its place in the file, not passed
    // over so that the title is lost unnoticed.
    std::ofstream(w.path("bad.json")) << R"({"tracks": [{"titel": "One"}]})";
    RunResult bad = w.rip(img.cue, "bad", {"--metadata", w.path("bad.json")});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("tracks[0].titel"), std::string::npos) << bad.err;
    // The metadata is checked before the ripping starts, so a refusal, with status 2, leaves no
    // audio behind.
    EXPECT_FALSE(fileExists(w.path("bad/track01.wav")));
}

}  // namespace

// The ripper's promise over a table of runs through the real library: a
// track reported "verified" is byte for byte the source image's audio, and
// exit status 0 means every track was ripped, verified and written.
//
// Every fault profile, several seeds, 1, 2, 26 (a drive's) and 150 (an
// image's) sectors per request, every read faulted and reads anchored at the
// tracks' ends, secure and fast mode,
// a whole image and one cut inside track 2. Each track file is compared with
// the bytes of the source .bin, never with cdrip's own report. Where the
// ripper can be sure (secure mode, requests of 2 sectors or more, any profile
// but the unreadable garbage stretch, the whole image) the rip must be exact,
// not merely flagged.
#include "testsupport/child_process.h"
#include "testsupport/files.h"

#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kTracks = 3;
// 75 sectors make a second, so this is the "--seconds 6" that Table passes to --make-image; change
// both together or ready() fails.
constexpr int kTrackSectors = 6 * 75;
constexpr int kSectorBytes = 2352;
// Sector 650. Track 2 spans 450 to 899, so the cut image keeps 200 of its sectors and none of
// track 3.
constexpr int kCutAtSector = kTrackSectors + 200;  // inside track 2

// Another cdrip may be judged by the same table (to measure an older build).
std::string cdripPath() {
    // An empty variable counts as unset. Only the judged runs use this program; the source image
    // is still made by CDRIP_PATH.
    const char *other = std::getenv("RIP_TABLE_CDRIP");
    return other && *other ? other : CDRIP_PATH;
}

// One cell of the table: the settings of a single run, which Table::run turns into arguments.
struct Case {
    std::string profile;
    int seed;
    int sectorsPerRequest;
    bool anchored;
    bool fast;
    bool cut;
    // The ripper has everything it needs to be exact.
    bool sure() const { return !fast && sectorsPerRequest >= 2 && profile != "garbage-stretch" && !cut; }
    std::string name() const {
        std::ostringstream s;
        s << profile << " seed " << seed << ", " << sectorsPerRequest << " per request, "
          << (anchored ? "anchored" : "every read faulted") << ", " << (fast ? "fast" : "secure")
          << (cut ? ", image cut in track 2" : "");
        return s.str();
    }
};

// What cdrip claims about one track. Both sector bounds are inclusive, and file stays empty when
// the report says null.
struct TrackLine {
    int number = 0, first = 0, last = 0;
    std::string status, file;
    std::vector<long> skipped;
};

// Lines that do not match are passed over without complaint; a track lost that way shows up in
// judge() as a wrong track count.
std::vector<TrackLine> tracksOf(const std::string &json) {
    // Built once and shared by the worker threads, as initialising a static local is thread-safe
    // and matching does not change it. The pattern relies on one track per line and on this order
    // of keys. Sector numbers may be negative.
    static const std::regex line(
        R"re(\{"track": (\d+), "status": "([a-z]+)", "firstSector": (-?\d+), "lastSector": (-?\d+).*"skippedSectors": \[([0-9, ]*)\].*"file": (null|"[^"]*"))re");
    std::vector<TrackLine> tracks;
    std::istringstream in(json);
    std::string text;
    while (std::getline(in, text)) {
        std::smatch m;
        if (!std::regex_search(text, m, line)) continue;
        TrackLine t;
        t.number = std::stoi(m[1]);
        t.status = m[2];
        t.first = std::stoi(m[3]);
        t.last = std::stoi(m[4]);
        std::istringstream list(m[5].str());
        // "12, 13" splits into "12" and " 13", and stol skips the leading space. An empty list
        // yields no pieces, so stol never sees an empty string.
        for (std::string n; std::getline(list, n, ',');) t.skipped.push_back(std::stol(n));
        // Drops the quotes at both ends.
        if (m[6] != "null") t.file = m[6].str().substr(1, m[6].length() - 2);
        tracks.push_back(t);
    }
    return tracks;
}

// Gives a track file's samples in the byte layout of the source .bin, so the two compare as
// strings. A file that cannot be opened gives an empty string, which matches no track.
std::string decodedBytes(const std::string &path) {
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return "";
    std::vector<short> samples(static_cast<std::size_t>(info.frames) * 2);
    sf_readf_short(f, samples.data(), info.frames);
    sf_close(f);
    std::string bytes(samples.size() * 2, '\0');
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Splitting the unsigned value writes the low byte first on any host: -2 is 0xfffe and
        // becomes fe ff.
        auto u = static_cast<unsigned short>(samples[i]);
        bytes[2 * i] = static_cast<char>(u & 0xff);
        bytes[2 * i + 1] = static_cast<char>(u >> 8);
    }
    return bytes;
}

// kFlagged is a rip that is not exact but does not claim to be; kWrong is a report or exit status
// that claims too much or does not add up.
enum class Outcome { kExact, kFlagged, kWrong };

// Shared by the workers, which write only through add() under the lock. The test reads the fields
// without it, after joining them.
struct Tally {
    std::mutex lock;
    int runs = 0, exact = 0, flagged = 0, wrong = 0;
    std::vector<std::string> problems;
    void add(Outcome o, const std::string &problem) {
        std::lock_guard<std::mutex> hold(lock);
        ++runs;
        if (o == Outcome::kExact) ++exact;
        if (o == Outcome::kFlagged) ++flagged;
        if (o == Outcome::kWrong) ++wrong;
        if (!problem.empty()) problems.push_back(problem);
    }
};

class Table {
public:
    // Makes the image and its cut copy once for the whole table. A constructor cannot use ASSERT,
    // so the outcome is kept for ready().
    Table() {
        const std::string out = dir_.path("make.txt");
        pid_t pid = testsupport::startProgram({CDRIP_PATH, "--make-image", dir_.path("whole"), "--tracks",
                                               std::to_string(kTracks), "--seconds", "6", "--seed", "5"},
                                              out, dir_.path("make.err"));
        ready_ = testsupport::waitForExit(pid).code == 0;
        source_ = testsupport::readFile(dir_.path("whole/disc.bin"));
        std::string cutDir = dir_.path("cut");
        ::mkdir(cutDir.c_str(), 0755);
        // The unnamed stream closes at the end of the statement, so the file is complete before
        // any run opens it.
        std::ofstream(cutDir + "/disc.bin", std::ios::binary)
            << source_.substr(0, static_cast<std::size_t>(kCutAtSector) * kSectorBytes);
        // The cue sheet is copied unchanged and still lists three tracks, though the audio now
        // ends inside the second.
        std::ofstream(cutDir + "/disc.cue") << testsupport::readFile(dir_.path("whole/disc.cue"));
    }
    bool ready() const {
        return ready_ && source_.size() == static_cast<std::size_t>(kTracks * kTrackSectors) * kSectorBytes;
    }

    // Runs one case and judges it against the source bytes.
    void run(const Case &c, int index, Tally &tally) {
        // The case's index names its folder, report and error file, so runs going on at once do
        // not overwrite each other.
        const std::string work = dir_.path("run" + std::to_string(index));
        std::vector<std::string> args = {cdripPath(),
                                         dir_.path(c.cut ? "cut/disc.cue" : "whole/disc.cue"),
                                         "-o",
                                         work,
                                         "--library",
                                         GLAMBER_LIBRARY,
                                         "--json",
                                         "--faults",
                                         c.profile,
                                         "--seed",
                                         std::to_string(c.seed),
                                         "--sectors-per-request",
                                         std::to_string(c.sectorsPerRequest),
                                         "--give-up",
                                         "3000",
                                         c.anchored ? "--anchor" : "--no-anchor",
                                         c.fast ? "--fast" : "--secure"};
        // Skipping past the stretch one sector per request takes the library
        // minutes: those runs give up instead.
        if (c.profile == "garbage-stretch" && c.sectorsPerRequest > 1) args.push_back("--allow-skip");
        const std::string out = work + ".json";
        const testsupport::ExitStatus status =
            testsupport::waitForExit(testsupport::startProgram(args, out, work + ".err"));
        std::string problem;
        // The report is read only after the program has ended, so it is not caught half written.
        const Outcome outcome = judge(c, status, tracksOf(testsupport::readFile(out)), problem);
        tally.add(outcome, problem.empty() ? "" : c.name() + ": " + problem);
    }

private:
    // Looks for false claims first, then for exactness; what remains is flagged. The problem text
    // gathers the reasons.
    Outcome judge(const Case &c, const testsupport::ExitStatus &status, const std::vector<TrackLine> &tracks,
                  std::string &problem) {
        if (!status.exited) {
            problem = "cdrip did not exit";
            return Outcome::kWrong;
        }
        // Both start from the number of tracks, because the loop below could not notice a track
        // that is absent from the report.
        bool allExact = tracks.size() == kTracks;
        bool anyWrong = tracks.size() != kTracks;  // a track left out of the report
        if (anyWrong) problem = "the report lists " + std::to_string(tracks.size()) + " tracks";
        for (const TrackLine &t : tracks) {
            // Track 2 of the whole image, 450 to 899, is compared with 1058400 bytes from byte
            // 1058400. A negative first sector is ruled out before the cast, which would turn it
            // into a huge position and make substr throw. The reference is the uncut source even
            // for the cut image.
            const bool same =
                !t.file.empty() && t.first >= 0 &&
                decodedBytes(t.file) == source_.substr(static_cast<std::size_t>(t.first) * kSectorBytes,
                                                       static_cast<std::size_t>(t.last - t.first + 1) * kSectorBytes);
            for (long s : t.skipped)
                if (s < t.first || s > t.last) {
                    anyWrong = true;
                    problem += " track " + std::to_string(t.number) + " lists sector " + std::to_string(s);
                }
            // Only a false "verified" is wrong. Right bytes under another status merely keep the
            // run from being exact.
            if (t.status == "verified" && !same) {
                anyWrong = true;
                problem += " track " + std::to_string(t.number) + " verified but not the source's";
            }
            allExact = allExact && t.status == "verified" && same;
        }
        // Exit status 0 vouches for every track, so a single one that is not exact makes it a
        // false claim.
        if (status.code == 0 && !allExact) {
            anyWrong = true;
            problem += " exit status 0";
        }
        // Tested before exactness, since a run can have every track exact and still list a skipped
        // sector outside its track.
        if (anyWrong) return Outcome::kWrong;
        if (allExact) return Outcome::kExact;
        // The outcome stays kFlagged, and the test recognises these runs by the words "should be
        // exact", so keep the two in step.
        if (c.sure()) problem = "flagged (exit " + std::to_string(status.code) + ") where it should be exact";
        return Outcome::kFlagged;
    }

    testsupport::TempDir dir_{"rip-table"};
    bool ready_ = false;
    // Set in the constructor and only read afterwards, so the workers share it without a lock.
    std::string source_;
};

std::vector<Case> allCases() {
    std::vector<Case> cases;
    // 6 profiles, 5 seeds, 4 request sizes and three switches give 960 runs, of which 150 are
    // sure().
    for (const char *profile : {"clean", "jitter", "drops", "garbage-stretch", "short-reads", "flaky"})
        for (int seed : {1, 2, 3, 4, 5})
            for (int perRequest : {1, 2, 26, 150})
                for (bool anchored : {false, true})
                    for (bool fast : {false, true})
                        for (bool cut : {false, true})
                            cases.push_back({profile, seed, perRequest, anchored, fast, cut});
    return cases;
}

}  // namespace

TEST(RipTable, VerifiedMeansTheSourceBytesAndSureCasesAreExact) {
    Table table;
    ASSERT_TRUE(table.ready());
    const std::vector<Case> cases = allCases();
    Tally tally;
    // Hands each index to exactly one worker, whichever is free next.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    // A quarter of the processors, within 2 to 4: 8 give 2 and 16 give 4. An unknown count is
    // reported as 0 and gives 2.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency() / 4, 2u, 4u);
    for (unsigned i = 0; i < threads; ++i)
        workers.emplace_back([&] {
            for (std::size_t k; (k = next++) < cases.size();) table.run(cases[k], static_cast<int>(k), tally);
        });
    // All workers must end before the tally is read and before the locals they hold by reference
    // go away.
    for (std::thread &w : workers) w.join();

    int sureNotExact = 0;
    for (const std::string &p : tally.problems) {
        // Reported here rather than in the workers, so the failures come from the test's own
        // thread.
        ADD_FAILURE() << p;
        sureNotExact += p.find("should be exact") != std::string::npos;
    }
    std::printf("rip table: %d runs, %d exact, %d flagged, %d wrong (%d sure runs not exact)\n", tally.runs,
                tally.exact, tally.flagged, tally.wrong, sureNotExact);
    // Each run adds to the tally once, so a smaller number means that cases were left out.
    EXPECT_EQ(tally.runs, static_cast<int>(cases.size()));
    EXPECT_EQ(tally.wrong, 0);
    EXPECT_EQ(sureNotExact, 0);
}

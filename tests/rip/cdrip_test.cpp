// cdrip from the outside: make an image, rip it, and check the files, the
// report and the exit status. The stand-in library tests the ripper itself;
// the real library, when it is built, is tested through the fault profiles.
#include "testsupport/child_process.h"
#include "testsupport/files.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ripcore/checksums.h"
#include "ripcore/report.h"

namespace {

// What one finished cdrip run left behind. The status is the exit code, or a number above 1000
// when a signal ended the process; -1 stands only until the run has been waited for.
struct RunResult {
    int status = -1;
    std::string out, err;
};

using testsupport::fileExists;
using testsupport::readFile;

class Workspace {
public:
    std::string path(const std::string &name) const { return dir_.path(name); }

    // Runs cdrip with `args`; `whileRunning` may poke the child.
    RunResult cdrip(std::vector<std::string> args, const std::function<void(pid_t)> &whileRunning = nullptr) {
        // `args` is a copy, so putting the program's path in front leaves the caller's vector as
        // it was.
        args.insert(args.begin(), CDRIP_PATH);
        // The same two names serve every run in a Workspace, so the texts are copied into the
        // result before the next run can reuse the files. Tests should keep other files away from
        // these names.
        const std::string out = path("stdout"), err = path("stderr");
        const pid_t pid = testsupport::startProgram(args, out, err);
        // Called on this thread before the child is waited for, so the pid still belongs to the
        // child and can be signalled. The callback has to return by itself: the wait starts only
        // afterwards.
        if (whileRunning) whileRunning(pid);
        const testsupport::ExitStatus status = testsupport::waitForExit(pid);
        RunResult r;
        // Exit codes stay within 0 to 255, so adding 1000 keeps a death by signal apart from them.
        // A crash by signal 11 gives 1011 and can't pass for an expected failure status.
        r.status = status.exited ? status.code : 1000 + status.signal;
        r.out = readFile(out);
        r.err = readFile(err);
        return r;
    }

private:
    testsupport::TempDir dir_{"cdrip-test"};
};

// Collects the first capture group of each match, in the order of the text. The pattern therefore
// needs a group; no match gives an empty vector, which the callers compare like any other result.
std::vector<std::string> all(const std::string &text, const std::string &pattern) {
    std::vector<std::string> found;
    // The regex needs a name because the iterators keep a pointer to it while they walk the text.
    std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        found.push_back((*it)[1]);
    return found;
}

// The quote before `crc32` is part of the pattern, so the `testCrc32` values of a test-and-copy
// report are not picked up here. The CRCs come in report order, without a hint if a track has
// none.
std::vector<std::string> crcsOf(const std::string &json) { return all(json, "\"crc32\": \"([0-9A-F]{8})\""); }

// A small image: 3 tracks of 5 seconds; its source CRCs.
struct Image {
    std::string cue, bin;
    // Parallel lists in track order: index 0 belongs to track 1. They come from the report of
    // making the image, so a later rip is compared with values from before any reading.
    std::vector<std::string> crcs, v1, v2;
};

// Makes the image through cdrip itself and takes the expected checksums from its JSON report. It
// returns a value, so it can't use ASSERT: a failure is recorded, but the calling test goes on.
// The folder is fixed, so one Workspace holds one such image.
Image makeImage(Workspace &w, int tracks = 3, const std::string &seconds = "5") {
    RunResult r =
        w.cdrip({"--make-image", w.path("img"), "--tracks", std::to_string(tracks), "--seconds", seconds, "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    Image img{w.path("img/disc.cue"), w.path("img/disc.bin"), crcsOf(r.out),
              all(r.out, "\"accurateRipV1\": \"([0-9A-F]{8})\""), all(r.out, "\"accurateRipV2\": \"([0-9A-F]{8})\"")};
    EXPECT_EQ(img.crcs.size(), static_cast<std::size_t>(tracks));
    return img;
}

// Reads a sound file into interleaved 16-bit samples. A file that can't be opened gives an empty
// vector, so a comparison with real audio fails, but two unreadable files would compare equal.
std::vector<short> decode(const std::string &path) {
    // libsndfile wants the format field to be zero when it opens an ordinary file for reading.
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    // The buffer counts single samples while `sf_readf_short` counts frames, hence the
    // multiplication by the channels.
    std::vector<short> samples(static_cast<std::size_t>(info.frames) * info.channels);
    sf_readf_short(f, samples.data(), info.frames);
    sf_close(f);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 2);
    return samples;
}

// `from` and `size` are in bytes, and the range must lie inside `bytes`, since nothing here checks
// it. The samples are taken in the machine's own byte order.
std::vector<short> samplesOf(const std::string &bytes, long from, long size) {
    std::vector<short> s(static_cast<std::size_t>(size / 2));
    std::memcpy(s.data(), bytes.data() + from, static_cast<std::size_t>(size));
    return s;
}

// One track of the default image: 5 seconds of 75 sectors of 2352 bytes, 375 sectors or 882,000
// bytes. It holds only for images made with the default length.
constexpr long kTrackBytes = 5L * 75 * 2352;

}  // namespace

TEST(Cdrip, MakesAnImageThatRipsBackIdenticallyAsWavAndFlac) {
    Workspace w;
    Image img = makeImage(w);
    const std::string bin = readFile(img.bin);
    // Stops the test here on a wrong size, because `samplesOf` below copies from up to 3 * 882,000
    // = 2,646,000 bytes without a bounds check.
    ASSERT_EQ(static_cast<long>(bin.size()), 3 * kTrackBytes);
    for (std::string format : {"wav", "flac"}) {
        SCOPED_TRACE(format);
        RunResult r = w.cdrip({img.cue, "-o", w.path(format), "--format", format, "--library", FAKE_LIBRARY, "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(crcsOf(r.out), img.crcs);
        EXPECT_EQ(all(r.out, "\"accurateRipV1\": \"([0-9A-F]{8})\""), img.v1);
        EXPECT_EQ(all(r.out, "\"accurateRipV2\": \"([0-9A-F]{8})\""), img.v2);
        for (int t = 0; t < 3; ++t) {
            std::string file = w.path(format + "/track0" + std::to_string(t + 1) + "." + format);
            // Compares the decoded audio with the image's bytes, so the files are checked apart
            // from the checksums that cdrip reports about them. For track 2 the range starts at
            // byte 882,000.
            EXPECT_EQ(decode(file), samplesOf(bin, t * kTrackBytes, kTrackBytes)) << file;
        }
    }
}

TEST(Cdrip, ReadingOptionsGiveTheLibraryMode) {
    Workspace w;
    Image img = makeImage(w, 1);
    // Without checking, tracks are only read, never verified: exit status 5.
    struct Case {
        std::vector<std::string> options;
        // The mode as the report prints it. The rows differ by 32 with the skip choice:
        // `--allow-skip` takes it from 255 and leaves 223, and `--never-skip` adds it to the 0 of
        // `--fast`.
        std::string mode;
        int status;
    } cases[] = {
        {{}, "255", 0},
        {{"--secure"}, "255", 0},
        {{"--fast"}, "0", 5},
        {{"--allow-skip"}, "223", 0},
        {{"--allow-skip", "--never-skip"}, "255", 0},
        {{"--fast", "--never-skip"}, "32", 5},
        {{"--never-skip", "--fast"}, "32", 5},  // the skip choice holds whatever the order
    };
    for (const Case &c : cases) {
        // The cases share one output folder, so from the second case on cdrip rips to a name that
        // an earlier case may already have filled.
        std::vector<std::string> args = {img.cue, "-o", w.path("o"), "--library", FAKE_LIBRARY, "--json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult r = w.cdrip(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // Comparing with a list of one also requires that the report gives the mode exactly once.
        EXPECT_EQ(all(r.out, "\"mode\": ([0-9]+)"), std::vector<std::string>{c.mode}) << c.mode;
    }
}

TEST(Cdrip, TracksOptionRipsOnlyThose) {
    Workspace w;
    Image img = makeImage(w);
    RunResult r = w.cdrip({img.cue, "-o", w.path("out"), "--tracks", "1,3", "--library", FAKE_LIBRARY, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole list is compared, so a CRC for track 2 or a changed order would fail as well.
    EXPECT_EQ(crcsOf(r.out), (std::vector<std::string>{img.crcs[0], img.crcs[2]}));
    EXPECT_FALSE(fileExists(w.path("out/track02.wav")));
}

// The read offset shifts the window over the disc: the track holds the
// disc's frames from its start + offset, silence beyond the disc's edges.
TEST(Cdrip, ReadOffsetShiftsTheAudioAndFillsSilenceBeyondTheDisc) {
    Workspace w;
    Image img = makeImage(w, 2);
    const std::string bin = readFile(img.bin);
    // Offsets are in stereo frames of 4 bytes. 30 and -30 reach past the end and the start of the
    // disc; 667 is more than the 588 frames of a sector, so it also moves the window by over one
    // whole sector.
    for (int offset : {30, -30, 667}) {
        SCOPED_TRACE(offset);
        RunResult r = w.cdrip(
            {img.cue, "-o", w.path("o"), "--offset", std::to_string(offset), "--library", FAKE_LIBRARY, "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> crcs = crcsOf(r.out);
        ASSERT_EQ(crcs.size(), 2u);
        for (int t = 0; t < 2; ++t) {
            // Starts as silence; the loop overwrites only the positions that exist on the disc.
            std::string expected(static_cast<std::size_t>(kTrackBytes), '\0');
            for (long i = 0; i < kTrackBytes; ++i) {
                // With offset 30, track 2 starts at byte 882,000 + 120 = 882,120, and its last 120
                // bytes lie beyond the 1,764,000 of the image and stay zero. With -30 the first
                // 120 bytes of track 1 fall before the disc.
                long at = t * kTrackBytes + offset * 4L + i;
                if (at >= 0 && at < static_cast<long>(bin.size())) expected[i] = bin[at];
            }
            ripcore::Crc32 crc;
            crc.update(expected.data(), expected.size());
            EXPECT_EQ(crcs[t], ripcore::hex32(crc.value())) << "track " << t + 1;
        }
    }
}

TEST(Cdrip, SameSeedSameRunAnotherSeedAnotherRun) {
    Workspace w;
    Image img = makeImage(w, 1);
    // Runs the same rip with a given seed and returns the stretch of the report with the read
    // counts. The audio must equal the source whatever the seed, so only these counts can tell two
    // runs apart.
    auto reportFor = [&](const std::string &seed) {
        // short and failed reads: the stand-in library recovers from those exactly
        RunResult r = w.cdrip({img.cue, "-o", w.path("o"), "--faults", "short-reads", "--seed", seed, "--library",
                               FAKE_LIBRARY, "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(crcsOf(r.out), img.crcs);
        // The dot doesn't match a line break, so this finds the counters only while both stand on
        // the same line of the report.
        return all(r.out, "(\"hostReads\": [0-9]+.*\"readErrors\": [0-9]+)");
    };
    std::vector<std::string> first = reportFor("9");
    // Without this, a pattern that no longer matches would give empty lists, and the comparison
    // for the same seed would pass on nothing.
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first, reportFor("9"));
    EXPECT_NE(first, reportFor("10"));
}

TEST(Cdrip, GarbageStretchWithSkipsAllowedIsReportedAndFails) {
    Workspace w;
    Image img = makeImage(w);
    RunResult r = w.cdrip({img.cue, "-o", w.path("out"), "--faults", "garbage-stretch", "--allow-skip", "--library",
                           FAKE_LIBRARY, "--json"});
    EXPECT_EQ(r.status, 1) << r.err;
    // the stretch lies in the middle of the disc: sectors 561-563 of 0-1124
    EXPECT_EQ(all(r.out, "\"skippedSectors\": \\[([0-9, ]*)\\]"), (std::vector<std::string>{"", "561, 562, 563", ""}));
    // The failure is also told on standard error, while the JSON report goes to standard output.
    EXPECT_NE(r.err.find("not verified"), std::string::npos);
    std::vector<std::string> crcs = crcsOf(r.out);
    ASSERT_EQ(crcs.size(), 3u);
    // With 375 sectors a track, track 1 covers sectors 0-374, track 2 375-749 and track 3
    // 750-1124. The stretch touches track 2 alone, so the other two must still match the source.
    EXPECT_EQ(crcs[0], img.crcs[0]);
    EXPECT_NE(crcs[1], img.crcs[1]);
    EXPECT_EQ(crcs[2], img.crcs[2]);
    // A track with allowed skips keeps its file although the run fails; when a track is given up,
    // as in the next test, no file stays.
    EXPECT_TRUE(fileExists(w.path("out/track02.wav")));
}

TEST(Cdrip, UnreadableStretchInNeverSkipModeGivesUpWithoutAPartialFile) {
    Workspace w;
    Image img = makeImage(w);
    RunResult r = w.cdrip(
        {img.cue, "-o", w.path("out"), "--faults", "garbage-stretch", "--give-up", "2000", "--library", FAKE_LIBRARY});
    EXPECT_EQ(r.status, 4) << r.err;
    // Without `--json` this line about the track is looked for on standard output, not on standard
    // error.
    EXPECT_NE(r.out.find("stuck at sector 561"), std::string::npos) << r.out;
    EXPECT_FALSE(fileExists(w.path("out/track02.wav")));
    // While a track is being ripped its audio has the `.part` name. Both names must be gone, or an
    // incomplete track could be taken for a finished one.
    EXPECT_FALSE(fileExists(w.path("out/track02.wav.part")));
    EXPECT_TRUE(fileExists(w.path("out/track03.wav")));  // the rip goes on with the next track
}

TEST(Cdrip, CtrlCStopsCleanlyAndDeletesThePartialTrack) {
    Workspace w;
    Image img = makeImage(w);
    // Track 2 can never be verified and is never given up: only Ctrl-C ends
    // it. One reader, so that track 3 waits for it.
    RunResult r = w.cdrip({img.cue, "-o", w.path("out"), "--faults", "garbage-stretch", "--give-up", "0", "--library",
                           FAKE_LIBRARY, "--readers", "1"},
                          [&w](pid_t pid) {
                              // The partial file shows that track 2 has begun. The wait ends after
                              // 500 steps of 10 ms, about 5 seconds, and the signal is sent even
                              // then, so a child that never gets there is still interrupted.
                              for (int i = 0; i < 500 && !fileExists(w.path("out/track02.wav.part")); ++i)
                                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
                              // Gives the ripper a moment inside the track, so that the signal
                              // doesn't arrive just as the file is created.
                              std::this_thread::sleep_for(std::chrono::milliseconds(100));
                              kill(pid, SIGINT);
                          });
    // 130 is 128 plus the 2 of SIGINT, returned by cdrip itself as an exit code. Had the signal
    // simply killed it, the status here would be 1002.
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("interrupted; track 02 was not written"), std::string::npos) << r.err;
    // A track finished before the interruption stays; only the one in progress is removed, and the
    // next is never written.
    EXPECT_TRUE(fileExists(w.path("out/track01.wav")));
    EXPECT_FALSE(fileExists(w.path("out/track02.wav")));
    EXPECT_FALSE(fileExists(w.path("out/track02.wav.part")));
    EXPECT_FALSE(fileExists(w.path("out/track03.wav")));
}

TEST(Cdrip, ClearErrorsForBadSourcesLibrariesAndOptions) {
    Workspace w;
    Image img = makeImage(w, 1);
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before a run opens it. The file serves twice: as a source that is no cue sheet, and as an
    // output folder that is no directory.
    std::ofstream(w.path("junk.cue")) << "this is not a cue sheet\n";
    struct Case {
        std::vector<std::string> args;
        // 2 goes with options that are refused, 3 with sources, folders or libraries that can't be
        // used. The 2-second tracks for `--make-image` are a value too, but end with 3.
        int status;
        // Only a part of the expected error text, looked for anywhere on standard error.
        std::string message;
    } cases[] = {
        {{img.cue, "--library", w.path("nowhere/glamber.so")}, 3, "cannot load the verified reading library"},
        {{img.cue, "--library", "libm.so.6"}, 3, "missing fmp31"},
        {{w.path("missing.cue"), "--library", FAKE_LIBRARY}, 3, "no such file"},
        {{img.cue, "-o", w.path("junk.cue"), "--library", FAKE_LIBRARY}, 3, "not a directory"},
        {{w.path("junk.cue"), "--library", FAKE_LIBRARY}, 3, "cannot open"},
        {{img.cue, "--tracks", "4", "--library", FAKE_LIBRARY}, 2, "no audio track 4"},
        {{img.cue, "--tracks", "2-1"}, 2, "--tracks"},
        {{img.cue, "--format", "ogg"}, 2, "--format"},
        {{img.cue, "--faults", "gremlins"}, 2, "unknown fault profile"},
        {{img.cue, "--retries", "0"}, 2, "--retries"},
        // the library counts failed passes in fives: other limits are never met
        {{img.cue, "--retries", "7", "--allow-skip"}, 2, "multiple of 5"},
        // beyond 32 sectors of overlap no sector can ever be verified
        {{img.cue, "--overlap", "149"}, 2, "1 to 32 sectors"},
        {{img.cue, "--overlap", "150"}, 2, "1 to 32 sectors"},
        {{img.cue, "--sectors-per-request", "x"}, 2, "--sectors-per-request"},
        {{img.cue, "--retries"}, 2, "needs a value"},
        {{img.cue, "--bogus"}, 2, "unknown option"},
        {{img.cue, img.cue}, 2, "one source only"},
        {{"--make-image", w.path("img2"), "--seconds", "2"}, 3, "4 seconds"},
        {{"--make-image", w.path("img3"), "--tracks", "0"}, 2, "--tracks"},
        {{"--make-image", "/proc/nope"}, 3, "cannot make directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        RunResult r = w.cdrip(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    RunResult help = w.cdrip({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char *option : {"--secure", "--fast", "--retries", "--overlap", "--never-skip", "--allow-skip",
                               "--faults", "--seed", "--no-anchor", "--anchor", "--test-and-copy", "--tracks",
                               "--format", "--library", "--offset", "--make-image"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

#ifdef GLAMBER_LIBRARY
// Through the real library: whatever the faults, the ripped tracks must be
// the source's, or the report must say where they are not.
struct GlamberCase {
    // Becomes the end of the test's name, for which googletest accepts only letters, digits and
    // underscores; hence `short_reads` beside the option value `short-reads`.
    std::string name;
    std::vector<std::string> options;
    // Stays 0 for the profiles that must rip verified; only `fast` sets it, to the 5 of tracks
    // that were read without checking.
    int status = 0;
};

// googletest finds this by the argument's type, so it has to stay in the namespace of GlamberCase.
// Without it a failure would print the parameter as raw bytes.
void PrintTo(const GlamberCase &c, std::ostream *os) { *os << c.name; }

class CdripWithGlamberProfiles : public ::testing::TestWithParam<GlamberCase> {};

TEST_P(CdripWithGlamberProfiles, RipToTheSourceCrcs) {
    Workspace w;
    Image img = makeImage(w);
    std::vector<std::string> args = {img.cue, "-o", w.path("out"), "--library", GLAMBER_LIBRARY, "--json"};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    RunResult r = w.cdrip(args);
    EXPECT_EQ(r.status, GetParam().status) << r.err << r.out;
    // Holds for the `fast` case too: it reads without checking but also without faults, so its
    // audio must still be the source's.
    EXPECT_EQ(crcsOf(r.out), img.crcs);
    EXPECT_EQ(all(r.out, "\"accurateRipV1\": \"([0-9A-F]{8})\""), img.v1);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CdripWithGlamberProfiles,
    ::testing::Values(GlamberCase{"fast", {"--fast"}, 5}, GlamberCase{"secure", {"--secure"}},
                      GlamberCase{"jitter", {"--secure", "--faults", "jitter", "--seed", "3"}},
                      GlamberCase{"drops", {"--secure", "--faults", "drops", "--seed", "4"}},
                      GlamberCase{"short_reads", {"--secure", "--faults", "short-reads", "--seed", "5"}},
                      GlamberCase{"flaky_drive_requests",
                                  {"--secure", "--faults", "flaky", "--seed", "6", "--sectors-per-request", "26"}}),
    [](const ::testing::TestParamInfo<GlamberCase> &info) { return info.param.name; });

// cd-paranoia, reading the same sheet through libcdio, is the judge of what
// a cdrdao sheet with a byte offset and a length holds.
TEST(CdripWithGlamber, TocSheetWithByteOffsetRipsWhatCdParanoiaReads) {
    // `command -v` fails when the program isn't in the PATH; the test is then skipped instead of
    // failed.
    if (std::system("command -v cd-paranoia >/dev/null 2>&1") != 0) GTEST_SKIP() << "cd-paranoia is not installed";
    Workspace w;
    Image img = makeImage(w);
    const std::string bin = readFile(img.bin);
    // 200 zero bytes come before the audio, then 400 sectors of it. The sheet below starts at byte
    // 200 and takes 25 sectors, 58,800 bytes, so a reader that ignores the offset or the length
    // gets different audio.
    std::ofstream(w.path("cdda.bin"), std::ios::binary) << std::string(200, '\0') << bin.substr(0, 400 * 2352);
    std::ofstream(w.path("sheet.toc")) << "CD_DA\n\nTRACK AUDIO\nDATAFILE \"cdda.bin\" #200 00:00:25\n";
    // Both look for a toc sheet's data file in the current folder.
    auto inWorkspace = [&](std::vector<std::string> command, const std::string &log) {
        // After `-c` and the script, `sh` takes the next argument as `$0`, here the folder, and
        // the rest as `$@`, the command. `exec` replaces the shell, so the exit code is the
        // command's own.
        command.insert(command.begin(), {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", w.path("")});
        pid_t pid = testsupport::startProgram(command, w.path(log + ".out"), w.path(log + ".err"));
        return testsupport::waitForExit(pid).code;
    };
    ASSERT_EQ(inWorkspace({CDRIP_PATH, "sheet.toc", "-o", "out", "--library", GLAMBER_LIBRARY}, "cdrip"), 0)
        << readFile(w.path("cdrip.err")) << readFile(w.path("cdrip.out"));
    const std::string reference = w.path("reference.wav");
    ASSERT_EQ(inWorkspace({"/usr/bin/env", "cd-paranoia", "-d", "sheet.toc", "-w", "1", "reference.wav"}, "paranoia"),
              0)
        << readFile(w.path("paranoia.err"));
    const std::vector<short> expected = decode(reference);
    // `decode` returns nothing for an unreadable file, so without this check two failed reads
    // would count as agreement.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(decode(w.path("out/track01.wav")), expected);
}

// Test and copy: two independent passes whose CRCs agree give "verified"
// with both CRCs; passes that read different audio give "mismatch".
TEST(CdripWithGlamber, TestAndCopyComparesTwoIndependentPasses) {
    Workspace w;
    Image img = makeImage(w);
    RunResult agreed = w.cdrip({img.cue, "-o", w.path("secure"), "--test-and-copy", "--faults", "jitter", "--seed", "4",
                                "--library", GLAMBER_LIBRARY, "--json"});
    EXPECT_EQ(agreed.status, 0) << agreed.err;
    EXPECT_EQ(crcsOf(agreed.out), img.crcs);
    // The test pass must match the source as well, not merely the copy: two passes with the same
    // error would agree with each other.
    EXPECT_EQ(all(agreed.out, "\"testCrc32\": \"([0-9A-F]{8})\""), img.crcs);
    // Unchecked reads through jitter differ from pass to pass.
    RunResult differ = w.cdrip({img.cue, "-o", w.path("fast"), "--test-and-copy", "--fast", "--faults", "jitter",
                                "--seed", "4", "--library", GLAMBER_LIBRARY, "--json"});
    EXPECT_EQ(differ.status, 6) << differ.err;
    // The pattern relies on the status following the track number directly in the report.
    EXPECT_EQ(all(differ.out, "\"track\": [0-9]+, \"status\": \"([a-z]+)\""),
              (std::vector<std::string>{"mismatch", "mismatch", "mismatch"}));
    const std::vector<std::string> copies = crcsOf(differ.out),
                                   tests = all(differ.out, "\"testCrc32\": \"([0-9A-F]{8})\"");
    ASSERT_EQ(tests.size(), 3u);
    // Compares the two passes of the same track, which is what the mismatch status claims.
    for (std::size_t t = 0; t < 3; ++t) EXPECT_NE(copies[t], tests[t]);
    EXPECT_NE(differ.err.find("differ"), std::string::npos);
}

TEST(CdripWithGlamber, GarbageStretchWithSkipsAllowedNamesTheSkippedSectors) {
    Workspace w;
    Image img = makeImage(w);
    RunResult r = w.cdrip({img.cue, "-o", w.path("out"), "--faults", "garbage-stretch", "--allow-skip", "--library",
                           GLAMBER_LIBRARY, "--json"});
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<std::string> skips = all(r.out, "\"skippedSectors\": \\[([0-9, ]*)\\]");
    ASSERT_EQ(skips.size(), 3u);
    EXPECT_EQ(skips[0], "");
    EXPECT_NE(skips[1], "");
    EXPECT_EQ(skips[2], "");
    // The added comma gives the last number the same ending as the others: "561, 562" becomes
    // "561, 562,", and both are found.
    for (const std::string &s : all(skips[1] + ",", "([0-9]+),")) {
        EXPECT_GE(std::stol(s), 530) << s;  // near the stretch 561-563
        EXPECT_LE(std::stol(s), 600) << s;
    }
    std::vector<std::string> crcs = crcsOf(r.out);
    ASSERT_EQ(crcs.size(), 3u);
    // Tracks 1 and 3 end before sector 530 and begin after 600, so the skips may not change them.
    EXPECT_EQ(crcs[0], img.crcs[0]);
    EXPECT_EQ(crcs[2], img.crcs[2]);
}
#endif

// Broken images and outputs: one line on standard error that names the file
// and the problem, a defined exit status, and no file that looks complete.
TEST(Cdrip, BadImagesAndOutputsGiveOneClearLineAndNoCompleteLookingFile) {
    Workspace w;
    Image img = makeImage(w);
    const std::string bin = readFile(img.bin);
    const std::string cue = readFile(img.cue);
    // Writes a sheet under `name` and, unless `binBytes` is negative, the first `binBytes` bytes
    // of the good image under `binName`. It returns the sheet's path, so it can stand directly in
    // the table below, and the files exist before the first run.
    auto sheet = [&](const std::string &name, const std::string &text, const std::string &binName, long binBytes) {
        std::ofstream(w.path(name + ".cue")) << text;
        if (binBytes >= 0)
            std::ofstream(w.path(binName), std::ios::binary) << bin.substr(0, static_cast<std::size_t>(binBytes));
        return w.path(name + ".cue");
    };
    // Takes the good sheet and changes only the data file it names. `binName` is used as a
    // replacement format, in which a dollar sign would have a special meaning.
    auto renamed = [&](const std::string &binName) {
        return std::regex_replace(cue, std::regex("disc\\.bin"), binName);
    };
    struct Case {
        std::string name, source;
        // Added after the common arguments. The last case depends on this: its second `-o` has to
        // win over the first.
        std::vector<std::string> extra;
        int status;
        std::string message;
        // Names inside the case's own output folder. For the image cut after 2 * 882,000 bytes,
        // track 3 has no data at all, so neither its final nor its `.part` name may exist.
        std::vector<std::string> absent;  // files that must not be there
    } cases[] = {
        {"missing bin",
         sheet("missing", renamed("gone.bin"), "gone.bin", -1),
         {},
         3,
         "gone.bin is missing",
         {"track01.wav"}},
        {"bin cut at track 3",
         sheet("short", renamed("short.bin"), "short.bin", 2 * kTrackBytes),
         {},
         3,
         "track 03: not in the image",
         {"track03.wav", "track03.wav.part"}},
        {"no audio track",
         sheet("data", "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n", "data.bin",
               kTrackBytes),
         {},
         3,
         "no audio track",
         {"track01.wav"}},
        {"garbage sheet",
         sheet("garbage", std::string("\x01\x02 garbage\nTRACK ??\n"), "", -1),
         {},
         3,
         "cannot open",
         {"track01.wav"}},
        {"unmakeable output folder", img.cue, {"-o", "/proc/cdrip-out"}, 3, "/proc/cdrip-out", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {c.source, "-o", w.path("out-" + c.name), "--library", FAKE_LIBRARY};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunResult r = w.cdrip(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Counts line breaks, so a second message or a missing final line break fails too.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        for (const std::string &file : c.absent) EXPECT_FALSE(fileExists(w.path("out-" + c.name + "/" + file))) << file;
    }

    // A .bin longer than its sheet, by less than a sector: ripped, and said.
    sheet("long", renamed("long.bin"), "long.bin", -1);
    // The helper can only cut the image, not lengthen it, so it was called with -1 for the sheet
    // alone and the data file is written here. The extra 1000 bytes are less than a sector's 2352.
    std::ofstream(w.path("long.bin"), std::ios::binary) << bin << std::string(1000, '\x7f');
    RunResult longer = w.cdrip({w.path("long.cue"), "-o", w.path("out-long"), "--library", FAKE_LIBRARY, "--json"});
    EXPECT_EQ(longer.status, 0) << longer.err;
    EXPECT_NE(longer.err.find("long.bin: its last 1000 bytes are not a whole sector"), std::string::npos) << longer.err;
    // The surplus must not get into the last track, so the CRCs stay those of the plain image.
    EXPECT_EQ(crcsOf(longer.out), img.crcs);
}

// A full disc: the write fails, the track is not left under its name, and
// the line names the file. The file size limit stands in for the full disc.
TEST(Cdrip, FullOutputDiscFailsTheTrackWithoutAFile) {
    Workspace w;
    // Made before the size limit applies: the image itself, at 882,000 bytes, would not fit under
    // it.
    Image img = makeImage(w, 1);
    // Going over a file size limit normally kills the process with SIGXFSZ. The empty trap ignores
    // the signal, and `exec` passes that on, so the write returns an error instead. 200 blocks are
    // 102,400 or 204,800 bytes, depending on the shell's unit, both well short of the 882,000-byte
    // track.
    const std::string script = "trap '' XFSZ; ulimit -f 200; exec \"$0\" \"$@\"";
    const std::string out = w.path("stdout"), err = w.path("stderr");
    // Started directly because `Workspace::cdrip` puts cdrip first, while here the shell has to
    // set the limit before it. CDRIP_PATH becomes the script's `$0`, and what follows its `$@`.
    pid_t pid = testsupport::startProgram(
        {"/bin/sh", "-c", script, CDRIP_PATH, img.cue, "-o", w.path("full"), "--library", FAKE_LIBRARY}, out, err);
    testsupport::ExitStatus status = testsupport::waitForExit(pid);
    const std::string message = readFile(err);
    EXPECT_EQ(status.code, 3) << message;
    // The message names the `.part` file, the one being written when the space ran out, and the
    // checks below require that it is removed afterwards.
    EXPECT_NE(message.find("track01.wav.part"), std::string::npos) << message;
    EXPECT_FALSE(fileExists(w.path("full/track01.wav")));
    EXPECT_FALSE(fileExists(w.path("full/track01.wav.part")));
}

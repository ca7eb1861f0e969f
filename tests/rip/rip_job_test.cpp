// cdrip --format wma from the outside: an image ripped with every read
// faulted, each track encoded and played back while the rest is read. The
// files are judged by FFmpeg's decoding against the image's own bytes and
// their tags by TagLib; failures and interrupts leave no file behind.
#include "testsupport/child_process.h"
#include "testsupport/decoded_audio.h"
#include "testsupport/files.h"
#include "testsupport/stand_in_programs.h"

#include <gtest/gtest.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hostcommon/playback_check.h"

namespace {

using testsupport::fileExists;
using testsupport::readFile;

constexpr int kTracks = 3;
constexpr int kSectorsPerTrack = 5 * 75;
constexpr int kFramesPerSector = 588;

struct RunResult {
    int status = -1;  // the exit code, or 1000 + the signal
    std::string out, err;
};

class WholeJob : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.made());
        RunResult made = cdrip({"--make-image", path("img"), "--tracks", std::to_string(kTracks), "--seconds", "5"});
        ASSERT_EQ(made.status, 0) << made.err;
        std::ofstream(path("img/disc.cue")) << kCue;
        image_ = readFile(path("img/disc.bin"));
        ASSERT_EQ(image_.size(), static_cast<std::size_t>(kTracks * kSectorsPerTrack) * 2352);
    }

    std::string path(const std::string &name) const { return dir_.path(name); }

    RunResult cdrip(std::vector<std::string> args, const std::function<void(pid_t)> &whileRunning = nullptr) {
        args.insert(args.begin(), CDRIP_PATH);
        const pid_t pid = testsupport::startProgram(args, path("stdout"), path("stderr"));
        if (whileRunning) whileRunning(pid);
        const testsupport::ExitStatus status = testsupport::waitForExit(pid);
        return {status.exited ? status.code : 1000 + status.signal, readFile(path("stdout")), readFile(path("stderr"))};
    }

    // A rip of the image to WMA, every read faulted.
    std::vector<std::string> ripArgs(const std::string &out) const {
        return {path("img/disc.cue"), "--format", "wma",     "--faults", "jitter", "--library",
                GLAMBER_LIBRARY,      "-o",       path(out), "--jobs",   "3"};
    }

    // The image's audio of a track, interleaved 16-bit stereo.
    std::vector<std::int16_t> sourcePcm(int number) const {
        const std::size_t bytes = static_cast<std::size_t>(kSectorsPerTrack) * 2352;
        std::vector<std::int16_t> pcm(bytes / 2);
        std::memcpy(pcm.data(), image_.data() + (number - 1) * bytes, bytes);
        return pcm;
    }

    // The audio files in a folder, finished or not (the log and cue sheet apart).
    std::vector<std::string> filesIn(const std::string &folder) const {
        std::vector<std::string> names;
        if (DIR *d = opendir(path(folder).c_str())) {
            while (dirent *e = readdir(d)) {
                const std::string name = e->d_name;
                if (name[0] != '.' && name != "rip.log" && name != "disc.cue") names.push_back(name);
            }
            closedir(d);
        }
        return names;
    }

    static constexpr const char *kCue =
        "REM GENRE \"Chamber Pop\"\n"
        "REM DATE 1999\n"
        "PERFORMER \"The Testers\"\n"
        "TITLE \"Überall Sectors\"\n"
        "FILE \"disc.bin\" BINARY\n"
        "  TRACK 01 AUDIO\n"
        "    TITLE \"First Light\"\n"
        "    INDEX 01 00:00:00\n"
        "  TRACK 02 AUDIO\n"
        "    TITLE \"Second Wind\"\n"
        "    PERFORMER \"A Guest\"\n"
        "    INDEX 01 00:05:00\n"
        "  TRACK 03 AUDIO\n"
        "    INDEX 01 00:10:00\n";

    testsupport::TempDir dir_{"rip-job-test"};
    std::string image_;
};

// SNR in dB of `test` against `reference` at lag 0 over the reference's length.
double snrAtLagZero(const std::vector<std::int16_t> &reference, const std::vector<std::int16_t> &test) {
    double signal = 0, noise = 0;
    for (std::size_t i = 0; i < reference.size() && i < test.size(); ++i) {
        const double r = reference[i], d = r - test[i];
        signal += r * r;
        noise += d * d;
    }
    return noise == 0 ? INFINITY : 10 * std::log10(signal / noise);
}

TEST_F(WholeJob, EveryTrackIsEncodedTaggedAndChecked) {
    std::vector<std::string> args = ripArgs("out");
    args.insert(args.end(), {"--check-playback", "--json", "-b", "128000"});
    RunResult r = cdrip(args);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    struct Expected {
        const char *title, *artist;
    } expected[kTracks] = {{"First Light", "The Testers"}, {"Second Wind", "A Guest"}, {"", "The Testers"}};
    for (int n = 1; n <= kTracks; ++n) {
        SCOPED_TRACE("track " + std::to_string(n));
        const std::string file = path("out/track0" + std::to_string(n) + ".wma");
        const testsupport::DecodedAudio audio = testsupport::decodeAudioFile(file);
        ASSERT_TRUE(audio.decoded);
        EXPECT_EQ(audio.codec, "wmav2");
        const std::vector<std::int16_t> reference = sourcePcm(n);
        const long frames = kSectorsPerTrack * kFramesPerSector;
        // FFmpeg keeps the padding of the last block: never less, less than a block more.
        EXPECT_GE(audio.frames(), frames);
        EXPECT_LT(audio.frames(), frames + 4096);
        EXPECT_GT(snrAtLagZero(reference, testsupport::interleavedStereo16(audio)), hostcommon::snrFloorDb(128000));

        TagLib::FileRef tags(file.c_str());
        ASSERT_FALSE(tags.isNull());
        EXPECT_EQ(tags.tag()->title().to8Bit(true), expected[n - 1].title);
        EXPECT_EQ(tags.tag()->artist().to8Bit(true), expected[n - 1].artist);
        EXPECT_EQ(tags.tag()->album().to8Bit(true), "Überall Sectors");
        EXPECT_EQ(tags.tag()->genre().to8Bit(true), "Chamber Pop");
        EXPECT_EQ(tags.tag()->year(), 1999u);
        EXPECT_EQ(tags.tag()->track(), static_cast<unsigned>(n));
    }
    EXPECT_NE(r.out.find("\"playback\": {\"frames\": " + std::to_string(kSectorsPerTrack * kFramesPerSector) +
                         ", \"lag\": 0, \"snrDb\": "),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("\"ok\": false"), std::string::npos) << r.out;
    EXPECT_EQ(filesIn("out").size(), static_cast<std::size_t>(kTracks));
}

// Each track's line comes out as it is done: with --json-lines one object
// a line, each its own complete report.
TEST_F(WholeJob, JsonLinesGiveOneObjectPerTrack) {
    std::vector<std::string> args = ripArgs("out");
    args.push_back("--json-lines");
    RunResult r = cdrip(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<bool> seen(kTracks + 1, false);
    std::size_t lines = 0;
    for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1, ++lines) {
        const std::string line = r.out.substr(at, end - at);
        ASSERT_EQ(line.front(), '{');
        ASSERT_EQ(line.back(), '}');
        const int n = std::stoi(line.substr(line.find("\"track\": ") + 9));
        EXPECT_FALSE(seen.at(static_cast<std::size_t>(n)));
        seen[static_cast<std::size_t>(n)] = true;
        EXPECT_NE(line.find("\"status\": \"verified\""), std::string::npos) << line;
    }
    EXPECT_EQ(lines, static_cast<std::size_t>(kTracks));
}

// What goes wrong after the reading: the run says so by its exit status and
// leaves no file that is not a whole, checked track.
TEST_F(WholeJob, FailuresAfterReadingAreErrorsOfTheRun) {
    const std::string dying = testsupport::writeDyingEncoder(path("dying-encoder"));
    struct Case {
        const char *name;
        std::vector<std::string> extra;
        const char *said;       // on standard error
        std::size_t filesLeft;  // in the output folder
    } cases[] = {
        // A plug-in that plays wrong audio: the files are whole, the check fails.
        {"bad plug-in", {"--check-playback", "--plugin", FAKE_PLUGIN_PATH}, "playback check failed", kTracks},
        {"no encoder", {"--encoder", path("no-such-program")}, "cannot encode", 0},
        {"encoder dies", {"--encoder", dying}, "track 0", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = std::string("out-") + c.name[0] + c.name[3];
        std::vector<std::string> args = ripArgs(out);
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunResult r = cdrip(args);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(filesIn(out).size(), c.filesLeft);
    }
}

// The encoder takes each track as it is read: a track the reading gives up
// midway (sectors that never verify) leaves no file and says why, and the
// tracks around it come out whole.
TEST_F(WholeJob, ATrackGivenUpWhileItIsEncodedLeavesNoFile) {
    RunResult r = cdrip({path("img/disc.cue"), "--format", "wma", "--faults", "garbage-stretch", "--give-up", "2000",
                         "--library", GLAMBER_LIBRARY, "-o", path("out"), "--jobs", "3", "--check-playback"});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.out.find("track 02  unreadable"), std::string::npos) << r.out;
    std::vector<std::string> files = filesIn("out");
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"track01.wma", "track03.wma"}));
    for (int n : {1, 3}) {
        SCOPED_TRACE("track " + std::to_string(n));
        const testsupport::DecodedAudio audio =
            testsupport::decodeAudioFile(path("out/track0" + std::to_string(n) + ".wma"));
        ASSERT_TRUE(audio.decoded);
        EXPECT_GT(snrAtLagZero(sourcePcm(n), testsupport::interleavedStereo16(audio)), hostcommon::snrFloorDb(128000));
    }
}

// SIGINT at any moment, once or twice (the second ends the run without
// waiting for anything): exit 130, no process of ours goes on writing, and
// what is left is whole tracks only.
TEST_F(WholeJob, AnInterruptLeavesNothingHalfDone) {
    struct Case {
        int delayMs, signals;
    } cases[] = {{30, 1}, {100, 1}, {250, 1}, {500, 1}, {100, 2}, {300, 2}};
    for (const Case &c : cases) {
        const int delayMs = c.delayMs;
        SCOPED_TRACE(std::to_string(c.signals) + " SIGINT after " + std::to_string(delayMs) + " ms");
        const std::string out = "int" + std::to_string(delayMs) + "x" + std::to_string(c.signals);
        std::vector<std::string> args = ripArgs(out);
        args.push_back("--check-playback");
        RunResult r = cdrip(args, [&](pid_t pid) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            for (int i = 0; i < c.signals; ++i) {
                if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                kill(pid, SIGINT);
            }
        });
        if (r.status == 0) continue;      // done before the interrupt came
        if (r.status == 1000 + SIGINT) {  // before its handlers were set: nothing was begun
            EXPECT_TRUE(filesIn(out).empty());
            continue;
        }
        EXPECT_EQ(r.status, 130) << r.err;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // an orphan would write on
        for (const std::string &name : filesIn(out)) {
            SCOPED_TRACE(name);
            EXPECT_EQ(name.find(".part"), std::string::npos);
            const testsupport::DecodedAudio audio = testsupport::decodeAudioFile(path(out + "/" + name));
            EXPECT_TRUE(audio.decoded);
            EXPECT_GE(audio.frames(), kSectorsPerTrack * kFramesPerSector);
        }
    }
}

// A plain rip on a paced drive, interrupted twice while a track is being
// read, the second time before the first is dealt with: the second does not
// wait for the readers, yet the unfinished file goes with the program
// (exit 130, not the signal's default end).
TEST_F(WholeJob, ASecondInterruptOfAPlainRipLeavesNoPartialFile) {
    struct Case {
        const char *format, *partial;
    } cases[] = {{"wav", "track01.wav.part"}, {"flac", "track01.flac.part"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        const std::string out = std::string("twice-") + c.format;
        bool partialSeen = false;
        RunResult r =
            cdrip({path("img/disc.cue"), "--format", c.format, "--faults", "jitter", "--library", GLAMBER_LIBRARY, "-o",
                   path(out), "--drive-speed", "12"},
                  [&](pid_t pid) {
                      for (int i = 0; i < 500 && !(partialSeen = fileExists(path(out + "/" + c.partial))); ++i)
                          std::this_thread::sleep_for(std::chrono::milliseconds(10));
                      std::this_thread::sleep_for(std::chrono::milliseconds(100));
                      kill(pid, SIGINT);
                      std::this_thread::sleep_for(std::chrono::milliseconds(2));
                      kill(pid, SIGINT);
                  });
        EXPECT_TRUE(partialSeen);
        EXPECT_EQ(r.status, 130) << r.err;
        EXPECT_TRUE(filesIn(out).empty()) << filesIn(out).front();
    }
}

// A track's report comes out the moment the track is complete, in every
// format: on a paced drive, track 1's line is on standard output while the
// last track is still being read (its file is not there yet).
TEST_F(WholeJob, EachTracksLineComesOutWhenTheTrackIsDone) {
    struct Case {
        const char *name;
        std::vector<std::string> extra;
        const char *firstLine;  // what the line of track 1 begins with
        const char *lastFile;
    } cases[] = {
        {"wav", {}, "track 01  verified", "track03.wav"},
        {"flac", {"--format", "flac"}, "track 01  verified", "track03.flac"},
        {"json-lines", {"--json-lines"}, "{\"track\": 1, \"status\": \"verified\"", "track03.wav"},
        {"wma", {"--format", "wma", "--check-playback"}, "track 01  verified", "track03.wma"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = std::string("lines-") + c.name;
        std::vector<std::string> args = {path("img/disc.cue"), "--library", GLAMBER_LIBRARY, "-o", path(out),
                                         "--drive-speed",      "12"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        bool lineInTime = false, lineSeen = false;
        RunResult r = cdrip(args, [&](pid_t pid) {
            // Until the line is there or the program has ended (left to be waited for).
            for (siginfo_t ended{}; ::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                                    ended.si_pid == 0;) {
                if (readFile(path("stdout")).find(c.firstLine) != std::string::npos) {
                    lineSeen = true;
                    lineInTime = !fileExists(path(out + "/" + c.lastFile));
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(lineSeen) << r.out;
        EXPECT_TRUE(lineInTime);
        // Every track once, whatever came early.
        for (int n = 1; n <= kTracks; ++n) {
            const std::string line = std::string(c.name) == "json-lines" ? "{\"track\": " + std::to_string(n) + ","
                                                                         : "track 0" + std::to_string(n) + "  ";
            const std::size_t first = r.out.find(line);
            EXPECT_NE(first, std::string::npos) << line;
            EXPECT_EQ(r.out.find(line, first + 1), std::string::npos) << line;
        }
    }
}

// Several engine contexts on the image at once, every read faulted: each
// track, read whole by one of them, is the image's bytes, as FFmpeg reads
// the WAV files back; WMA through the same readers decodes to the source.
TEST_F(WholeJob, SeveralReadersGiveTheImagesBytes) {
    RunResult r = cdrip({path("img/disc.cue"), "--faults", "jitter", "--library", GLAMBER_LIBRARY, "-o", path("wav"),
                         "--readers", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (int n = 1; n <= kTracks; ++n) {
        SCOPED_TRACE("track " + std::to_string(n));
        const testsupport::DecodedAudio audio =
            testsupport::decodeAudioFile(path("wav/track0" + std::to_string(n) + ".wav"));
        ASSERT_TRUE(audio.decoded);
        EXPECT_TRUE(testsupport::interleavedStereo16(audio) == sourcePcm(n));
    }
}

// The job holds a few chunks of each track, never a whole one: a track
// twelve times as long peaks alike (a 6-minute track's audio alone is
// 64 MB). The figure for a whole disc is in bench/wholejob.
TEST(WholeJobMemory, ALongTrackPeaksLikeAShortOne) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer holds freed memory back, so the peak grows with all that was ever allocated";
#endif
    testsupport::TempDir dir("rip-job-memory");
    auto peakKiB = [&](int seconds) -> long {
        const std::string image = dir.path("img" + std::to_string(seconds));
        const pid_t made = testsupport::startProgram(
            {CDRIP_PATH, "--make-image", image, "--tracks", "1", "--seconds", std::to_string(seconds)}, dir.path("out"),
            dir.path("err"));
        EXPECT_EQ(testsupport::waitForExit(made).code, 0);
        const pid_t pid =
            testsupport::startProgram({CDRIP_PATH, image + "/disc.cue", "--format", "wma", "--check-playback",
                                       "--library", GLAMBER_LIBRARY, "-o", image + "/out", "--jobs", "1"},
                                      dir.path("out"), dir.path("err"));
        int status = 0;
        rusage usage{};
        EXPECT_EQ(::wait4(pid, &status, 0, &usage), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(dir.path("err"));
        return usage.ru_maxrss;  // the largest of cdrip and the encoders and players it waited for
    };
    const long shortPeak = peakKiB(30), longPeak = peakKiB(360);
    EXPECT_LT(longPeak, shortPeak + 8 * 1024) << "30 s: " << shortPeak << " KiB, 360 s: " << longPeak << " KiB";
}

TEST(WholeJobOptions, PlaybackCheckNeedsWma) {
    testsupport::TempDir dir("rip-job-options");
    const pid_t pid =
        testsupport::startProgram({CDRIP_PATH, "x.cue", "--check-playback"}, dir.path("out"), dir.path("err"));
    EXPECT_EQ(testsupport::waitForExit(pid).code, 2);
    EXPECT_NE(readFile(dir.path("err")).find("--format wma"), std::string::npos);
}

}  // namespace

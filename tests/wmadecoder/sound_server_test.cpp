// wmaplay on a real sound server: each test starts a PulseAudio daemon of its
// own (own socket, own folders, one null sink), records the sink's monitor
// with parec while build/wmaplay plays, and compares the recording with
// what wmaplay writes to a file for the same input.
//
// The null sink passes 16-bit stereo at full volume unchanged, so the audio
// found in a recording equals the file's. Silence the server adds (before
// and after playback, in a pause, in an underrun on a busy machine) is cut
// out as runs of exact zero frames before comparing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "hostcommon/pcm_compare.h"
#include "testsupport/child_process.h"
#include "testsupport/files.h"

namespace {

using hostcommon::StereoPcm;
using Clock = std::chrono::steady_clock;

const std::string kBuildDir = MUSTRAL_BUILD_DIR;
// The default sink does not rewind: a sink that rewinds mixes a new stream
// in at once by rendering again what it had rendered ahead, and the part
// its monitor had already delivered (a few milliseconds of a stream's
// start) never reaches a recording. Real sinks rewind, so a second sink
// does too, for the tests that allow for that.
const std::string kSink = "testsink";
const std::string kRewindingSink = "rewinding";
constexpr long kRate = 44100;
// Runs of exact zero frames at least this long are the server's silence.
// The test tones never hold both channels at zero for this long.
constexpr long kSilentRun = 32;

bool onPath(const std::string &program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A raw s16le stereo file's frames.
StereoPcm pcmOfFile(const std::string &path) {
    const std::string bytes = testsupport::readFile(path);
    StereoPcm pcm(bytes.size() / 4 * 2);
    if (!pcm.empty()) std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

// Waits (a while at most) until the process has a handler for the signal.
void waitUntilCatching(pid_t pid, int signal) {
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    for (int i = 0; i < 500; ++i) {
        const std::string text = testsupport::readFile(status);
        const std::size_t at = text.find("SigCgt:");
        if (at != std::string::npos && (std::stoull(text.substr(at + 7), nullptr, 16) >> (signal - 1) & 1) != 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A finished program's exit code and what it printed on standard error.
struct Finished {
    bool exited = false;
    int code = -1;
    std::string err;
};

// Waits for a program with a time limit, then kills it: a hang fails the
// test rather than the whole run.
Finished waitWithin(pid_t pid, const std::string &errPath, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    Finished result;
    result.exited = done == pid && WIFEXITED(status);
    result.code = result.exited ? WEXITSTATUS(status) : -1;
    result.err = testsupport::readFile(errPath);
    return result;
}

// The test's own PulseAudio daemon. It is told to end with the test process
// (a parent-death signal), so that not even a crashed test leaves it behind.
class SoundServer {
public:
    explicit SoundServer(const testsupport::TempDir &dir) : dir_(dir) {}
    ~SoundServer() { stop(); }

    bool start(std::string &why) {
        mkdir(dir_.path("runtime").c_str(), 0700);
        mkdir(dir_.path("home").c_str(), 0700);
        socket_ = dir_.path("runtime/pulse.sock");
        const std::string script = dir_.path("server.pa");
        std::ofstream(script) << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket_ << "\n"
                              << "load-module module-null-sink sink_name=" << kSink
                              << " rate=44100 channels=2 format=s16le norewinds=1\n"
                              << "load-module module-null-sink sink_name=" << kRewindingSink
                              << " rate=44100 channels=2 format=s16le\n"
                              << "set-default-sink " << kSink << "\n";
        setenv("XDG_RUNTIME_DIR", dir_.path("runtime").c_str(), 1);
        setenv("HOME", dir_.path("home").c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const std::string log = dir_.path("server.log");
            freopen(log.c_str(), "w", stdout);
            freopen(log.c_str(), "a", stderr);
            execlp("pulseaudio", "pulseaudio", "-n", "-F", script.c_str(), "--exit-idle-time=-1", "--daemonize=no",
                   static_cast<char *>(nullptr));
            _exit(127);
        }
        // Up once a client gets an answer.
        for (int i = 0; i < 300; ++i) {
            if (std::system("pactl info >/dev/null 2>&1") == 0) return true;
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        why = "the sound server did not start: " + testsupport::readFile(dir_.path("server.log"));
        return false;
    }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        if (waitWithin(pid_, "/dev/null", std::chrono::seconds(10)).code < 0) kill(pid_, SIGKILL);
        pid_ = -1;
    }

private:
    const testsupport::TempDir &dir_;
    std::string socket_;
    pid_t pid_ = -1;
};

// parec on the sink's monitor, into a raw file, for as long as it lives.
class Recorder {
public:
    Recorder(const std::string &path, const std::string &errPath, const std::string &sink)
        : path_(path), errPath_(errPath), sink_(sink) {}
    ~Recorder() { stop(); }

    // Returns once the recording has begun (parec takes a while to start).
    bool start() {
        pid_ = testsupport::startProgram({"/usr/bin/env", "parec", "-d", sink_ + ".monitor", "--format=s16le",
                                          "--rate=44100", "--channels=2", "--raw", "--latency-msec=20", path_},
                                         "", errPath_);
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline) {
            struct stat info;
            if (stat(path_.c_str(), &info) == 0 && info.st_size >= 4 * 4410) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Stops recording a moment after playback ended and returns what it got.
    StereoPcm stop() {
        if (pid_ <= 0) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(pid_, SIGINT);
        waitWithin(pid_, errPath_, std::chrono::seconds(10));
        pid_ = -1;
        return pcmOfFile(path_);
    }

private:
    std::string path_;
    std::string errPath_;
    std::string sink_;
    pid_t pid_ = -1;
};

struct Playback {
    Finished finished;
    StereoPcm recording;
};

// Where a recording is silent and what it holds between.
struct Stretches {
    StereoPcm audio;                // the recording without its silent runs
    std::vector<long> audioBefore;  // per silent run: audio frames before it
    std::vector<long> runLength;    // per silent run: its length in frames
    long longestRun(long &audioFramesBefore) const {
        long longest = 0;
        for (std::size_t i = 0; i < runLength.size(); ++i) {
            // Runs before the first and after the last audio are no pause.
            if (audioBefore[i] == 0 || audioBefore[i] == static_cast<long>(audio.size() / 2)) continue;
            if (runLength[i] > longest) {
                longest = runLength[i];
                audioFramesBefore = audioBefore[i];
            }
        }
        return longest;
    }
};

Stretches stretchesOf(const StereoPcm &pcm) {
    Stretches s;
    const long frames = static_cast<long>(pcm.size() / 2);
    auto silent = [&](long f) { return pcm[2 * f] == 0 && pcm[2 * f + 1] == 0; };
    auto keep = [&](long from, long to) {
        s.audio.insert(s.audio.end(), pcm.begin() + 2 * from, pcm.begin() + 2 * to);
    };
    long at = 0;
    while (at < frames) {
        long end = at;
        while (end < frames && silent(end)) ++end;
        if (end - at >= kSilentRun) {
            s.audioBefore.push_back(static_cast<long>(s.audio.size() / 2));
            s.runLength.push_back(end - at);
        } else {
            keep(at, end);
        }
        at = end;
        while (end < frames && !silent(end)) ++end;
        keep(at, end);
        at = end;
    }
    return s;
}

long framesOf(const StereoPcm &pcm) { return static_cast<long>(pcm.size() / 2); }

// The audio in the first frames of pcm.
StereoPcm audibleStart(const StereoPcm &pcm, long frames) {
    return stretchesOf(StereoPcm(pcm.begin(), pcm.begin() + 2 * std::min(frames, framesOf(pcm)))).audio;
}

// The numbers after "stopped at " / "ended at " and in "up to N ms queued".
int numberAfter(const std::string &text, const std::string &pattern) {
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(pattern + "([0-9]+)"))) return -1;
    return std::stoi(match[1]);
}

class SoundServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!onPath("pulseaudio") || !onPath("parec") || !onPath("pactl")) {
            GTEST_SKIP() << "PulseAudio is not installed (scripts/install-deps.sh native installs pulseaudio and "
                            "pulseaudio-utils); the sound-server tests are skipped";
        }
        ASSERT_TRUE(dir_.made());
        std::string why;
        ASSERT_TRUE(server_.start(why)) << why;
    }

    std::string tone(const std::string &name, int rate, double seconds) {
        const std::string file = dir_.path(name);
        const std::string source = "aevalsrc=0.5*sin(2*PI*440*t)|0.4*sin(2*PI*660*t):s=" + std::to_string(rate) +
                                   ":d=" + std::to_string(seconds);
        const int status =
            std::system(("ffmpeg -v error -y -f lavfi -i '" + source + "' -c:a wmav2 -b:a 64k '" + file + "'").c_str());
        EXPECT_EQ(status, 0);
        return file;
    }

    // What wmaplay writes for the file: the reference for every recording.
    StereoPcm written(const std::string &file) {
        const std::string out = dir_.path("written.raw");
        Finished f = waitWithin(
            testsupport::startProgram({kBuildDir + "/wmaplay", "--quiet", "-o", "-", file}, out, dir_.path("w.err")),
            dir_.path("w.err"), std::chrono::seconds(60));
        EXPECT_EQ(f.code, 0) << f.err;
        return pcmOfFile(out);
    }

    struct Signal {
        int number;
        std::chrono::milliseconds after;  // from the moment wmaplay handles signals
    };

    // Plays with wmaplay on the device while recording, sending the signals
    // on the way.
    Playback playRecorded(std::vector<std::string> args, const std::vector<Signal> &signals = {},
                          const std::string &sink = kSink) {
        Playback run;
        Recorder recorder(dir_.path("recording.raw"), dir_.path("parec.err"), sink);
        if (!recorder.start()) {
            ADD_FAILURE() << "parec recorded nothing: " << testsupport::readFile(dir_.path("parec.err"));
            return run;
        }
        args.insert(args.begin(), {kBuildDir + "/wmaplay", "--quiet"});
        pid_t pid = testsupport::startProgram(args, "", dir_.path("play.err"));
        if (!signals.empty()) {
            waitUntilCatching(pid, signals.front().number);
            const auto start = Clock::now();
            for (const Signal &signal : signals) {
                std::this_thread::sleep_until(start + signal.after);
                kill(pid, signal.number);
            }
        }
        run.finished = waitWithin(pid, dir_.path("play.err"), std::chrono::seconds(90));
        run.recording = recorder.stop();
        return run;
    }

    // The recording's audio is the reference's first frames (all of them
    // unless fewer are expected), found by cross-correlation. Both lose
    // their silent runs: the decoder's first frames can be silent too.
    void expectSameAudio(const StereoPcm &reference, const Stretches &heard, long expectedFrames) {
        const StereoPcm wanted = audibleStart(reference, expectedFrames);
        ASSERT_GT(framesOf(heard.audio), kRate / 20) << "nothing was heard";
        const long lag = hostcommon::findLag(wanted, heard.audio, 2048);
        EXPECT_EQ(lag, 0) << "audio missing or added at the start";
        const double snr = hostcommon::snrDb(wanted, heard.audio, lag);
        std::printf("[ measured ] %ld of %ld frames heard, SNR %.1f dB against the written audio\n",
                    framesOf(heard.audio), framesOf(wanted), snr);
        EXPECT_GE(snr, 90.0);
        EXPECT_EQ(framesOf(heard.audio), framesOf(wanted)) << "every frame, and nothing more, reached the sink";
    }

    testsupport::TempDir dir_{"wmaplay_sound"};
    SoundServer server_{dir_};
};

// The player ends (after the plug-in's end-of-file message) only once the
// device has played the last sample: its stream is closed at once after
// that, so an early message would cut the end off the recording. A file
// shorter than the device's buffer is played too.
TEST_F(SoundServerTest, TheRecordingHoldsTheWholeFileAsWritten) {
    struct Case {
        const char *name;
        int rate;
        double seconds;
    };
    for (Case c : {Case{"pass-through.wma", 44100, 3.0}, Case{"converted-short.wma", 22050, 0.25}}) {
        SCOPED_TRACE(c.name);
        const std::string file = tone(c.name, c.rate, c.seconds);
        const StereoPcm reference = written(file);
        Playback run = playRecorded({file});
        ASSERT_EQ(run.finished.code, 0) << run.finished.err;
        EXPECT_NE(run.finished.err.find(": ended at "), std::string::npos) << run.finished.err;
        EXPECT_NE(run.finished.err.find("played on " + kSink), std::string::npos) << run.finished.err;
        expectSameAudio(reference, stretchesOf(run.recording), framesOf(reference));
    }
}

// A pause at a given position, and one asked for (SIGUSR1, as the p key)
// while the device plays: the recording holds the pause as silence, at that
// position, and all of the file around it.
TEST_F(SoundServerTest, APauseHoldsTheRecordingSilentAndLosesNothing) {
    const std::string file = tone("pause.wma", 48000, 4.0);
    const StereoPcm reference = written(file);
    using std::chrono::milliseconds;
    struct Case {
        const char *what;
        std::vector<std::string> options;
        std::vector<Signal> signals;
        long shortestPause;  // frames
        long pausedAt;       // audio frames heard before the pause; -1: anywhere after half a second
    };
    const Case cases[] = {
        {"--pause-at 1000 --pause-for 1500",
         {"--pause-at", "1000", "--pause-for", "1500"},
         {},
         kRate * 14 / 10,
         framesOf(audibleStart(reference, kRate))},
        // The device stops at once: the silence lasts as long as the pause
        // (less the signals' own delays on a busy machine).
        {"SIGUSR1 at 1.2 s and 2.7 s", {}, {{SIGUSR1, milliseconds(1200)}, {SIGUSR1, milliseconds(2700)}}, kRate, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.options;
        args.push_back(file);
        Playback run = playRecorded(args, c.signals);
        ASSERT_EQ(run.finished.code, 0) << run.finished.err;
        const Stretches heard = stretchesOf(run.recording);
        expectSameAudio(reference, heard, framesOf(reference));
        long before = 0;
        const long pause = heard.longestRun(before);
        std::printf("[ measured ] silent for %ld ms after %ld ms of audio\n", pause * 1000 / kRate,
                    before * 1000 / kRate);
        EXPECT_GE(pause, c.shortestPause);
        if (c.pausedAt >= 0) {
            EXPECT_EQ(before, c.pausedAt) << "the pause came where asked in what was heard";
        } else {
            EXPECT_GT(before, kRate / 2);
        }
    }
}

// --stop-at stops what is heard at that very frame; the rest is dropped.
TEST_F(SoundServerTest, StopAtEndsTheSoundExactlyThere) {
    const std::string file = tone("stop.wma", 44100, 3.0);
    const StereoPcm reference = written(file);
    Playback run = playRecorded({"--stop-at", "1500", file});
    ASSERT_EQ(run.finished.code, 0) << run.finished.err;
    EXPECT_NE(run.finished.err.find(": stopped at 1500 ms "), std::string::npos) << run.finished.err;
    expectSameAudio(reference, stretchesOf(run.recording), kRate * 3 / 2);
}

// Stopped at a moment of the test's choosing, the player reports the
// position heard; the recording ends within the device's latency of it.
TEST_F(SoundServerTest, TheReportedPositionIsWhatWasHeard) {
    const std::string file = tone("interrupted.wma", 44100, 6.0);
    const StereoPcm reference = written(file);
    Playback run = playRecorded({file}, {{SIGINT, std::chrono::milliseconds(2500)}});
    ASSERT_EQ(run.finished.code, 0) << run.finished.err;
    const int reported = numberAfter(run.finished.err, "stopped at ");
    const int queued = numberAfter(run.finished.err, "up to ");
    ASSERT_GE(reported, 0) << run.finished.err;
    ASSERT_GE(queued, 0) << run.finished.err;
    const Stretches heard = stretchesOf(run.recording);
    const long heardMs = framesOf(heard.audio) * 1000 / kRate;
    std::printf("[ measured ] reported %d ms, recorded %ld ms, up to %d ms queued\n", reported, heardMs, queued);
    EXPECT_GT(reported, 500);
    EXPECT_LT(reported, 5500) << "stopped well before the end";
    EXPECT_LE(std::labs(heardMs - reported), queued + 50);
    expectSameAudio(reference, heard, framesOf(heard.audio));
}

// On a sink that rewinds (as sound cards' sinks do), the stream starts
// and plays on, pauses and stops where asked. Where the stream starts and
// resumes, the sink's rewind costs the monitor's recording (not the
// listener) a few milliseconds, so each side of the pause is found on its
// own and may lack a little at its start.
TEST_F(SoundServerTest, OnASinkThatRewindsPausesAndStopsHoldToo) {
    const std::string file = tone("rewinding.wma", 44100, 4.0);
    const StereoPcm reference = written(file);
    Playback run = playRecorded(
        {"--device", kRewindingSink, "--pause-at", "1000", "--pause-for", "1500", "--stop-at", "2500", file}, {},
        kRewindingSink);
    ASSERT_EQ(run.finished.code, 0) << run.finished.err;
    EXPECT_NE(run.finished.err.find(": stopped at 2500 ms "), std::string::npos) << run.finished.err;
    const Stretches heard = stretchesOf(run.recording);
    long before = 0;
    const long pause = heard.longestRun(before);
    EXPECT_GE(pause, kRate * 14 / 10);
    const StereoPcm wanted = audibleStart(reference, kRate * 5 / 2);
    const long pausedAt = framesOf(audibleStart(reference, kRate));
    struct Side {
        const char *what;
        long from, to, heardFrom, heardTo;
    };
    const Side sides[] = {{"before the pause", 0, pausedAt, 0, before},
                          {"after the pause", pausedAt, framesOf(wanted), before, framesOf(heard.audio)}};
    for (const Side &side : sides) {
        SCOPED_TRACE(side.what);
        const StereoPcm expected(wanted.begin() + 2 * side.from, wanted.begin() + 2 * side.to);
        const StereoPcm got(heard.audio.begin() + 2 * side.heardFrom, heard.audio.begin() + 2 * side.heardTo);
        const long lost = framesOf(expected) - framesOf(got);
        const long lag = hostcommon::findLag(expected, got, kRate / 10);
        const double snr = hostcommon::snrDb(expected, got, lag);
        std::printf("[ measured ] %s: %ld frames missing at its start, SNR %.1f dB\n", side.what, lost, snr);
        EXPECT_GE(lost, 0);
        EXPECT_LE(lost, kRate / 10);
        EXPECT_EQ(lag, -lost) << "what is there runs to the pause or the stop";
        EXPECT_GE(snr, 90.0);
    }
}

// Winamp's scales: volume 128 of 255 is -6 dB; pan -64 halves the right.
TEST_F(SoundServerTest, VolumeAndPanReachTheStream) {
    const std::string file = tone("volume.wma", 44100, 2.0);
    const StereoPcm reference = written(file);
    Playback run = playRecorded({"--volume", "128", "--pan", "-64", file});
    ASSERT_EQ(run.finished.code, 0) << run.finished.err;
    const StereoPcm audio = stretchesOf(run.recording).audio;
    const long lag = hostcommon::findLag(reference, audio, 4096);
    const double expected[2] = {128.0 / 255.0, 128.0 / 255.0 * 0.5};
    for (int channel = 0; channel < 2; ++channel) {
        double product = 0, energy = 0;
        for (long f = std::max(0L, -lag); f < framesOf(reference) && f + lag < framesOf(audio); ++f) {
            const double x = reference[2 * f + channel];
            product += x * audio[2 * (f + lag) + channel];
            energy += x * x;
        }
        const double gain = product / energy;
        std::printf("[ measured ] channel %d: gain %.4f, expected %.4f\n", channel, gain, expected[channel]);
        EXPECT_NEAR(20 * std::log10(gain / expected[channel]), 0.0, 0.1);
    }
}

// A server that is not there, one that never answers, and a sink that does
// not exist: a message and exit status 1, in bounded time.
TEST_F(SoundServerTest, NoServerOrNoDeviceIsAClearFailure) {
    const std::string file = tone("none.wma", 44100, 1.0);
    const std::string mute = dir_.path("mute.sock");
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", mute.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    struct Case {
        const char *what;
        std::string server;
        std::vector<std::string> args;
        const char *message;
    };
    const std::string real = std::getenv("PULSE_SERVER");
    const Case cases[] = {
        {"no server", "unix:" + dir_.path("absent.sock"), {file}, "cannot reach the sound server"},
        {"a server that never answers", "unix:" + mute, {file}, "cannot reach the sound server"},
        {"no such sink", real, {"--device", "no-such-sink", file}, "no sound device \"no-such-sink\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        setenv("PULSE_SERVER", c.server.c_str(), 1);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {kBuildDir + "/wmaplay", "--quiet"});
        Finished f = waitWithin(testsupport::startProgram(args, "", dir_.path("fail.err")), dir_.path("fail.err"),
                                std::chrono::seconds(60));
        EXPECT_EQ(f.code, 1) << f.err;
        EXPECT_NE(f.err.find(c.message), std::string::npos) << f.err;
    }
    setenv("PULSE_SERVER", real.c_str(), 1);
    close(listener);
}

}  // namespace

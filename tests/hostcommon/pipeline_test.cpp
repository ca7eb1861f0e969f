// The pipeline's parts with fake jobs (concurrency, back-pressure,
// cancellation, interrupts ending children and removing files), and the
// encode-and-check job with the real PELDRIN and plug-ins.
#include "hostcommon/input_plugin.h"
#include "hostcommon/job_console.h"
#include "hostcommon/pipeline.h"
#include "hostcommon/track_encoder.h"
#include "platform/win32.h"
#include "testsupport/decoded_audio.h"
#include "testsupport/files.h"
#include "testsupport/music.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using hostcommon::Cancellation;
using hostcommon::JobQueue;
using testsupport::fileExists;

// A gate the test opens; jobs wait at it.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    void wait() {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this] { return open; });
    }
    void release() {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        changed.notify_all();
    }
};

pid_t sleepingChild() {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("sleep", "sleep", "30", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    return pid;
}

bool alive(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

TEST(JobQueue, RunsEveryJobWithAtMostTheWorkersAtOnce) {
    std::atomic<int> running{0}, most{0}, done{0};
    {
        JobQueue queue(3, 2);
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(queue.push([&](const Cancellation &) {
                int now = ++running;
                for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {}
                std::this_thread::sleep_for(2ms);
                --running;
                ++done;
            }));
        queue.finish();
        EXPECT_EQ(queue.dropped(), 0u);
    }
    EXPECT_EQ(done, 20);
    EXPECT_LE(most, 3);
    EXPECT_GE(most, 2);  // they did run side by side
}

TEST(JobQueue, AProducerWaitsWhileTheQueueIsFull) {
    Gate gate;
    JobQueue queue(1, 2);
    auto blocked = [&](const Cancellation &) { gate.wait(); };
    ASSERT_TRUE(queue.push(blocked));  // runs, and holds the one worker
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(queue.push(blocked));  // waits
    ASSERT_TRUE(queue.push(blocked));  // waits: the queue is full now
    std::atomic<bool> pushed{false};
    std::thread producer([&] {
        queue.push(blocked);
        pushed = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(pushed);  // memory of waiting jobs stays bounded
    gate.release();
    producer.join();
    EXPECT_TRUE(pushed);
    queue.finish();
}

TEST(JobQueue, CancelDropsWaitingJobsAndTellsRunningOnes) {
    JobQueue queue(2, 10);
    std::atomic<int> sawCancel{0}, started{0};
    for (int i = 0; i < 6; ++i)
        queue.push([&](const Cancellation &cancel) {
            ++started;
            while (!cancel.requested()) std::this_thread::sleep_for(1ms);
            ++sawCancel;
        });
    while (started < 2) std::this_thread::sleep_for(1ms);
    queue.cancel();
    EXPECT_FALSE(queue.push([](const Cancellation &) {}));
    queue.finish();
    EXPECT_EQ(started, 2);
    EXPECT_EQ(sawCancel, 2);
    EXPECT_EQ(queue.dropped(), 5u);  // four waiting, one pushed too late
}

TEST(Leftovers, EndAllKillsChildrenAndRemovesFiles) {
    testsupport::TempDir dir("leftovers");
    hostcommon::Leftovers leftovers;
    const pid_t kept = sleepingChild(), ended = sleepingChild();
    leftovers.addChild(kept);
    leftovers.addChild(ended);
    leftovers.removeChild(kept);  // its job is done with it
    const std::string partial = dir.path("track01.wma"), finished = dir.path("track02.wma");
    std::ofstream(partial) << "half";
    std::ofstream(finished) << "whole";
    leftovers.addFile(partial);
    leftovers.addFile(finished);
    leftovers.removeFile(finished);
    leftovers.endAll();
    EXPECT_FALSE(fileExists(partial));
    EXPECT_TRUE(fileExists(finished));
    EXPECT_EQ(::kill(ended, 0), -1);  // waited for: gone
    EXPECT_TRUE(alive(kept));
    ::kill(kept, SIGKILL);
    ::waitpid(kept, nullptr, 0);
}

TEST(InterruptWatch, SigintCancelsTheQueueAndEndsWhatAStuckJobLeft) {
    testsupport::TempDir dir("interrupt");
    hostcommon::Leftovers leftovers;
    Gate stuck;
    std::atomic<int> cancelledJobs{0};
    const std::string partial = dir.path("stuck.wma");
    pid_t child = -1;
    {
        JobQueue queue(3, 4);
        hostcommon::InterruptWatch watch(queue, leftovers, 100ms);
        // Two jobs that stop when told, one stuck in a read that never ends.
        for (int i = 0; i < 2; ++i)
            queue.push([&](const Cancellation &cancel) {
                while (!cancel.requested()) std::this_thread::sleep_for(1ms);
                ++cancelledJobs;
            });
        std::atomic<bool> registered{false};
        queue.push([&](const Cancellation &) {
            child = sleepingChild();
            std::ofstream(partial) << "half";
            leftovers.addChild(child);
            leftovers.addFile(partial);
            registered = true;
            stuck.wait();
        });
        while (!registered) std::this_thread::sleep_for(1ms);
        EXPECT_FALSE(watch.interrupted());
        ::raise(SIGINT);
        watch.waitUntilDealtWith();
        EXPECT_TRUE(watch.interrupted());
        EXPECT_TRUE(queue.cancellation().requested());
        EXPECT_FALSE(fileExists(partial));
        EXPECT_EQ(::kill(child, 0), -1);
        stuck.release();
        queue.finish();
    }
    EXPECT_EQ(cancelledJobs, 2);
}

// A second interrupt does not wait out the grace time: in a process of its
// own (it ends that process), with a grace far longer than the test may
// take, the stuck job's child and file go and the process exits with 130.
TEST(InterruptWatch, ASecondSigintEndsEverythingAtOnce) {
    testsupport::TempDir dir("interrupt-twice");
    const std::string partial = dir.path("stuck.wma");
    int childPipe[2];
    ASSERT_EQ(::pipe(childPipe), 0);
    const pid_t host = ::fork();
    if (host == 0) {
        hostcommon::Leftovers leftovers;
        JobQueue queue(1, 1);
        hostcommon::InterruptWatch watch(queue, leftovers, std::chrono::minutes(10));
        Gate never;
        queue.push([&](const Cancellation &) {
            const pid_t child = sleepingChild();
            std::ofstream(partial) << "half";
            leftovers.addChild(child);
            leftovers.addFile(partial);
            for (int reader = 0; reader < 2; ++reader)  // one for this process, one for the test
                (void)!::write(childPipe[1], &child, sizeof child);
            never.wait();
        });
        pid_t ignored;
        (void)!::read(childPipe[0], &ignored, sizeof ignored);  // wait until the job registered
        ::raise(SIGINT);
        std::this_thread::sleep_for(50ms);
        ::raise(SIGINT);
        for (;;) std::this_thread::sleep_for(1s);
    }
    ASSERT_GT(host, 0);
    pid_t child = -1;
    ASSERT_EQ(::read(childPipe[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    int status = 0;
    ASSERT_EQ(::waitpid(host, &status, 0), host);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), hostcommon::kInterruptedStatus);
    EXPECT_FALSE(fileExists(partial));
    EXPECT_EQ(::kill(child, 0), -1);  // ended and waited for by the host
    ::close(childPipe[0]);
    ::close(childPipe[1]);
}

TEST(ProcessorShare, WhatIsLeftIsSharedOutAtLeastOneEach) {
    struct Case {
        unsigned usable, reserved, encoders, each;
    } cases[] = {{15, 1, 14, 1}, {15, 3, 4, 3}, {16, 0, 4, 4}, {4, 4, 2, 1}, {2, 5, 3, 1}, {8, 0, 0, 8}};
    for (const Case &c : cases)
        EXPECT_EQ(hostcommon::processorsPerEncoder(c.usable, c.reserved, c.encoders), c.each)
            << c.usable << " " << c.reserved << " " << c.encoders;
    EXPECT_GE(hostcommon::usableProcessors(), 1u);
}

// Encoders started in turn on 15 processors, one kept by a reader: a full
// queue shares out evenly, the last tracks take what was given back.
TEST(ProcessorShare, EncodersTakeTheirShareOfWhatIsFree) {
    struct Step {
        int take;  // tracks to come, or -1: give back the share of step `giveBack`
        int giveBack;
        unsigned got;  // what the take got
    };
    struct Case {
        const char *name;
        unsigned jobs;
        std::vector<Step> steps;
    } cases[] = {
        {"full queue, 15 jobs", 15, {{15, 0, 1}, {14, 0, 1}, {13, 0, 1}}},
        {"the last track alone", 15, {{1, 0, 14}}},
        {"the last after the others are done", 15, {{3, 0, 4}, {2, 0, 5}, {-1, 0, 0}, {-1, 1, 0}, {1, 0, 14}}},
        {"the last beside one still running", 15, {{2, 0, 7}, {1, 0, 7}}},
        {"two jobs", 2, {{10, 0, 7}, {9, 0, 7}, {8, 0, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hostcommon::ProcessorShares shares(15, 1, c.jobs);
        std::vector<unsigned> got;
        for (const Step &step : c.steps) {
            if (step.take < 0) {
                shares.giveBack(got[static_cast<std::size_t>(step.giveBack)]);
                got.push_back(0);
                continue;
            }
            got.push_back(shares.take(static_cast<std::size_t>(step.take)));
            EXPECT_EQ(got.back(), step.got) << "step " << got.size() - 1;
        }
    }
}

TEST(ProcessorShare, TheEncoderProgramRunsOnItsShareOnly) {
    if (hostcommon::usableProcessors() < 2) GTEST_SKIP() << "one processor";
    testsupport::TempDir dir("share");
    // A stand-in program that writes how many processors it may use.
    const std::string script = dir.path("counting-peldrin");
    // It replies only once the request has begun to arrive: a program gone
    // before the host wrote its header would fail the write, not refuse.
    std::ofstream(script) << "#!/bin/bash\nnproc > " << dir.path("count")
                          << "\nset -- $1\nhead -c 1 <&$((16#$1)) > /dev/null\nprintf '\\001' >&$((16#$2))\n";
    ::chmod(script.c_str(), 0755);
    hostcommon::TrackEncoder encoder(script);
    encoder.limitProcessors(1);
    hostcommon::EncodeSettings settings;
    settings.baseName = dir.path("x");
    EXPECT_EQ(encoder.begin(settings), hostcommon::EncodeStatus::Refused);
    EXPECT_EQ(testsupport::readFile(dir.path("count")), "1\n");

    // The runtime counts the processors the same way the host limits them.
    cpu_set_t all, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    DWORD_PTR mine = 0, system = 0;
    EXPECT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &mine, &system));
    sched_setaffinity(0, sizeof all, &all);
    EXPECT_EQ(__builtin_popcountll(mine), 1);
    EXPECT_GE(__builtin_popcountll(system), 2);
}

class EncodeAndCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.made());
        const std::vector<short> music = testsupport::makeMusic(2.0);
        work_.number = 4;
        pcm_.assign(music.begin(), music.end());
        work_.pcm = std::make_shared<hostcommon::PcmInMemory>(pcm_);
        work_.settings.baseName = dir_.path("track04");
        work_.settings.track = 4;
        options_.peldrin = PELDRIN_PATH;
        options_.encoderProcessors = 2;
    }
    // The audio as the ripper spools it: raw little-endian frames.
    std::shared_ptr<hostcommon::PcmFile> spooled(const hostcommon::StereoPcm &pcm, const std::string &name) {
        std::ofstream(dir_.path(name), std::ios::binary)
            .write(reinterpret_cast<const char *>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
        std::string error;
        std::shared_ptr<hostcommon::PcmFile> file = hostcommon::PcmFile::open(dir_.path(name), error);
        EXPECT_TRUE(file) << error;
        return file;
    }
    testsupport::TempDir dir_{"encode_and_check"};
    hostcommon::StereoPcm pcm_;
    hostcommon::TrackWork work_;
    hostcommon::TrackJobOptions options_;
    hostcommon::Leftovers leftovers_;
    Cancellation notCancelled_;
};

TEST_F(EncodeAndCheckTest, WritesTheTrackAndChecksItThroughThePlugin) {
    hostcommon::InputPlugin plugin;
    std::string error;
    ASSERT_TRUE(plugin.load(MUSTRAL_PATH, error)) << error;
    hostcommon::PlaybackChecker checker(*plugin.module());
    options_.checker = &checker;
    hostcommon::TrackOutcome outcome = hostcommon::encodeAndCheck(work_, options_, notCancelled_, leftovers_);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.number, 4);
    EXPECT_TRUE(outcome.checked);
    EXPECT_EQ(outcome.playback.frames, pcm_.size() / 2);
    EXPECT_EQ(outcome.playback.lag, 0);
    // Judged by FFmpeg too, not only by our own player.
    const hostcommon::StereoPcm decoded =
        testsupport::interleavedStereo16(testsupport::decodeAudioFile(outcome.output));
    EXPECT_GT(hostcommon::snrDb(pcm_, decoded, hostcommon::findLag(pcm_, decoded, 4096)), 20.0);

    // The same from a spool file, through the player host in a process of
    // its own: the same file and the same verdict.
    std::ifstream first(outcome.output, std::ios::binary);
    const std::string firstBytes((std::istreambuf_iterator<char>(first)), std::istreambuf_iterator<char>());
    hostcommon::PlayerProcessChecker player(WMAPLAY_PATH, MUSTRAL_PATH);
    options_.checker = nullptr;
    options_.playerChecker = &player;
    work_.pcm = spooled(pcm_, "track04.pcm");
    hostcommon::TrackOutcome again = hostcommon::encodeAndCheck(work_, options_, notCancelled_, leftovers_);
    EXPECT_TRUE(again.ok) << again.error;
    EXPECT_TRUE(again.checked);
    EXPECT_EQ(again.playback.frames, pcm_.size() / 2);
    EXPECT_EQ(again.playback.lag, 0);
    EXPECT_EQ(again.playback.snrDb, outcome.playback.snrDb);
    std::ifstream second(again.output, std::ios::binary);
    EXPECT_TRUE(std::equal(firstBytes.begin(), firstBytes.end(), std::istreambuf_iterator<char>(second)));
}

TEST_F(EncodeAndCheckTest, AWrongPlaybackIsAFailureAndTheFileStays) {
    hostcommon::InputPlugin plugin;
    std::string error;
    ASSERT_TRUE(plugin.load(FAKE_PLUGIN_PATH, error)) << error;  // plays the file's bytes as PCM
    hostcommon::PlaybackChecker checker(*plugin.module());
    options_.checker = &checker;
    hostcommon::TrackOutcome outcome = hostcommon::encodeAndCheck(work_, options_, notCancelled_, leftovers_);
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.checked);
    EXPECT_FALSE(outcome.playback.ok);
    EXPECT_NE(outcome.error.find("playback check failed"), std::string::npos) << outcome.error;
    EXPECT_TRUE(fileExists(outcome.output));
}

TEST_F(EncodeAndCheckTest, FailuresAndCancellationLeaveNoFile) {
    Cancellation cancelled;
    cancelled.request();
    hostcommon::TrackOutcome before = hostcommon::encodeAndCheck(work_, options_, cancelled, leftovers_);
    EXPECT_TRUE(before.cancelled);

    // Cancelled while the PCM goes in: the encoder aborts.
    Cancellation midway;
    options_.chunkBytes = 4096;
    std::thread canceller([&] {
        std::this_thread::sleep_for(5ms);
        midway.request();
    });
    hostcommon::TrackWork longer = work_;
    const std::vector<short> music = testsupport::makeMusic(30.0);
    longer.pcm = std::make_shared<hostcommon::PcmInMemory>(hostcommon::StereoPcm(music.begin(), music.end()));
    hostcommon::TrackOutcome during = hostcommon::encodeAndCheck(longer, options_, midway, leftovers_);
    canceller.join();
    EXPECT_TRUE(during.cancelled);
    EXPECT_FALSE(during.ok);

    // A spool that shrank since it was opened: the encoder is aborted.
    hostcommon::TrackWork shrunk = work_;
    shrunk.pcm = spooled(pcm_, "shrunk.pcm");
    ASSERT_EQ(::truncate(dir_.path("shrunk.pcm").c_str(), 4096), 0);
    hostcommon::TrackOutcome unreadable = hostcommon::encodeAndCheck(shrunk, options_, notCancelled_, leftovers_);
    EXPECT_FALSE(unreadable.ok);
    EXPECT_NE(unreadable.error.find("could not be read back"), std::string::npos) << unreadable.error;
    EXPECT_FALSE(fileExists(work_.settings.baseName + ".wma"));

    options_.peldrin = dir_.path("no-such-peldrin");
    hostcommon::TrackOutcome missing = hostcommon::encodeAndCheck(work_, options_, notCancelled_, leftovers_);
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.error.find("cannot start"), std::string::npos) << missing.error;
    EXPECT_FALSE(fileExists(work_.settings.baseName + ".wma"));
}

}  // namespace

namespace {

TEST(JobProgressNote, SaysCountsSpeedAndTimeLeft) {
    struct Case {
        hostcommon::JobCounts counts;
        const char *note;
    } cases[] = {
        {{15, 0, 0, 0, 4440, 0, 0}, "read 0/15, encoded 0, checked 0"},
        {{15, 5, 3, 2, 4440, 1480, 2.0}, "read 5/15, encoded 3, checked 2, 740.0x real time, 0:04 left"},
        {{3, 3, 3, 3, 60, 60, 6.0}, "read 3/3, encoded 3, checked 3, 10.0x real time, 0:00 left"},
        {{1, 0, 0, 0, 3600, 36, 36.0}, "read 0/1, encoded 0, checked 0, 1.0x real time, 59:24 left"},
    };
    for (const Case &c : cases) EXPECT_EQ(hostcommon::jobProgressNote(c.counts), c.note);
}

}  // namespace

/*
 * Plays an encoded file and judges the decoded sound against reference PCM, fed block by block
 * into a StreamedComparison. PlaybackChecker drives a plug-in inside this process: the plug-in
 * writes into the one shared Capture, whose callbacks feed the comparison while check waits for
 * the end message or a stall. PlayerProcessChecker instead runs a separate player and reads raw
 * samples from its standard output through a pipe. Both paths end in judge, which folds the
 * comparison and any playback failure into one PlaybackResult.
 */
#include "hostcommon/playback_check.h"

#include "hostcommon/child_process.h"
#include "hostcommon/json_text.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace hostcommon {

namespace {

// Floors by bitrate. White noise is the content on which the codec's SNR
// is lowest (0.5 dB at 32 kbit/s, 4.1 dB at 128 kbit/s; music-like audio
// reaches 25.6 and 28.7 dB), so every floor lies below the noise figure
// with a margin of about a third, and above 0 dB: silence, unrelated audio
// or inverted audio fail at every bitrate. docs/playback-check.md has the
// measurements (bench/playback).
struct Floor {
    // The lowest bitrate, in bit/s, from which this row applies.
    std::uint32_t bitrate;
    double db;
};
// Rows must stay in ascending order of bitrate, because snrFloorDb keeps the last row that the
// bitrate reaches.
const Floor kFloors[] = {{0, 0.2},      {40000, 0.25}, {48000, 0.3},  {56000, 0.4},  {64000, 0.6},
                         {80000, 1.0},  {96000, 1.5},  {112000, 2.0}, {128000, 2.5}, {160000, 3.5},
                         {192000, 4.5}, {256000, 6.0}, {320000, 6.5}};

// The output module: Out_Module's callbacks carry no context, and the
// plug-in plays one file at a time, so one capture serves the process.
struct Capture {
    // Held for the whole of a check, and taken before lock; lock itself is held only briefly, so
    // the callbacks can get in while a check waits.
    std::mutex turn;  // one playback at a time in this process
    std::mutex lock;
    std::condition_variable changed;
    // Borrowed from the running check, where it is a local variable; null between checks, and feed
    // then drops the data.
    StreamedComparison *comparison = nullptr;
    // The first bytes of a frame that a block cut off, with carried telling how many; between
    // writes carried is 0 to 3.
    std::uint8_t carry[4] = {};
    int carried = 0;
    // Counts every byte received, even those of a split frame, so that the stall test sees any
    // progress.
    std::uint64_t bytes = 0;
    bool ended = false;
    HostWindow window{&Capture::post};
    Out_Module module{};

    static Capture &instance() {
        static Capture capture;
        return capture;
    }

    // Blocks may split a frame; the split part waits for the next block.
    static int write(char *data, int length) {
        // The callback has no context argument, so it finds its state through the singleton. A
        // negative length counts as an empty block.
        Capture &c = instance();
        std::lock_guard<std::mutex> guard(c.lock);
        const auto *p = reinterpret_cast<const std::uint8_t *>(data);
        std::size_t left = length > 0 ? static_cast<std::size_t>(length) : 0;
        c.bytes += left;
        // Completes a frame left over from the previous block. With 3 bytes carried and a block of
        // 10, one byte fills the frame, 8 go straight to feed and the last one is carried.
        while (c.carried > 0 && c.carried < 4 && left > 0) {
            c.carry[c.carried++] = *p++;
            --left;
        }
        if (c.carried == 4) {
            c.feed(c.carry, 4);
            c.carried = 0;
        }
        c.feed(p, left / 4 * 4);
        for (std::size_t i = left / 4 * 4; i < left; ++i) c.carry[c.carried++] = p[i];
        // Wakes the waiting check, which then restarts its stall limit.
        c.changed.notify_all();
        return 0;
    }
    // Called with lock held and with count a multiple of 4. Each turn copies at most 8192 bytes,
    // itself a whole number of frames: 10000 bytes become 2048 frames and then 452.
    void feed(const std::uint8_t *bytesIn, std::size_t count) {
        if (comparison == nullptr || count == 0) return;
        // Little-endian 16-bit samples, whatever the alignment of the block.
        std::int16_t samples[4096];
        for (std::size_t at = 0; at < count;) {
            std::size_t n = std::min(count - at, sizeof samples);
            std::memcpy(samples, bytesIn + at, n);
            comparison->feed(samples, n / 4);
            at += n;
        }
    }
    // Receives what the plug-in posts to its main window. Only the end-of-file message matters; it
    // sets ended under lock so that the waiting check cannot miss it.
    static void post(HostWindow *, unsigned int message, uintptr_t, intptr_t) {
        if (message != WM_WA_MPEG_EOF) return;
        Capture &c = instance();
        std::lock_guard<std::mutex> guard(c.lock);
        c.ended = true;
        c.changed.notify_all();
    }
    // A constant amount of room: write consumes its block before it returns, so the plug-in never
    // has to wait for space.
    static int canWrite() { return 1 << 20; }
    static int isPlaying() { return 0; }  // nothing is held back: all is "played" at once
    static int pause(int) { return 0; }
    static void close() {}
    static void setInt(int) {}
    // Zero reports success with no latency; an output module signals failure with a negative
    // value.
    static int open(int, int, int, int, int) { return 0; }
    static int zero() { return 0; }

    Capture() {
        module.version = 0x10;
        module.description = const_cast<char *>("playback check capture");
        module.Open = &Capture::open;
        module.Close = &Capture::close;
        module.Write = &Capture::write;
        module.CanWrite = &Capture::canWrite;
        module.IsPlaying = &Capture::isPlaying;
        module.Pause = &Capture::pause;
        module.SetVolume = &Capture::setInt;
        module.SetPan = &Capture::setInt;
        module.Flush = &Capture::setInt;
        module.GetOutputTime = &Capture::zero;
        module.GetWrittenTime = &Capture::zero;
    }
};

std::string formatSnr(double db) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", db);
    return text;
}

// The verdict on a playback: the failure of the playback itself first,
// then length, shift and SNR.
PlaybackResult judge(const StreamedComparison &comparison, double floorDb, const std::string &playbackFailure) {
    // The numbers are filled in for failures too, so a report can show how far playback came. The
    // first matching branch below supplies the only error text.
    PlaybackResult result;
    result.frames = comparison.frames();
    result.lag = comparison.lag();
    result.snrDb = comparison.snrDb();
    const std::uint64_t expected = comparison.referenceFrames();
    if (!playbackFailure.empty()) {
        result.error = playbackFailure;
    } else if (comparison.referenceFailed()) {
        result.error = "the ripped audio to compare with could not be read back";
    } else if (result.frames != expected) {
        result.error = "played " + std::to_string(result.frames) + " frames, expected " + std::to_string(expected);
    } else if (result.lag != 0 && comparison.windowSnrDb(result.lag) >= floorDb) {
        // Reached only when the frame counts agree. A shift is reported when the audio does reach
        // the floor at that lag.
        result.error = "played audio is shifted by " + std::to_string(result.lag) + " frames";
    } else if (!(result.snrDb >= floorDb)) {
        // Unrelated audio has a best lag too; it is no shift when nothing matches there.
        result.error = "SNR " + formatSnr(result.snrDb) + " dB is below the floor of " + formatSnr(floorDb) + " dB";
    } else if (result.lag != 0) {
        result.error = "played audio matches best " + std::to_string(result.lag) + " frames away";
    }
    // ok follows from the error text alone, so each failing branch has to set one.
    result.ok = result.error.empty();
    return result;
}

}  // namespace

// Picks the last row whose bitrate is not above the given one: 100000 bit/s gets the 1.5 dB of the
// 96000 row, and anything below 40000 gets 0.2 dB.
double snrFloorDb(std::uint32_t bitrate) {
    double floor = kFloors[0].db;
    for (const Floor &f : kFloors)
        if (bitrate >= f.bitrate) floor = f.db;
    return floor;
}

// Returns a member, name included, without enclosing braces; the caller places it inside an
// object. JSON has no infinity, so an infinite SNR is written as null.
std::string playbackJson(const PlaybackResult &r) {
    std::string json = "\"playback\": {\"frames\": " + std::to_string(r.frames) +
                       ", \"lag\": " + std::to_string(r.lag) +
                       ", \"snrDb\": " + (std::isinf(r.snrDb) ? std::string("null") : formatSnr(r.snrDb)) +
                       ", \"ok\": " + (r.ok ? "true" : "false");
    if (!r.ok) {
        json += ", \"error\": " + jsonString(r.error);
    }
    return json + "}";
}

PlaybackChecker::PlaybackChecker(In_Module &module, std::chrono::milliseconds stallLimit)
    : module_(module), stallLimit_(stallLimit) {}

// The temporary PcmInMemory lives until the call it is passed to has returned, which covers the
// whole playback.
PlaybackResult PlaybackChecker::check(const std::string &file, const StereoPcm &reference, double floorDb) {
    return check(file, PcmInMemory(reference), floorDb);
}

PlaybackResult PlaybackChecker::check(const std::string &file, const PcmSource &reference, double floorDb) {
    Capture &capture = Capture::instance();
    std::lock_guard<std::mutex> turn(capture.turn);
    StreamedComparison comparison(reference);
    {
        // Clears what an earlier playback left behind, above all carried bytes, which would put
        // every later sample out of step.
        std::lock_guard<std::mutex> guard(capture.lock);
        capture.comparison = &comparison;
        capture.carried = 0;
        capture.bytes = 0;
        capture.ended = false;
    }
    // Both must be set before Play, since the plug-in may write or post as soon as decoding
    // starts.
    module_.hMainWindow = &capture.window;
    module_.outMod = &capture.module;

    const int played = module_.Play(file.c_str());
    bool stalled = false;
    // Without a successful start no end message can be expected, so a failed Play skips the wait.
    if (played == 0) {
        std::unique_lock<std::mutex> guard(capture.lock);
        std::uint64_t seen = capture.bytes;
        while (!capture.ended) {
            // The limit applies to each gap between blocks, not to the whole file. A timeout
            // counts as a stall only if no byte came in since the last look and the end was not
            // posted meanwhile.
            if (capture.changed.wait_for(guard, stallLimit_) == std::cv_status::timeout && capture.bytes == seen &&
                !capture.ended) {
                stalled = true;
                break;
            }
            seen = capture.bytes;
        }
    }
    module_.Stop();  // also after a failed Play, as a player does; ends the decode thread
    {
        // Detaches the comparison before it goes out of scope. Stop is called without lock,
        // because a write still in progress needs it to finish.
        std::lock_guard<std::mutex> guard(capture.lock);
        capture.comparison = nullptr;
    }

    std::string failure;
    if (played != 0) failure = "the plug-in could not play " + file + " (Play returned " + std::to_string(played) + ")";
    // Cannot overwrite the message above: stalled is set only when Play returned 0.
    if (stalled) failure = "playback stalled after " + std::to_string(comparison.frames()) + " frames";
    return judge(comparison, floorDb, failure);
}

PlayerProcessChecker::PlayerProcessChecker(std::string playerPath, std::string pluginPath,
                                           std::chrono::milliseconds stallLimit)
    : player_(std::move(playerPath)), plugin_(std::move(pluginPath)), stallLimit_(stallLimit) {}

PlaybackResult PlayerProcessChecker::check(const std::string &file, const StereoPcm &reference, double floorDb,
                                           const std::function<void(pid_t, bool)> &started) {
    return check(file, PcmInMemory(reference), floorDb, started);
}

PlaybackResult PlayerProcessChecker::check(const std::string &file, const PcmSource &reference, double floorDb,
                                           const std::function<void(pid_t, bool)> &started) {
    StreamedComparison comparison(reference);
    int out[2];
    // Close-on-exec keeps the pipe's own descriptors from leaking into other programs this process
    // starts.
    if (::pipe2(out, O_CLOEXEC) != 0) return judge(comparison, floorDb, "cannot make a pipe");
    ChildSetup setup;
    setup.standardOutput = out[1];
    setup.discardStandardError = true;
    std::string error;
    const pid_t pid =
        startChild({player_, "--quiet", "--plugin", plugin_, "-o", "-", file}, setup, error);  // the host ends it
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        return judge(comparison, floorDb, error);
    }
    // Tells the caller which process is running; an empty function is allowed.
    if (started) started(pid, true);
    // Raw little-endian 16-bit stereo; a read may end inside a frame.
    std::vector<std::uint8_t> buffer(1 << 16);
    std::size_t held = 0;
    bool stalled = false;
    // Ends at a stall, at a read error or when read returns 0. That last needs every write end
    // closed, which is why the parent gave up its own copy above.
    for (;;) {
        pollfd ready{out[0], POLLIN, 0};
        // Each call starts the limit afresh, so it bounds the silence between outputs, not the
        // length of the run.
        int polled = ::poll(&ready, 1, static_cast<int>(stallLimit_.count()));
        if (polled == 0) {
            stalled = true;
            break;
        }
        if (polled < 0 && errno == EINTR) continue;
        // At most 3 bytes are held here, so the space offered is never zero and a result of 0
        // really means the end.
        ssize_t n = ::read(out[0], buffer.data() + held, buffer.size() - held);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        held += static_cast<std::size_t>(n);
        const std::size_t whole = held / 4 * 4;
        std::int16_t samples[1 << 14];
        // A full buffer of 65536 bytes takes two turns of 32768 bytes, each a whole number of
        // frames.
        for (std::size_t at = 0; at < whole; at += sizeof samples) {
            const std::size_t count = std::min(sizeof samples, whole - at);
            std::memcpy(samples, buffer.data() + at, count);
            comparison.feed(samples, count / 4);
        }
        // Moves the split frame to the front for the next read to complete: of 10 bytes, 8 are
        // compared and 2 stay.
        std::memmove(buffer.data(), buffer.data() + whole, held - whole);
        held -= whole;
    }
    ::close(out[0]);
    // Has to come before the wait, which would otherwise block on a player that hangs.
    if (stalled) ::kill(pid, SIGKILL);
    if (started) started(pid, false);  // before the wait: the id is not reused while registered
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    std::string failure;
    // Checked first, because a stalled player was killed here and would otherwise be reported as
    // ended by a signal.
    if (stalled) {
        failure = "playback stalled after " + std::to_string(comparison.frames()) + " frames";
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        failure = "the player could not play " + file + " (" +
                  (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                     : "signal " + std::to_string(WTERMSIG(status))) +
                  ")";
    }
    return judge(comparison, floorDb, failure);
}

}  // namespace hostcommon

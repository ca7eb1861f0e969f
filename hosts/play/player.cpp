/*
 * Runs one playback from Play to the closing figures. Session::run gives the plug-in a window and
 * the output module, starts it, and then polls every 10 ms until the end-of-file message arrives
 * or a stop is due. Signals and keys only leave requests that this loop picks up. Pause and stop
 * positions share the one gate in HostOutput, which holds the decoder at an exact byte until the
 * loop has acted.
 */
#include "player.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <mutex>

#include "host_output.h"
#include "hostcommon/progress_bar.h"
#include "terminal_keys.h"

namespace wmaplay {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(10);

// Written from signal handlers, hence the type. Neither is ever set back to 0, so a stop request
// also holds for a later session.
volatile std::sig_atomic_t stopWanted = 0;
volatile std::sig_atomic_t pauseToggles = 0;

// The player's main window: it only listens for the end-of-file message.
struct MainWindow {
    HostWindow window{&MainWindow::post};
    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;
    int otherMessages = 0;

    // May run on a thread of the plug-in's while the player waits in waitForEnd, so the fields
    // change under the lock. The cast back from the window works because it is the first member,
    // as asserted below.
    static void post(HostWindow *self, unsigned int message, uintptr_t, intptr_t) {
        auto *me = reinterpret_cast<MainWindow *>(self);
        std::lock_guard<std::mutex> guard(me->lock);
        if (message == WM_WA_MPEG_EOF) {
            me->ended = true;
        } else {
            ++me->otherMessages;
        }
        me->changed.notify_all();
    }
    bool waitForEnd(Clock::duration timeout) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, timeout, [this] { return ended; });
    }
};
static_assert(offsetof(MainWindow, window) == 0, "the HWND is the object's address");

// The first byte of the frame playing at that time.
std::uint64_t bytesAt(std::int64_t ms) {
    // Multiplied before dividing to keep precision, and rounded down to a whole frame: 1001 ms
    // gives 44144 frames, or byte 176576.
    const std::uint64_t frames = static_cast<std::uint64_t>(ms) * 44100 / 1000;
    return frames * HostOutput::kBytesPerFrame;
}

class Session {
public:
    Session(In_Module &module, const PlayOptions &options) : module_(module), options_(options) {}

    PlayResult run() {
        HostOutput &output = HostOutput::instance();
        module_.hMainWindow = &window_.window;
        module_.outMod = output.module();
        if (options_.volume >= 0) module_.SetVolume(options_.volume);
        if (options_.pan != PlayOptions::kNoPan) module_.SetPan(options_.pan);
        // The gate has to stand before Play starts the decoder, which could otherwise run past an
        // early position.
        armFirstGate();
        PlayResult result;
        result.playCode = module_.Play(options_.file.c_str());
        if (result.playCode != 0) return result;
        std::unique_ptr<hostcommon::ProgressBar> bar;
        if (options_.progress) {
            bar = std::make_unique<hostcommon::ProgressBar>(options_.file,
                                                            static_cast<std::uint64_t>(module_.GetLength()), "ms");
        }
        TerminalKeys keys;
        while (!window_.waitForEnd(kPollInterval)) {
            if (bar) bar->update(static_cast<std::uint64_t>(output.playedMs()), timeNote());
            handleKeys(keys);
            // A device that failed plays nothing more: no use decoding on.
            if (stopWanted || output.sinkFailed() || (options_.stopAtMs >= 0 && gateReached(Gate::Stop))) {
                stop();
                result.outcome = PlayOutcome::Stopped;
                break;
            }
            handlePause();
        }
        if (result.outcome != PlayOutcome::Stopped) {
            result.outcome = PlayOutcome::Ended;
            module_.Stop();
        }
        result.bytesWritten = output.bytesWritten();
        result.lengthMs = module_.GetLength();
        result.outputTimeMs = output.playedMs();
        if (bar) {
            // After a natural end the bar is filled to the full length, whatever position was
            // polled last.
            bar->update(static_cast<std::uint64_t>(result.outcome == PlayOutcome::Ended ? result.lengthMs
                                                                                        : result.outputTimeMs));
            bar->finish(timeNote());
        }
        return result;
    }

private:
    enum class Gate { None, Pause, Stop };

    // The earlier of the pause and stop positions holds the decoder there.
    void armFirstGate() {
        gate_ = Gate::None;
        std::int64_t at = -1;
        if (options_.pauseAtMs >= 0) {
            gate_ = Gate::Pause;
            at = options_.pauseAtMs;
        }
        // With a pause at 5000 and a stop at 3000 the stop takes the gate and the pause never
        // comes. The other way round the pause takes it, and handlePause moves it on to the stop.
        if (options_.stopAtMs >= 0 && (at < 0 || options_.stopAtMs < at)) {
            gate_ = Gate::Stop;
            at = options_.stopAtMs;
        }
        if (gate_ != Gate::None) HostOutput::instance().moveGate(bytesAt(at));
    }

    // The decoder waits at the gate and the listener has heard all before it.
    bool gateReached(Gate which) { return gate_ == which && HostOutput::instance().heardUpToGate(); }

    void handlePause() {
        HostOutput &output = HostOutput::instance();
        if (gateReached(Gate::Pause)) {
            // Pausing comes before the gate moves; otherwise the released decoder could send audio
            // past the position to a device that is still playing.
            module_.Pause();
            pausedUntil_ = Clock::now() + std::chrono::milliseconds(options_.pauseForMs);
            timedPause_ = true;
            bool stopLater = options_.stopAtMs > options_.pauseAtMs;
            gate_ = stopLater ? Gate::Stop : Gate::None;
            if (stopLater) {
                output.moveGate(bytesAt(options_.stopAtMs));
            } else {
                output.openGate();
            }
        }
        if (timedPause_ && Clock::now() >= pausedUntil_) {
            timedPause_ = false;
            module_.UnPause();
        }
        if (pauseToggles != handledToggles_) {
            // However many requests came in since the last poll, they make one change of state.
            handledToggles_ = pauseToggles;
            if (module_.IsPaused()) {
                module_.UnPause();
            } else {
                module_.Pause();
            }
        }
    }

    // p or space pauses and resumes, q stops.
    void handleKeys(TerminalKeys &keys) {
        // Takes all keys waiting, until next returns a negative number. The requests are acted on
        // later in the same round of the loop.
        for (int key = keys.next(); key >= 0; key = keys.next()) {
            if (key == 'q' || key == 'Q') requestStop();
            if (key == 'p' || key == 'P' || key == ' ') requestPauseToggle();
        }
    }

    // A paused output would hold the decoder in its end-of-file wait.
    void stop() {
        HostOutput &output = HostOutput::instance();
        // Comes first to free a writer held at the gate or by a full device, which Stop might wait
        // for, and to keep the UnPause below from letting queued audio be heard.
        output.discardFromNowOn();
        if (module_.IsPaused()) module_.UnPause();
        module_.Stop();
    }

    std::string timeNote() {
        int ms = HostOutput::instance().playedMs();
        char note[48];
        // Minutes, seconds and tenths, cut off rather than rounded: 83456 ms reads 1:23.4.
        std::snprintf(note, sizeof(note), "%d:%02d.%d%s", ms / 60000, ms / 1000 % 60, ms / 100 % 10,
                      module_.IsPaused() ? " (paused)" : "");
        return note;
    }

    In_Module &module_;
    const PlayOptions &options_;
    MainWindow window_;
    Gate gate_ = Gate::None;
    bool timedPause_ = false;
    Clock::time_point pausedUntil_{};
    std::sig_atomic_t handledToggles_ = 0;
};

}  // namespace

PlayResult play(In_Module &module, const PlayOptions &options) { return Session(module, options).run(); }

void requestStop() { stopWanted = 1; }
void requestPauseToggle() { pauseToggles = pauseToggles + 1; }

}  // namespace wmaplay

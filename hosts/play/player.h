// One playback: Play, watch the end-of-file message, pause and stop on
// request, Stop.
#ifndef HOSTS_PLAY_PLAYER_H
#define HOSTS_PLAY_PLAYER_H

#include <cstdint>
#include <string>

#include "mustral/winamp_in.h"

namespace wmaplay {

struct PlayOptions {
    std::string file;
    std::int64_t pauseAtMs = -1;  // -1: never
    std::int64_t pauseForMs = 500;
    std::int64_t stopAtMs = -1;
    int volume = -1;   // -1: as the output has it; else 0..255
    int pan = kNoPan;  // else -128 (left) .. 128 (right)
    bool progress = true;
    static constexpr int kNoPan = -1000;
};

enum class PlayOutcome { Ended, Stopped, PlayFailed };

struct PlayResult {
    PlayOutcome outcome = PlayOutcome::PlayFailed;
    int playCode = 0;
    std::uint64_t bytesWritten = 0;
    int lengthMs = 0;
    int outputTimeMs = 0;  // the position heard (written, for a file) at the end
};

// The output module must be attached to a device already. A stop request
// (SIGINT, SIGTERM) or the stop position ends playback early. The pause and
// stop positions are where the listener is when playback pauses or stops.
PlayResult play(In_Module &module, const PlayOptions &options);

// Asks a running play() to stop (safe from a signal handler).
void requestStop();
// Asks a running play() to pause or resume (safe from a signal handler).
void requestPauseToggle();

}  // namespace wmaplay

#endif

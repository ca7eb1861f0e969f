// Checking a written file by playing it back through the input plug-in, as
// a player host drives it (Play, the end-of-file message, Stop), into an
// output module of ours, and comparing what it played with the PCM that
// went into the encoder: the same number of frames, lag 0, and an SNR no
// lower than the floor for the file's bitrate.
#ifndef HOSTCOMMON_PLAYBACK_CHECK_H
#define HOSTCOMMON_PLAYBACK_CHECK_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>

#include "hostcommon/pcm_compare.h"
#include "mustral/winamp_in.h"

namespace hostcommon {

struct PlaybackResult {
    std::uint64_t frames = 0;  // frames the plug-in played
    long lag = 0;              // of the played audio against the reference
    double snrDb = 0;          // at lag 0; +inf when identical
    bool ok = false;
    std::string error;  // why it is not ok, in words
};

// The lowest SNR (dB) at lag 0 that an intact file at this bitrate shows,
// whatever its content (measured on white noise, with a margin; see
// docs/playback-check.md). Always above 0 dB.
double snrFloorDb(std::uint32_t bitrate);

// `"playback": {"frames": N, "lag": 0, "snrDb": 34.2, "ok": true}`, with
// "snrDb": null for identical audio and an "error" text when not ok.
std::string playbackJson(const PlaybackResult &result);

class PlaybackChecker {
public:
    // module: the table of a loaded plug-in (InputPlugin::module()). The
    // plug-in has one decoder, so checks through one table, and all checks
    // of a process, take turns. A playback that writes nothing and does
    // not end for stallLimit counts as failed.
    explicit PlaybackChecker(In_Module &module, std::chrono::milliseconds stallLimit = std::chrono::seconds(30));

    PlaybackResult check(const std::string &file, const StereoPcm &reference, double floorDb);
    // The reference read a piece at a time as the playback goes.
    PlaybackResult check(const std::string &file, const PcmSource &reference, double floorDb);

private:
    In_Module &module_;
    std::chrono::milliseconds stallLimit_;
};

// The same check through the player host (build/wmaplay) in a process of
// its own, playing to raw PCM on its standard output, so that several
// checks run at once. started(pid, true) is called when the player runs
// and started(pid, false) before it is waited for (to register it with the
// leftovers of an interrupted run).
class PlayerProcessChecker {
public:
    PlayerProcessChecker(std::string playerPath, std::string pluginPath,
                         std::chrono::milliseconds stallLimit = std::chrono::seconds(30));

    PlaybackResult check(const std::string &file, const StereoPcm &reference, double floorDb,
                         const std::function<void(pid_t, bool)> &started = {});
    PlaybackResult check(const std::string &file, const PcmSource &reference, double floorDb,
                         const std::function<void(pid_t, bool)> &started = {});

private:
    std::string player_, plugin_;
    std::chrono::milliseconds stallLimit_;
};

}  // namespace hostcommon

#endif

// One track encoded through PELDRIN from PCM handed over in chunks of any
// size: start the program over its two pipes, send the request, feed the
// PCM, then finish or abort. A run that does not end with a finished file
// leaves no file behind.
#ifndef HOSTCOMMON_TRACK_ENCODER_H
#define HOSTCOMMON_TRACK_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hostcommon/peldrin_process.h"

namespace hostcommon {

enum class EncodeStatus {
    Done,           // the file is complete
    CannotStart,    // the program could not be started
    Refused,        // ready reply 1: no codec format, or the output cannot be written
    EncoderFailed,  // the program ended early, stopped reading, or did not finish
    Aborted,        // abort() was called; the file was deleted
};

class TrackEncoder {
public:
    // blockBytes: PCM bytes per sample command (whole frames; the chunks a
    // caller hands over are gathered into blocks of this size).
    explicit TrackEncoder(std::string programPath, std::size_t blockBytes = 65536, int errorFd = -1);
    ~TrackEncoder();  // aborts a run that was neither finished nor aborted
    TrackEncoder(const TrackEncoder &) = delete;
    TrackEncoder &operator=(const TrackEncoder &) = delete;

    // Starts the program, sends the request and waits for the ready reply.
    // Anything but Done comes with a reason in error().
    EncodeStatus begin(const EncodeSettings &settings);
    // Before begin(): the program runs on this many processors only.
    void limitProcessors(unsigned count) { process_.limitProcessors(count); }

    // Hands PCM over. False once the program stopped reading: the run has
    // failed, the partial file is removed, and finish() says why.
    bool write(const void *pcm, std::size_t bytes);

    // Sends what is still gathered, tells the program to finish and waits.
    EncodeStatus finish();
    // Tells the program to abort (it deletes the file) and waits for it.
    void abort();

    const std::string &error() const { return error_; }
    std::string outputPath() const { return settings_.baseName + ".wma"; }
    std::uint64_t bytesSent() const { return bytesSent_; }
    int exitCode() const { return exitCode_; }
    long peakMemoryKiB() const { return process_.peakMemoryKiB(); }
    // The running program, for a host that must end it from elsewhere
    // (a thread stuck in reading its input when an interrupt comes).
    pid_t processId() const { return process_.pid(); }

private:
    bool sendBlock(const std::uint8_t *pcm, std::size_t bytes);
    bool flushBlock();
    EncodeStatus conclude(bool finishFile);
    void removeOutput();
    EncodeStatus fail(const std::string &why);

    std::string program_;
    std::size_t blockBytes_;
    int errorFd_;
    PeldrinProcess process_;
    EncodeSettings settings_;
    std::vector<std::uint8_t> block_;
    std::uint64_t bytesSent_ = 0;
    std::string error_;
    int exitCode_ = 0;
    enum class State { Idle, Running, Failed, Ended } state_ = State::Idle;
    bool outputBegun_ = false;  // the program said ready: the file under the name is its own
};

}  // namespace hostcommon

#endif

#include "hostcommon/track_encoder.h"

#include <algorithm>
#include <unistd.h>

namespace hostcommon {

TrackEncoder::TrackEncoder(std::string programPath, std::size_t blockBytes, int errorFd)
    : program_(std::move(programPath)), blockBytes_(blockBytes < 4 ? 4 : blockBytes / 4 * 4), errorFd_(errorFd) {}

TrackEncoder::~TrackEncoder() {
    if (state_ == State::Running) abort();
}

EncodeStatus TrackEncoder::fail(const std::string &why) {
    error_ = why;
    state_ = State::Failed;
    return EncodeStatus::EncoderFailed;
}

// After the ready reply 0 the file is the program's; one that died before it
// could clean up must not leave a half-written file behind. After a refusal
// nothing was written, and whatever has the name (the user's older file, a
// FIFO) is left alone.
void TrackEncoder::removeOutput() {
    if (outputBegun_) ::unlink(outputPath().c_str());
}

EncodeStatus TrackEncoder::begin(const EncodeSettings &settings) {
    settings_ = settings;
    block_.clear();
    block_.reserve(blockBytes_);
    std::string why;
    if (!process_.start(program_, why, errorFd_)) {
        error_ = why;
        state_ = State::Ended;
        return EncodeStatus::CannotStart;
    }
    int ready = process_.sendHeader(settings_) ? process_.readReply() : -1;
    outputBegun_ = ready == 0;
    if (ready == 0) {
        state_ = State::Running;
        return EncodeStatus::Done;
    }
    if (ready == 1) {
        conclude(false);
        error_ = "PELDRIN refused the request: no codec format for " + std::to_string(settings_.bitrate) + " bit/s, " +
                 std::to_string(settings_.sampleRate) + " Hz, " + std::to_string(settings_.channels) +
                 " channel(s), or " + outputPath() + " cannot be written";
        return EncodeStatus::Refused;
    }
    process_.closeRequest();
    exitCode_ = process_.wait();
    state_ = State::Ended;
    error_ = "PELDRIN ended before it was ready (exit code " + std::to_string(exitCode_) + ")";
    return EncodeStatus::EncoderFailed;
}

// One sample command; a program that stopped reading fails the run.
bool TrackEncoder::sendBlock(const std::uint8_t *pcm, std::size_t bytes) {
    if (bytes == 0) return true;
    if (process_.sendSample(pcm, static_cast<std::uint32_t>(bytes))) {
        bytesSent_ += bytes;
        return true;
    }
    process_.closeRequest();
    exitCode_ = process_.wait();
    removeOutput();
    fail("PELDRIN stopped reading (exit code " + std::to_string(exitCode_) + ")");
    return false;
}

bool TrackEncoder::flushBlock() {
    bool sent = sendBlock(block_.data(), block_.size());
    block_.clear();
    return sent;
}

bool TrackEncoder::write(const void *pcm, std::size_t bytes) {
    if (state_ != State::Running) return false;
    const auto *p = static_cast<const std::uint8_t *>(pcm);
    // Whole blocks go out straight from the caller's memory.
    for (; block_.empty() && bytes >= blockBytes_; p += blockBytes_, bytes -= blockBytes_)
        if (!sendBlock(p, blockBytes_)) return false;
    while (bytes > 0) {
        std::size_t n = std::min(bytes, blockBytes_ - block_.size());
        block_.insert(block_.end(), p, p + n);
        p += n;
        bytes -= n;
        if (block_.size() == blockBytes_ && !flushBlock()) return false;
    }
    return true;
}

// Ends a run whose program still waits for commands.
EncodeStatus TrackEncoder::conclude(bool finishFile) {
    bool sent = finishFile ? process_.sendFinish() : process_.sendAbort();
    int closing = sent ? process_.readReply() : -1;
    process_.closeRequest();
    exitCode_ = process_.wait();
    state_ = State::Ended;
    if (!finishFile) {
        removeOutput();  // the program deletes it; this covers one that died first
        return EncodeStatus::Aborted;
    }
    if (closing == 1 && exitCode_ == 0) return EncodeStatus::Done;
    removeOutput();
    error_ = "PELDRIN did not finish the file (closing reply " + std::to_string(closing) + ", exit code " +
             std::to_string(exitCode_) + ")";
    return EncodeStatus::EncoderFailed;
}

EncodeStatus TrackEncoder::finish() {
    if (state_ == State::Failed) return EncodeStatus::EncoderFailed;
    if (state_ != State::Running) {
        error_ = "no encoding is running";
        return EncodeStatus::EncoderFailed;
    }
    if (!flushBlock()) return EncodeStatus::EncoderFailed;
    return conclude(true);
}

void TrackEncoder::abort() {
    if (state_ != State::Running) return;
    block_.clear();
    conclude(false);
}

}  // namespace hostcommon

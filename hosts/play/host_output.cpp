/*
 * Passes the PCM a plug-in writes through a table of output functions on to an attached
 * OutputDevice, and holds the writer at a chosen byte position, the gate. The table's functions
 * reach the one object through instance(). write() goes to doWrite(), which asks passGate() how
 * much may pass and sleeps there when the gate is reached; another thread then moves or opens the
 * gate, or discards the rest. One mutex guards the counters and flags, and device writes happen
 * outside it.
 */
#include "host_output.h"

#include <algorithm>

namespace wmaplay {

namespace {
// To the nearest millisecond: the frame --stop-at 333 stops at lies at 332.99 ms.
int msOf(std::uint64_t bytes) {
    // Adding half the divisor turns cutting off into rounding: 332.99 ms becomes 333.49 and is cut
    // to 333.
    return static_cast<int>((bytes * 1000 + HostOutput::kBytesPerSecond / 2) / HostOutput::kBytesPerSecond);
}
}  // namespace

HostOutput &HostOutput::instance() {
    static HostOutput output;
    return output;
}

HostOutput::HostOutput() : module_{} {
    module_.version = 0x10;
    module_.description = const_cast<char *>("wmaplay output");
    module_.Config = [](HWND) {};
    module_.About = [](HWND) {};
    module_.Init = nothing;
    module_.Quit = nothing;
    module_.Open = open;
    module_.Close = close;
    module_.Write = write;
    module_.CanWrite = canWrite;
    module_.IsPlaying = isPlaying;
    module_.Pause = pause;
    module_.SetVolume = setVolume;
    module_.SetPan = setPan;
    module_.Flush = flush;
    module_.GetOutputTime = outputTime;
    module_.GetWrittenTime = writtenTime;
}

// Replacing a device would destroy the old one while another thread may still hold its pointer, so
// this is for one call.
void HostOutput::attach(std::unique_ptr<OutputDevice> device) {
    std::lock_guard<std::mutex> guard(lock_);
    device_ = std::move(device);
}

// The device lives from attach to the end of the process; only the pointer
// is read under the lock, so that a write waiting in the device for room
// never holds the lock the player's thread needs.
OutputDevice *HostOutput::device() {
    std::lock_guard<std::mutex> guard(lock_);
    return device_.get();
}

void HostOutput::moveGate(std::uint64_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    gate_ = bytes;
    gateChanged_.notify_all();
}

void HostOutput::openGate() { moveGate(kOpen); }

bool HostOutput::waitingAtGate() {
    std::lock_guard<std::mutex> guard(lock_);
    return atGate_;
}

// While the writer waits at the gate written_ stands still, so the played count can catch up with
// it. Without a device, being at the gate is enough.
bool HostOutput::heardUpToGate() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!atGate_ || device_ == nullptr) return atGate_;
    return device_->playedBytes() >= written_;
}

// Opening the gate wakes a waiting writer, which then sees discarding_ and gives up the rest of
// its block.
void HostOutput::discardFromNowOn() {
    std::lock_guard<std::mutex> guard(lock_);
    discarding_ = true;
    gate_ = kOpen;
    gateChanged_.notify_all();
    if (device_ != nullptr) device_->drop();
}

std::uint64_t HostOutput::bytesWritten() {
    std::lock_guard<std::mutex> guard(lock_);
    return written_;
}

std::uint64_t HostOutput::bytesPlayed() {
    OutputDevice *out = device();
    return out == nullptr ? 0 : out->playedBytes();
}

int HostOutput::playedMs() { return msOf(bytesPlayed()); }

bool HostOutput::paused() {
    std::lock_guard<std::mutex> guard(lock_);
    return paused_;
}

bool HostOutput::sinkFailed() {
    std::lock_guard<std::mutex> guard(lock_);
    return sinkFailed_;
}

bool HostOutput::finishSink() {
    OutputDevice *out = device();
    // finish() is called even after a failed write, and both must be good.
    bool ok = out == nullptr || out->finish();
    return ok && !sinkFailed();
}

std::string HostOutput::deviceDescription() {
    OutputDevice *out = device();
    return out == nullptr ? std::string() : out->description();
}

std::string HostOutput::deviceError() {
    OutputDevice *out = device();
    return out == nullptr ? std::string() : out->error();
}

int HostOutput::closeCalls() {
    std::lock_guard<std::mutex> guard(lock_);
    return closeCalls_;
}

// With 1000 bytes written, the gate at 1500 and 4096 offered, 500 may pass; the next call waits
// until the gate lies beyond 1500. A result of 0 therefore means discarding or no device.
std::size_t HostOutput::passGate(std::size_t length) {
    std::unique_lock<std::mutex> guard(lock_);
    if (written_ >= gate_) {
        atGate_ = true;
        // What the device holds is all there will be until the gate moves.
        if (device_ != nullptr) device_->playQueued();
        gateChanged_.wait(guard, [this] { return written_ < gate_; });
        atGate_ = false;
    }
    if (discarding_ || device_ == nullptr) return 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(length, gate_ - written_));
}

int HostOutput::doWrite(const char *data, std::size_t length) {
    while (length > 0) {
        const std::size_t part = passGate(length);
        if (part == 0) return 0;
        const bool ok = device()->write(data, part);
        std::lock_guard<std::mutex> guard(lock_);
        if (!ok) sinkFailed_ = true;
        // Counted even when the device failed, so the position and the gate go on working.
        written_ += part;
        data += part;
        length -= part;
    }
    return 0;
}

int HostOutput::write(char *data, int length) {
    return length <= 0 ? 0 : instance().doWrite(data, static_cast<std::size_t>(length));
}

// A fixed figure; write() itself waits when the device or the gate holds it up.
int HostOutput::canWrite() { return 1 << 20; }

int HostOutput::isPlaying() {
    OutputDevice *out = instance().device();
    return out != nullptr && out->playing() ? 1 : 0;
}

int HostOutput::pause(int pause) {
    HostOutput &self = instance();
    bool was = false;
    {
        std::lock_guard<std::mutex> guard(self.lock_);
        was = self.paused_;
        self.paused_ = pause != 0;
    }
    if (OutputDevice *out = self.device()) out->pause(pause != 0);
    return was ? 1 : 0;
}

void HostOutput::close() {
    HostOutput &self = instance();
    {
        std::lock_guard<std::mutex> guard(self.lock_);
        ++self.closeCalls_;
    }
    if (OutputDevice *out = self.device()) out->close();
}

void HostOutput::setVolume(int volume) {
    if (OutputDevice *out = instance().device()) out->setVolume(volume);
}

void HostOutput::setPan(int pan) {
    if (OutputDevice *out = instance().device()) out->setPan(pan);
}

// A player asks for this when seeking, which the plug-in never does.
void HostOutput::flush(int) {}

int HostOutput::outputTime() { return instance().playedMs(); }
int HostOutput::writtenTime() { return msOf(instance().bytesWritten()); }

// Takes any format and returns 0; the device is set by attach() instead.
int HostOutput::open(int, int, int, int, int) { return 0; }
void HostOutput::nothing() {}

}  // namespace wmaplay

#include "host_output.h"

namespace wmaplay {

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
    module_.SetVolume = ignoreInt;
    module_.SetPan = ignoreInt;
    module_.Flush = ignoreInt;
    module_.GetOutputTime = zero;
    module_.GetWrittenTime = zero;
}

void HostOutput::attach(std::unique_ptr<PcmSink> sink) {
    std::lock_guard<std::mutex> guard(lock_);
    sink_ = std::move(sink);
}

void HostOutput::moveGate(std::uint64_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    gate_ = bytes;
    gateChanged_.notify_all();
}

bool HostOutput::waitingAtGate() {
    std::lock_guard<std::mutex> guard(lock_);
    return atGate_;
}

void HostOutput::discardFromNowOn() {
    std::lock_guard<std::mutex> guard(lock_);
    discarding_ = true;
    gate_ = 0;
    gateChanged_.notify_all();
}

std::uint64_t HostOutput::bytesWritten() {
    std::lock_guard<std::mutex> guard(lock_);
    return written_;
}

bool HostOutput::paused() {
    std::lock_guard<std::mutex> guard(lock_);
    return paused_;
}

bool HostOutput::sinkFailed() {
    std::lock_guard<std::mutex> guard(lock_);
    return sinkFailed_;
}

bool HostOutput::finishSink() {
    std::lock_guard<std::mutex> guard(lock_);
    flushHeld();
    bool ok = sink_ == nullptr || sink_->finish();
    sink_.reset();
    return ok && !sinkFailed_;
}

int HostOutput::closeCalls() {
    std::lock_guard<std::mutex> guard(lock_);
    return closeCalls_;
}

int HostOutput::doWrite(const char *data, int length) {
    std::unique_lock<std::mutex> guard(lock_);
    if (gate_ != 0 && written_ >= gate_) {
        atGate_ = true;
        gateChanged_.wait(guard, [this] { return gate_ == 0 || written_ < gate_; });
        atGate_ = false;
    }
    if (discarding_ || length <= 0 || sink_ == nullptr) return 0;
    if (paused_) {
        held_.insert(held_.end(), data, data + length);
    } else {
        if (!sink_->write(data, static_cast<std::size_t>(length))) sinkFailed_ = true;
    }
    written_ += static_cast<std::uint64_t>(length);
    return 0;
}

void HostOutput::flushHeld() {
    if (sink_ != nullptr && !held_.empty() && !discarding_ && !sink_->write(held_.data(), held_.size())) {
        sinkFailed_ = true;
    }
    held_.clear();
}

int HostOutput::write(char *data, int length) { return instance().doWrite(data, length); }

int HostOutput::canWrite() { return 1 << 20; }

int HostOutput::isPlaying() {
    HostOutput &self = instance();
    std::lock_guard<std::mutex> guard(self.lock_);
    return self.held_.empty() ? 0 : 1;
}

int HostOutput::pause(int pause) {
    HostOutput &self = instance();
    std::lock_guard<std::mutex> guard(self.lock_);
    bool was = self.paused_;
    self.paused_ = pause != 0;
    if (!self.paused_) self.flushHeld();
    return was ? 1 : 0;
}

void HostOutput::close() {
    HostOutput &self = instance();
    std::lock_guard<std::mutex> guard(self.lock_);
    ++self.closeCalls_;
    self.flushHeld();
}

void HostOutput::ignoreInt(int) {}
int HostOutput::open(int, int, int, int, int) { return 0; }
void HostOutput::nothing() {}
int HostOutput::zero() { return 0; }

}  // namespace wmaplay

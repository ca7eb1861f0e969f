#include "pulse_output.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>

namespace wmaplay {
namespace {

using Clock = std::chrono::steady_clock;

const pa_sample_spec kSpec = {PA_SAMPLE_S16LE, 44100, 2};
// The stream's buffer: what is heard lags what was written by about this
// much, and a pause or stop shows within it.
constexpr pa_usec_t kBufferUs = 300 * 1000;
// How long an answer from the server may take before it counts as gone.
constexpr std::chrono::milliseconds kAnswerTimeout{8000};
// How long a full stream may go without room before it is told to play.
constexpr std::chrono::milliseconds kRoomWait{100};
// How long a running (not paused) stream may take nothing before it counts
// as stuck.
constexpr std::chrono::milliseconds kStallTimeout{15000};

class Locked {
public:
    explicit Locked(pa_threaded_mainloop *loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~Locked() { pa_threaded_mainloop_unlock(loop_); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    pa_threaded_mainloop *loop_;
};

class PulseOutput : public OutputDevice {
public:
    ~PulseOutput() override { finish(); }

    bool connect(const std::string &sink, std::string &error);

    bool write(const char *data, std::size_t length) override;
    void pause(bool paused) override;
    bool playing() override;
    std::uint64_t playedBytes() override;
    void playQueued() override;
    void drop() override;
    void close() override { drop(); }
    void setVolume(int volume) override;
    void setPan(int pan) override;
    bool finish() override;
    std::string description() override;
    std::string error() override;

private:
    struct Timer {
        pa_threaded_mainloop *loop;
        bool fired = false;
    };

    static void wake(void *self) { pa_threaded_mainloop_signal(static_cast<PulseOutput *>(self)->loop_, 0); }
    static void onContextState(pa_context *, void *self) { wake(self); }
    static void onStreamState(pa_stream *, void *self) { wake(self); }
    static void onWritable(pa_stream *, std::size_t, void *self) { wake(self); }
    static void onOperationState(pa_operation *, void *self) { wake(self); }
    static void onTimer(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *timer);
    static void onDrained(pa_stream *, int success, void *self);

    // With the loop locked: waits until done() or the time runs out.
    bool waitFor(const std::function<bool()> &done, Clock::duration limit);
    // With the loop locked: waits for the server's answer; false when it
    // failed or did not come in time.
    bool complete(pa_operation *operation);
    bool streamUsable();
    // With the loop locked: waits until the stream has room (or is dropped
    // or failed); fails the output when a running stream takes nothing for
    // too long.
    void waitForRoom(const std::function<std::size_t()> &room);
    // With the loop locked: has the server play out what it holds, however
    // little (a stream otherwise waits for a full buffer before it starts
    // to play), and tell when it has been heard. False when it cannot.
    bool drainQueued();
    std::uint64_t heardBytes();
    void fail(const std::string &why);
    void applyVolume();

    pa_threaded_mainloop *loop_ = nullptr;
    pa_context *context_ = nullptr;
    pa_stream *stream_ = nullptr;
    std::string sinkName_;
    std::string error_;
    std::uint64_t written_ = 0;
    std::uint64_t drainTarget_ = 0;
    std::uint64_t drainedUpTo_ = 0;
    std::uint64_t heardWhenDropped_ = 0;
    std::uint64_t mostQueued_ = 0;
    std::uint64_t lastHeard_ = 0;
    std::uint64_t heardAtLeast_ = 0;
    Clock::time_point lastProgress_{};
    bool drainPending_ = false;
    bool corked_ = false;
    bool dropped_ = false;
    bool failed_ = false;
    int volume_ = 255;
    int pan_ = 0;
};

void PulseOutput::onTimer(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *timer) {
    auto *t = static_cast<Timer *>(timer);
    t->fired = true;
    pa_threaded_mainloop_signal(t->loop, 0);
}

void PulseOutput::onDrained(pa_stream *, int success, void *self) {
    auto *me = static_cast<PulseOutput *>(self);
    me->drainPending_ = false;
    if (success) me->drainedUpTo_ = me->drainTarget_;
    wake(self);
}

bool PulseOutput::waitFor(const std::function<bool()> &done, Clock::duration limit) {
    if (done()) return true;
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(loop_);
    Timer timer{loop_};
    struct timeval at;
    pa_gettimeofday(&at);
    pa_timeval_add(&at, static_cast<pa_usec_t>(std::chrono::duration_cast<std::chrono::microseconds>(limit).count()));
    pa_time_event *event = api->time_new(api, &at, onTimer, &timer);
    while (!done() && !timer.fired) pa_threaded_mainloop_wait(loop_);
    api->time_free(event);
    return done();
}

bool PulseOutput::complete(pa_operation *operation) {
    if (operation == nullptr) return false;
    pa_operation_set_state_callback(operation, onOperationState, this);
    bool answered =
        waitFor([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, kAnswerTimeout);
    if (!answered) pa_operation_cancel(operation);
    bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
}

bool PulseOutput::connect(const std::string &sink, std::string &error) {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) {
        error = "cannot start the sound server's client";
        return false;
    }
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "wmaplay");
    if (context_ == nullptr || pa_threaded_mainloop_start(loop_) < 0) {
        error = "cannot start the sound server's client";
        return false;
    }
    Locked locked(loop_);
    pa_context_set_state_callback(context_, onContextState, this);
    // No autospawn: a missing server is reported, not started behind the
    // user's back.
    bool reached = pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
                   waitFor(
                       [this] {
                           return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) ||
                                  pa_context_get_state(context_) == PA_CONTEXT_READY;
                       },
                       kAnswerTimeout);
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
        error = "cannot reach the sound server: ";
        error += reached || pa_context_errno(context_) != 0 ? pa_strerror(pa_context_errno(context_))
                                                            : "no answer within 8 s";
        return false;
    }
    stream_ = pa_stream_new(context_, "wmaplay", &kSpec, nullptr);
    if (stream_ == nullptr) {
        error = std::string("cannot open a stream on the sound server: ") + pa_strerror(pa_context_errno(context_));
        return false;
    }
    pa_stream_set_state_callback(stream_, onStreamState, this);
    pa_stream_set_write_callback(stream_, onWritable, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kBufferUs, &kSpec));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_ADJUST_LATENCY);
    bool opened = pa_stream_connect_playback(stream_, sink.empty() ? nullptr : sink.c_str(), &attr, flags, nullptr,
                                             nullptr) >= 0 &&
                  waitFor(
                      [this] {
                          return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)) ||
                                 pa_stream_get_state(stream_) == PA_STREAM_READY;
                      },
                      kAnswerTimeout);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
        error = sink.empty() ? "no sound device on the sound server: " : "no sound device \"" + sink + "\": ";
        error += opened || pa_context_errno(context_) != 0 ? pa_strerror(pa_context_errno(context_))
                                                           : "no answer within 8 s";
        return false;
    }
    const char *name = pa_stream_get_device_name(stream_);
    sinkName_ = name != nullptr ? name : sink;
    lastProgress_ = Clock::now();
    return true;
}

bool PulseOutput::streamUsable() {
    return stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY &&
           pa_context_get_state(context_) == PA_CONTEXT_READY;
}

void PulseOutput::fail(const std::string &why) {
    if (!failed_) error_ = why;
    failed_ = true;
    pa_threaded_mainloop_signal(loop_, 0);
}

bool PulseOutput::write(const char *data, std::size_t length) {
    if (loop_ == nullptr) return false;
    Locked locked(loop_);
    auto room = [this]() -> std::size_t {
        std::size_t n = pa_stream_writable_size(stream_);
        return n == static_cast<std::size_t>(-1) ? 0 : n;
    };
    while (length > 0 && !dropped_ && !failed_) {
        if (!streamUsable()) {
            fail(std::string("the sound server ended the stream: ") + pa_strerror(pa_context_errno(context_)));
            break;
        }
        std::size_t n = std::min(room(), length);
        if (n == 0) {
            waitForRoom(room);
            continue;
        }
        if (pa_stream_write(stream_, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            fail(std::string("the sound server refused audio: ") + pa_strerror(pa_context_errno(context_)));
            break;
        }
        written_ += n;
        data += n;
        length -= n;
    }
    return !failed_;
}

// A full stream has room again within a fraction of its buffer's length. A
// stream the server holds back for a full buffer after an underrun can sit
// still with the buffer that full (seen on sinks that rewind), so after a
// while without room playback is started from what is there.
void PulseOutput::waitForRoom(const std::function<std::size_t()> &room) {
    auto since = Clock::now();
    auto movedOn = [&] { return dropped_ || failed_ || !streamUsable() || room() > 0; };
    while (!waitFor(movedOn, kRoomWait)) {
        if (corked_) {  // paused: full for as long as the listener likes
            since = Clock::now();
            continue;
        }
        if (Clock::now() - since > kStallTimeout) {
            fail("the sound server took no audio for 15 s");
            return;
        }
        complete(pa_stream_trigger(stream_, nullptr, nullptr));
    }
}

void PulseOutput::pause(bool paused) {
    if (loop_ == nullptr) return;
    Locked locked(loop_);
    corked_ = paused;
    lastProgress_ = Clock::now();
    if (streamUsable() && !complete(pa_stream_cork(stream_, paused ? 1 : 0, nullptr, nullptr))) {
        fail("the sound server did not pause or resume the stream");
    }
}

bool PulseOutput::drainQueued() {
    if (drainPending_ || written_ <= drainedUpTo_) return true;
    pa_operation *drain = pa_stream_drain(stream_, onDrained, this);
    if (drain == nullptr) {
        fail(std::string("the sound server cannot play out the stream: ") + pa_strerror(pa_context_errno(context_)));
        return false;
    }
    pa_operation_unref(drain);
    drainPending_ = true;
    drainTarget_ = written_;
    return true;
}

// The plug-in asks this only once it has written everything, so what is
// queued is played out; the answer is "playing" until it has been heard.
bool PulseOutput::playing() {
    if (loop_ == nullptr) return false;
    Locked locked(loop_);
    if (dropped_ || failed_ || !streamUsable() || written_ <= drainedUpTo_) return false;
    if (!drainQueued()) return false;
    // A server that stops playing would otherwise hold the plug-in here.
    const std::uint64_t heard = heardBytes();
    if (heard != lastHeard_ || corked_) {
        lastHeard_ = heard;
        lastProgress_ = Clock::now();
    } else if (Clock::now() - lastProgress_ > kStallTimeout) {
        fail("the sound server played nothing for 15 s");
        return false;
    }
    return true;
}

// Never less than before: after a drain everything written has been heard,
// while the stream's clock, which allows for the sink's latency, may still
// lag behind it.
std::uint64_t PulseOutput::heardBytes() {
    if (dropped_) return heardWhenDropped_;
    if (written_ <= drainedUpTo_) return heardAtLeast_ = written_;
    pa_usec_t time = 0;
    if (streamUsable() && pa_stream_get_time(stream_, &time) == 0) {
        const std::uint64_t bytes = std::min<std::uint64_t>(pa_usec_to_bytes(time, &kSpec), written_);
        heardAtLeast_ = std::max(heardAtLeast_, bytes);
    }
    mostQueued_ = std::max(mostQueued_, written_ - heardAtLeast_);
    return heardAtLeast_;
}

std::uint64_t PulseOutput::playedBytes() {
    if (loop_ == nullptr) return heardWhenDropped_;
    Locked locked(loop_);
    return heardBytes();
}

void PulseOutput::playQueued() {
    if (loop_ == nullptr) return;
    Locked locked(loop_);
    if (!dropped_ && streamUsable()) drainQueued();
}

void PulseOutput::drop() {
    if (loop_ == nullptr) return;
    Locked locked(loop_);
    if (dropped_) return;
    heardWhenDropped_ = heardBytes();
    dropped_ = true;
    if (streamUsable()) complete(pa_stream_flush(stream_, nullptr, nullptr));
    pa_threaded_mainloop_signal(loop_, 0);
}

void PulseOutput::setVolume(int volume) {
    if (volume < 0 || volume > 255) return;
    volume_ = volume;
    applyVolume();
}

void PulseOutput::setPan(int pan) {
    if (pan < -128 || pan > 128) return;
    pan_ = pan;
    applyVolume();
}

// Volume scales both channels; pan lowers the far channel, linearly, to
// nothing at the end of its range.
void PulseOutput::applyVolume() {
    if (loop_ == nullptr) return;
    Locked locked(loop_);
    if (!streamUsable()) return;
    const double level = volume_ / 255.0;
    pa_cvolume volume;
    pa_cvolume_init(&volume);
    volume.channels = 2;
    volume.values[0] = pa_sw_volume_from_linear(level * (pan_ > 0 ? (128 - pan_) / 128.0 : 1.0));
    volume.values[1] = pa_sw_volume_from_linear(level * (pan_ < 0 ? (128 + pan_) / 128.0 : 1.0));
    if (!complete(
            pa_context_set_sink_input_volume(context_, pa_stream_get_index(stream_), &volume, nullptr, nullptr))) {
        fail("the sound server did not take the volume");
    }
}

bool PulseOutput::finish() {
    if (loop_ == nullptr) return !failed_;
    {
        Locked locked(loop_);
        if (stream_ != nullptr) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_ != nullptr) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    return !failed_;
}

std::string PulseOutput::description() {
    if (loop_ == nullptr) return "played on " + sinkName_;
    Locked locked(loop_);
    return "played on " + sinkName_ + ", up to " + std::to_string(mostQueued_ * 1000 / (44100 * 4)) + " ms queued";
}

std::string PulseOutput::error() { return error_; }

}  // namespace

std::unique_ptr<OutputDevice> openPulseOutput(const std::string &sink, std::string &error) {
    auto output = std::make_unique<PulseOutput>();
    if (!output->connect(sink, error)) return nullptr;
    return output;
}

}  // namespace wmaplay

// The player's output module: an Out_Module whose blocks go to an output
// device (a file, or a sound device; see output_device.h).
//
// A gate can hold the writing thread at an exact number of bytes, so that
// the player can pause or stop at an exact position however fast the
// decoder runs: a block that crosses the gate is written up to it, and the
// rest waits until the gate moves.
#ifndef HOSTS_PLAY_HOST_OUTPUT_H
#define HOSTS_PLAY_HOST_OUTPUT_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "mustral/winamp_in.h"
#include "output_device.h"
#include "pcm_sink.h"

namespace wmaplay {

class HostOutput {
public:
    static constexpr std::uint64_t kBytesPerSecond = 176400;
    static constexpr std::uint64_t kBytesPerFrame = 4;

    // The one output of the process; its Out_Module callbacks reach it.
    static HostOutput &instance();
    Out_Module *module() { return &module_; }

    void attach(std::unique_ptr<OutputDevice> device);
    void attach(std::unique_ptr<PcmSink> sink) { attach(fileOutput(std::move(sink))); }
    // Holds the writing thread once this many bytes have been written (0:
    // before the first). Moving it releases a thread held at the old place.
    void moveGate(std::uint64_t bytes);
    void openGate();
    bool waitingAtGate();
    // The writer waits at the gate and everything before it has been heard.
    bool heardUpToGate();
    // From now on blocks are dropped (the player is stopping), and so is
    // what the device still queues.
    void discardFromNowOn();

    std::uint64_t bytesWritten();
    // What the listener has heard so far, in bytes and in milliseconds.
    std::uint64_t bytesPlayed();
    int playedMs();
    bool paused();
    int closeCalls();
    bool sinkFailed();
    // Completes the device; false on any failure.
    bool finishSink();
    std::string deviceDescription();
    std::string deviceError();

private:
    HostOutput();
    static int write(char *data, int length);
    static int canWrite();
    static int isPlaying();
    static int pause(int pause);
    static void close();
    static void setVolume(int volume);
    static void setPan(int pan);
    static void flush(int);
    static int outputTime();
    static int writtenTime();
    static int open(int, int, int, int, int);
    static void nothing();

    int doWrite(const char *data, std::size_t length);
    // How much of a block may go out before the gate; 0 after waiting
    // there when the block is to be dropped.
    std::size_t passGate(std::size_t length);
    OutputDevice *device();

    Out_Module module_;
    std::mutex lock_;
    std::condition_variable gateChanged_;
    std::unique_ptr<OutputDevice> device_;
    std::uint64_t written_ = 0;
    static constexpr std::uint64_t kOpen = UINT64_MAX;
    std::uint64_t gate_ = kOpen;
    bool atGate_ = false;
    bool paused_ = false;
    bool discarding_ = false;
    bool sinkFailed_ = false;
    int closeCalls_ = 0;
};

}  // namespace wmaplay

#endif

// The player's output module: an Out_Module whose blocks go to a PCM sink
// (a WAV file or raw PCM on standard output).
//
// Pausing holds the blocks written meanwhile and reports "playing" until
// they are out, as a sound card's buffer would. A gate can hold the writing
// thread once a given amount has been written, so that the player can pause
// or stop at an exact position however fast the decoder runs.
#ifndef HOSTS_PLAY_HOST_OUTPUT_H
#define HOSTS_PLAY_HOST_OUTPUT_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "mustral/winamp_in.h"
#include "pcm_sink.h"

namespace wmaplay {

class HostOutput {
public:
    static constexpr std::uint64_t kBytesPerSecond = 176400;

    // The one output of the process; its Out_Module callbacks reach it.
    static HostOutput &instance();
    Out_Module *module() { return &module_; }

    void attach(std::unique_ptr<PcmSink> sink);
    // Holds the writing thread once this many bytes have been written; 0
    // opens the gate. Moving it releases a thread held at the old place.
    void moveGate(std::uint64_t bytes);
    bool waitingAtGate();
    // From now on blocks are dropped (the player is stopping).
    void discardFromNowOn();

    std::uint64_t bytesWritten();
    bool paused();
    int closeCalls();
    bool sinkFailed();
    // Writes what is still held and completes the sink; false on any failure.
    bool finishSink();

private:
    HostOutput();
    static int write(char *data, int length);
    static int canWrite();
    static int isPlaying();
    static int pause(int pause);
    static void close();
    static void ignoreInt(int);
    static int open(int, int, int, int, int);
    static void nothing();
    static int zero();

    int doWrite(const char *data, int length);
    void flushHeld();

    Out_Module module_;
    std::mutex lock_;
    std::condition_variable gateChanged_;
    std::unique_ptr<PcmSink> sink_;
    std::vector<char> held_;
    std::uint64_t written_ = 0;
    std::uint64_t gate_ = 0;
    bool atGate_ = false;
    bool paused_ = false;
    bool discarding_ = false;
    bool sinkFailed_ = false;
    int closeCalls_ = 0;
};

}  // namespace wmaplay

#endif

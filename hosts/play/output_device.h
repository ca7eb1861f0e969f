// Where the player's output module sends its PCM (44100 Hz, 16-bit,
// stereo): a file, or a sound device that plays it as it comes.
//
// The output module calls these from two threads at once: the plug-in's
// decode thread writes while the player's thread pauses, asks how far
// playback got or drops what is queued. Every implementation locks for
// itself.
#ifndef HOSTS_PLAY_OUTPUT_DEVICE_H
#define HOSTS_PLAY_OUTPUT_DEVICE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace wmaplay {

class OutputDevice {
public:
    virtual ~OutputDevice() = default;

    // Takes the whole block, waiting while the device has no room (a
    // paused device takes blocks until it is full). False when the device
    // failed; a message is then in error().
    virtual bool write(const char *data, std::size_t length) = 0;
    // Pauses or resumes what is heard, at once.
    virtual void pause(bool paused) = 0;
    // True while written audio is still to be played (or stored).
    virtual bool playing() = 0;
    // Bytes the listener has heard: everything written, less what the
    // device still holds.
    virtual std::uint64_t playedBytes() = 0;
    // The device holds less than a full buffer and nothing more is coming
    // for now: play what it holds rather than wait for more.
    virtual void playQueued() {}
    // Forgets what is queued and from now on takes blocks without playing
    // them; a write waiting for room returns.
    virtual void drop() = 0;
    // The plug-in closed the output. A file stores what it held; a device
    // stops where it is.
    virtual void close() = 0;
    // Winamp's scales: volume 0..255, pan -128 (left only) .. 128 (right
    // only). Values outside leave the setting as it is.
    virtual void setVolume(int volume) { (void)volume; }
    virtual void setPan(int pan) { (void)pan; }
    // Completes the output; false when anything failed on the way.
    virtual bool finish() = 0;
    // Where the audio went, for the closing line (empty for a file).
    virtual std::string description() { return {}; }
    virtual std::string error() { return {}; }
};

}  // namespace wmaplay

#endif

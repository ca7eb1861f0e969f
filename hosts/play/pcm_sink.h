// Where the player's PCM (44100 Hz, 16-bit, stereo) ends up when it goes to
// a file: a WAV file or raw PCM on standard output.
#ifndef HOSTS_PLAY_PCM_SINK_H
#define HOSTS_PLAY_PCM_SINK_H

#include <memory>
#include <string>

#include "output_device.h"

namespace wmaplay {

class PcmSink {
public:
    virtual ~PcmSink() = default;
    // False when the bytes could not all be stored.
    virtual bool write(const char *data, std::size_t length) = 0;
    // Completes the output; false on failure.
    virtual bool finish() = 0;
};

// "-" is raw little-endian PCM on standard output; anything else a WAV file.
// Null with a message in error when it cannot be opened.
std::unique_ptr<PcmSink> openPcmSink(const std::string &path, std::string &error);

// A sink as the output module's device. Pausing holds the blocks written
// meanwhile and reports "playing" until they are out, as a sound card's
// buffer would; nothing is ever waited for.
std::unique_ptr<OutputDevice> fileOutput(std::unique_ptr<PcmSink> sink);

}  // namespace wmaplay

#endif

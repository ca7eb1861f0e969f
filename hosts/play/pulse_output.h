// The output device on the system's sound server, through PulseAudio's
// client library (which PipeWire's server also answers): one playback
// stream of 44100 Hz 16-bit stereo on a sink, the default one or a named
// one.
//
// The library's threaded main loop runs the connection on a thread of its
// own; every call here takes its lock and waits on it with a time limit, so
// that a server that is gone or stops answering ends in an error rather
// than a hang.
#ifndef HOSTS_PLAY_PULSE_OUTPUT_H
#define HOSTS_PLAY_PULSE_OUTPUT_H

#include <memory>
#include <string>

#include "output_device.h"

namespace wmaplay {

// Connects and opens the stream; sink empty means the server's default.
// Null with a message in error when there is no server or no such sink.
std::unique_ptr<OutputDevice> openPulseOutput(const std::string &sink, std::string &error);

}  // namespace wmaplay

#endif

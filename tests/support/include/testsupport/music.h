// Something like music for encoder tests and benchmarks: chords of decaying
// harmonic notes, a bass line and a little noise, so that a codec has real
// work to do. Interleaved 16-bit stereo at 44.1 kHz, the same for every run.
#ifndef TESTSUPPORT_MUSIC_H
#define TESTSUPPORT_MUSIC_H

#include <vector>

namespace testsupport {

std::vector<short> makeMusic(double seconds);

}  // namespace testsupport

#endif

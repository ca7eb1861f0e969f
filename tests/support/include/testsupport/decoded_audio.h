// A media file decoded the way other software reads it, with FFmpeg: the
// first audio stream's facts and all of its samples.
#ifndef TESTSUPPORT_DECODED_AUDIO_H
#define TESTSUPPORT_DECODED_AUDIO_H

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct DecodedAudio {
    bool opened = false;   // the container was read and its streams found
    bool decoded = false;  // a decoder for the audio ran to the end of the file
    int audioStreams = 0;
    std::string codec;  // FFmpeg's codec name, e.g. "wmav2"
    int sampleRate = 0;
    int channels = 0;
    int formatTag = 0;
    int blockAlign = 0;
    std::int64_t streamBitrate = 0;
    double durationSeconds = 0;               // as the demuxer reports it
    std::vector<std::vector<float>> samples;  // per channel, everything decoded

    std::int64_t frames() const { return samples.empty() ? 0 : static_cast<std::int64_t>(samples[0].size()); }
};

// The best audio stream of the file, decoded to float. Nothing throws: a
// file that cannot be read comes back with opened or decoded false.
DecodedAudio decodeAudioFile(const std::string &path);

// The decoded audio as interleaved 16-bit stereo (a mono stream on both
// sides), for the comparisons of hostcommon/pcm_compare.h.
std::vector<std::int16_t> interleavedStereo16(const DecodedAudio &audio);

}  // namespace testsupport

#endif

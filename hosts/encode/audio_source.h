// An audio file read as 44.1 kHz 16-bit stereo PCM, whatever its own
// format: WAV, FLAC, AIFF and the other formats libsndfile reads.
#ifndef HOSTS_ENCODE_AUDIO_SOURCE_H
#define HOSTS_ENCODE_AUDIO_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace encodehost {

class AudioSource {
public:
    // Null with a reason when the file cannot be read.
    static std::unique_ptr<AudioSource> open(const std::string &path, std::string &error);
    virtual ~AudioSource() = default;

    // Fills up to maxBytes (a multiple of 4) with interleaved little-endian
    // 16-bit stereo frames at 44.1 kHz. Returns the bytes filled: 0 at the
    // end, -1 on a read error.
    virtual long read(std::uint8_t *pcm, std::size_t maxBytes) = 0;

    // The file's own format, and its length in output bytes (an estimate
    // when it has to be resampled).
    int sourceRate() const { return sourceRate_; }
    int sourceChannels() const { return sourceChannels_; }
    std::uint64_t expectedBytes() const { return expectedBytes_; }
    bool converted() const { return converted_; }

protected:
    int sourceRate_ = 0;
    int sourceChannels_ = 0;
    std::uint64_t expectedBytes_ = 0;
    bool converted_ = false;
};

}  // namespace encodehost

#endif

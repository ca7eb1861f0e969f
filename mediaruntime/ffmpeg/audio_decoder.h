// The audio of one ASF file, decoded by FFmpeg into interleaved PCM.
#ifndef MEDIARUNTIME_FFMPEG_AUDIO_DECODER_H
#define MEDIARUNTIME_FFMPEG_AUDIO_DECODER_H

#include "sample_buffer.h"

#include <memory>
#include <string>
#include <vector>

namespace mediaruntime {

// One output of a file: an audio or video stream (attached pictures are
// tags, not streams).
struct StreamOutput {
    bool audio = false;
    WORD streamNumber = 0;  // the ASF stream number
    WORD formatTag = 0;     // wave format tag or the first four bytes of a video fourcc
};

// The PCM an audio output delivers: the file's own rate and channel count.
struct PcmFormat {
    DWORD rate = 0;
    WORD channels = 0;
    WORD bits = 16;  // 8, 16 or 24: the width the file was made from
    WORD frameBytes() const { return static_cast<WORD>(channels * (bits / 8)); }
};

struct DecodedSample {
    SampleBuffer *buffer = nullptr;  // one reference for the receiver
    QWORD time = 0;                  // 100 ns, of the sample's first frame
    QWORD duration = 0;              // 100 ns
};

class AudioDecoder {
public:
    AudioDecoder();
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder &) = delete;
    AudioDecoder &operator=(const AudioDecoder &) = delete;

    // Opens an ASF file (UTF-8 path) and its first audio stream's decoder.
    // playDuration (100 ns, 0 = unknown) bounds the PCM delivered: decoders
    // pad the last block, the file says where the audio really ends.
    HRESULT open(const std::string &path, QWORD playDuration);

    const std::vector<StreamOutput> &outputs() const;
    // Index of the decoded audio output in outputs(); -1 when none.
    int audioOutput() const;
    const PcmFormat &format() const;

    // The next block of PCM in order; NS_E_NO_MORE_SAMPLES at the end.
    HRESULT next(DecodedSample *sample);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace mediaruntime

#endif

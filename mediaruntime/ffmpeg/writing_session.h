// One file being written: PCM in, converted by libswresample to the
// stream's rate and channels, encoded in parallel, muxed in order.
#ifndef MEDIARUNTIME_FFMPEG_WRITING_SESSION_H
#define MEDIARUNTIME_FFMPEG_WRITING_SESSION_H

#include "asf/asf_output.h"
#include "attribute_store.h"
#include "parallel_encoder.h"

#include <string>
#include <vector>

struct SwrContext;

namespace mediaruntime {

class WritingSession {
public:
    WritingSession() = default;
    ~WritingSession();
    WritingSession(const WritingSession &) = delete;
    WritingSession &operator=(const WritingSession &) = delete;

    // input is a WAVEFORMATEX the writer accepted. Creates the file.
    HRESULT begin(const CodecFormat &stream, const WAVEFORMATEX &input, const std::string &path);
    // Any number of bytes; a frame cut short waits for the next call.
    HRESULT write(const BYTE *bytes, size_t count);
    HRESULT flush() { return encoder_.drain(); }
    // Encodes what is left and completes the file; a trailing partial
    // input frame is dropped.
    HRESULT end(const AttributeStore &attributes);

private:
    HRESULT convert(const BYTE *frames, size_t frameCount);
    HRESULT writePacket(const BYTE *packet, size_t size);
    HRESULT writeObject();

    CodecFormat stream_;
    WAVEFORMATEX input_{};
    SwrContext *converter_ = nullptr;
    std::vector<float> converted_;  // stream channels, chunk capacity each
    size_t convertedCapacity_ = 0;
    std::vector<BYTE *> outPlanes_;          // into converted_, for the converter
    std::vector<const float *> readPlanes_;  // the same, for the encoder
    std::vector<BYTE> partialFrame_;
    unsigned long long inputFrames_ = 0;
    long long framesWritten_ = 0;  // codec frames handed to the muxer
    std::vector<BYTE> object_;     // codec frames waiting for their object
    int objectFrames_ = 0;
    int framesPerObject_ = 1;
    ParallelEncoder encoder_;
    AsfOutput output_;
};

// Whether the writer can take this PCM as input.
bool isAcceptedInput(const WAVEFORMATEX &format);

}  // namespace mediaruntime

#endif

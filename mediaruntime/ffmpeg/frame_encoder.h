// One libavcodec encoder for a catalogue format, fed one frame of planar
// float samples at a time.
#ifndef MEDIARUNTIME_FFMPEG_FRAME_ENCODER_H
#define MEDIARUNTIME_FFMPEG_FRAME_ENCODER_H

#include "codec_catalogue.h"

#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace mediaruntime {

class FrameEncoder {
public:
    FrameEncoder() = default;
    ~FrameEncoder();
    FrameEncoder(const FrameEncoder &) = delete;
    FrameEncoder &operator=(const FrameEncoder &) = delete;

    HRESULT open(const CodecFormat &format);
    // The codec parameters for a muxer stream (AVCodecParameters).
    const AVCodecContext *context() const { return context_; }

    // Encodes format.frameSamples samples of each channel, channel c read
    // from planes[c] + offset, and appends the packet (blockAlign bytes:
    // this encoder makes one packet per frame and holds none back).
    HRESULT encode(const float *const *planes, size_t offset, std::vector<BYTE> &packets);

private:
    AVCodecContext *context_ = nullptr;
    AVFrame *frame_ = nullptr;
    AVPacket *packet_ = nullptr;
    int channels_ = 0;
    int frameSamples_ = 0;
};

}  // namespace mediaruntime

#endif

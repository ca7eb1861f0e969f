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
    //
    // At low bitrates the encoder refuses a frame of loud noise that it
    // cannot fit into its block. Rather than lose the frame (and with it
    // the file) the frame is encoded again at half the level, and again,
    // down to silence; the encoder is first given the previous frame once
    // more at the same level, so the overlap it carries matches.
    HRESULT encode(const float *const *planes, size_t offset, std::vector<BYTE> &packets);
    // Feeds a frame only for the overlap the next frame needs; its packet is
    // dropped.
    HRESULT prime(const float *const *planes, size_t offset);

private:
    enum class Outcome { Packet, Refused, Failed };
    Outcome encodeScaled(const float *const *planes, size_t offset, float scale, std::vector<BYTE> *packets);

    AVCodecContext *context_ = nullptr;
    AVFrame *frame_ = nullptr;
    AVPacket *packet_ = nullptr;
    int channels_ = 0;
    int frameSamples_ = 0;
    // The last frame given to the encoder and the one before it, as given
    // (scaled), channel after channel.
    std::vector<float> lastInput_;
    std::vector<float> priorInput_;
};

}  // namespace mediaruntime

#endif

#include "frame_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <cstring>

namespace mediaruntime {

FrameEncoder::~FrameEncoder() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
}

HRESULT FrameEncoder::open(const CodecFormat &format) {
    const char *name = encoderNameOf(format.formatTag);
    const AVCodec *encoder = name != nullptr ? avcodec_find_encoder_by_name(name) : nullptr;
    if (encoder == nullptr) return NS_E_AUDIO_CODEC_NOT_INSTALLED;
    context_ = avcodec_alloc_context3(encoder);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (context_ == nullptr || frame_ == nullptr || packet_ == nullptr) return E_OUTOFMEMORY;
    context_->sample_rate = static_cast<int>(format.sampleRate);
    av_channel_layout_default(&context_->ch_layout, format.channels);
    context_->bit_rate = format.bitrate;
    context_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context_->time_base = AVRational{1, static_cast<int>(format.sampleRate)};
    if (avcodec_open2(context_, encoder, nullptr) < 0) return NS_E_AUDIO_CODEC_NOT_INSTALLED;
    if (context_->frame_size != format.frameSamples || context_->block_align != format.blockAlign) return E_FAIL;

    channels_ = format.channels;
    frameSamples_ = format.frameSamples;
    frame_->format = AV_SAMPLE_FMT_FLTP;
    frame_->nb_samples = frameSamples_;
    frame_->sample_rate = context_->sample_rate;
    if (av_channel_layout_copy(&frame_->ch_layout, &context_->ch_layout) < 0 || av_frame_get_buffer(frame_, 0) < 0)
        return E_OUTOFMEMORY;
    return S_OK;
}

HRESULT FrameEncoder::encode(const float *const *planes, size_t offset, std::vector<BYTE> &packets) {
    if (av_frame_make_writable(frame_) < 0) return E_OUTOFMEMORY;
    for (int c = 0; c < channels_; ++c)
        std::memcpy(frame_->data[c], planes[c] + offset, sizeof(float) * static_cast<size_t>(frameSamples_));
    if (avcodec_send_frame(context_, frame_) < 0) return E_FAIL;
    int received = 0;
    while (avcodec_receive_packet(context_, packet_) == 0) {
        // The muxer cuts the packets apart by the block size.
        if (packet_->size != context_->block_align) received = -1000;
        packets.insert(packets.end(), packet_->data, packet_->data + packet_->size);
        av_packet_unref(packet_);
        ++received;
    }
    return received == 1 ? S_OK : E_FAIL;
}

}  // namespace mediaruntime

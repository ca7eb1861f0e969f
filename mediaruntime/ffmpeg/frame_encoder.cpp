/*
 * Scales one frame of planar floats into a reused AVFrame, hands it to libavcodec and collects the
 * packet that comes back. open must succeed before prime or encode is called. Both go through
 * encodeScaled, which also records what the encoder was last given, because neighbouring frames
 * overlap. encode uses that record to replay the previous frame when the current one is refused at
 * full level.
 */
#include "frame_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <cmath>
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
    // Callers step through their samples by frameSamples and the muxer cuts packets by blockAlign,
    // so an encoder that settled on other sizes is turned down.
    if (context_->frame_size != format.frameSamples || context_->block_align != format.blockAlign) return E_FAIL;

    channels_ = format.channels;
    frameSamples_ = format.frameSamples;
    frame_->format = AV_SAMPLE_FMT_FLTP;
    frame_->nb_samples = frameSamples_;
    frame_->sample_rate = context_->sample_rate;
    if (av_channel_layout_copy(&frame_->ch_layout, &context_->ch_layout) < 0 || av_frame_get_buffer(frame_, 0) < 0)
        return E_OUTOFMEMORY;
    // A new encoder's overlap is silence.
    lastInput_.assign(static_cast<size_t>(channels_) * static_cast<size_t>(frameSamples_), 0.0f);
    priorInput_ = lastInput_;
    return S_OK;
}

FrameEncoder::Outcome FrameEncoder::encodeScaled(const float *const *planes, size_t offset, float scale,
                                                 std::vector<BYTE> *packets) {
    // libavcodec may still hold a reference to the buffer of the frame sent before; the samples
    // written below must not change that one.
    if (av_frame_make_writable(frame_) < 0) return Outcome::Failed;
    const size_t samples = static_cast<size_t>(frameSamples_);
    for (int c = 0; c < channels_; ++c) {
        float *to = reinterpret_cast<float *>(frame_->data[c]);
        const float *from = planes[c] + offset;
        for (size_t n = 0; n < samples; ++n) to[n] = from[n] * scale;
    }
    const int sent = avcodec_send_frame(context_, frame_);
    // EINVAL is taken as a refusal that a quieter try may cure; other errors end the encoding.
    if (sent < 0 && sent != AVERROR(EINVAL)) return Outcome::Failed;
    // Refused or not, the encoder now overlaps the next frame with this one.
    lastInput_.swap(priorInput_);
    for (int c = 0; c < channels_; ++c)
        std::memcpy(&lastInput_[static_cast<size_t>(c) * samples], frame_->data[c], samples * sizeof(float));
    if (sent < 0) return Outcome::Refused;
    // The count must end at 1. A packet of the wrong size sets it to -1000, which the increment
    // makes -999, so the outcome is Failed; no packet at all leaves 0 and fails too.
    int received = 0;
    while (avcodec_receive_packet(context_, packet_) == 0) {
        // The muxer cuts the packets apart by the block size.
        if (packet_->size != context_->block_align) received = -1000;
        if (packets != nullptr) packets->insert(packets->end(), packet_->data, packet_->data + packet_->size);
        av_packet_unref(packet_);
        ++received;
    }
    return received == 1 ? Outcome::Packet : Outcome::Failed;
}

HRESULT FrameEncoder::prime(const float *const *planes, size_t offset) {
    // A refusal is good enough here: the encoder has taken the frame into its overlap all the
    // same, and the packet was not wanted.
    return encodeScaled(planes, offset, 1.0f, nullptr) == Outcome::Failed ? E_FAIL : S_OK;
}

HRESULT FrameEncoder::encode(const float *const *planes, size_t offset, std::vector<BYTE> &packets) {
    Outcome outcome = encodeScaled(planes, offset, 1.0f, &packets);
    if (outcome != Outcome::Refused) return outcome == Outcome::Packet ? S_OK : E_FAIL;

    // Only the refusing path pays for this copy.
    const std::vector<float> previousFrame = priorInput_;
    // These point into the copy because encodeScaled swaps and overwrites both records on each
    // call.
    std::vector<const float *> previous(static_cast<size_t>(channels_));
    for (int c = 0; c < channels_; ++c)
        previous[static_cast<size_t>(c)] = &previousFrame[static_cast<size_t>(c) * static_cast<size_t>(frameSamples_)];
    const int kHalvings = 12;
    for (int attempt = 1; attempt <= kHalvings; ++attempt) {
        // Attempts 1 to 11 scale by 1/2, 1/4 and so on to 1/2048, and attempt 12 by zero. Each
        // scale applies to the caller's unchanged samples, not to the result of the last try.
        const float scale = attempt == kHalvings ? 0.0f : std::ldexp(1.0f, -attempt);
        // The overlap is quieted with the frame: the encoder transforms both
        // together, and a loud overlap alone can overflow the block.
        if (encodeScaled(previous.data(), 0, scale, nullptr) == Outcome::Failed) return E_FAIL;
        outcome = encodeScaled(planes, offset, scale, &packets);
        if (outcome != Outcome::Refused) return outcome == Outcome::Packet ? S_OK : E_FAIL;
    }
    return E_FAIL;
}

}  // namespace mediaruntime

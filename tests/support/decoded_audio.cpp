/*
 * Decodes the best audio stream of a file into one float vector per channel, using FFmpeg's
 * libraries, and can turn the result into interleaved 16-bit stereo. The stream is described first
 * and decoded second, and that order matters: the description sizes the channel vectors, and the
 * collector drops channels that have no vector. Problems are not thrown but show in the result's
 * fields, which keep what was reached before the failure.
 */
#include "testsupport/decoded_audio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>

namespace testsupport {

namespace {

int countAudioStreams(const AVFormatContext *format) {
    int count = 0;
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ++count;
    return count;
}

void describeStream(const AVFormatContext *format, int index, DecodedAudio &audio) {
    const AVCodecParameters *parameters = format->streams[index]->codecpar;
    audio.codec = avcodec_get_name(parameters->codec_id);
    audio.sampleRate = parameters->sample_rate;
    audio.channels = parameters->ch_layout.nb_channels;
    audio.formatTag = static_cast<int>(parameters->codec_tag);
    audio.blockAlign = parameters->block_align;
    audio.streamBitrate = parameters->bit_rate;
    // The duration comes in units of 1/AV_TIME_BASE second, so 1500000 gives 1.5. An unknown one
    // is negative and leaves the field as it was.
    if (format->duration > 0) audio.durationSeconds = format->duration / static_cast<double>(AV_TIME_BASE);
    audio.samples.resize(static_cast<std::size_t>(std::max(audio.channels, 0)));
}

// Appends one decoded frame to the per-channel samples, converting formats
// other than planar float (a WMA decoder's own) through the resampler.
class FrameCollector {
public:
    explicit FrameCollector(DecodedAudio &audio) : audio_(audio) {}
    ~FrameCollector() { swr_free(&converter_); }
    // A copy would free the same converter a second time.
    FrameCollector(const FrameCollector &) = delete;
    FrameCollector &operator=(const FrameCollector &) = delete;

    bool add(const AVFrame &frame) {
        // Frames may carry more channels than the stream announced; the smaller number keeps
        // append inside the vectors.
        const int channels = std::min(frame.ch_layout.nb_channels, static_cast<int>(audio_.samples.size()));
        if (frame.format == AV_SAMPLE_FMT_FLTP) {
            for (int c = 0; c < channels; ++c)
                append(c, reinterpret_cast<const float *>(frame.extended_data[c]), frame.nb_samples);
            return true;
        }
        return convert(frame, channels);
    }

private:
    void append(int channel, const float *from, int count) {
        std::vector<float> &plane = audio_.samples[static_cast<std::size_t>(channel)];
        plane.insert(plane.end(), from, from + count);
    }
    // Layout and sample rate are the same on both sides, so just the sample format changes. The
    // converter is made from the first frame that needs it and then kept for the later ones.
    bool openConverter(const AVFrame &frame) {
        AVChannelLayout layout{};  // the library's older signature wants it writable
        if (av_channel_layout_copy(&layout, &frame.ch_layout) < 0) return false;
        const bool made =
            swr_alloc_set_opts2(&converter_, &layout, AV_SAMPLE_FMT_FLTP, frame.sample_rate, &layout,
                                static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr) >= 0 &&
            swr_init(converter_) >= 0;
        av_channel_layout_uninit(&layout);
        // Leaves the pointer null, so the next frame tries again instead of using a half-made
        // converter.
        if (!made) swr_free(&converter_);
        return made;
    }
    bool convert(const AVFrame &frame, int channels) {
        if (converter_ == nullptr && !openConverter(frame)) return false;
        // There is a plane for each channel of the frame, even those not kept, because swr_convert
        // writes all of them.
        std::vector<std::vector<float>> planes(static_cast<std::size_t>(frame.ch_layout.nb_channels),
                                               std::vector<float>(static_cast<std::size_t>(frame.nb_samples)));
        std::vector<std::uint8_t *> out;
        for (auto &p : planes) out.push_back(reinterpret_cast<std::uint8_t *>(p.data()));
        const int made = swr_convert(converter_, out.data(), frame.nb_samples,
                                     const_cast<const std::uint8_t **>(frame.extended_data), frame.nb_samples);
        if (made < 0) return false;
        for (int c = 0; c < channels; ++c) append(c, planes[static_cast<std::size_t>(c)].data(), made);
        return true;
    }

    DecodedAudio &audio_;
    SwrContext *converter_ = nullptr;
};

// Decodes every packet of the stream; false when no decoder could run.
bool decodeStream(AVFormatContext *format, int index, DecodedAudio &audio) {
    const AVCodecParameters *parameters = format->streams[index]->codecpar;
    const AVCodec *codec = avcodec_find_decoder(parameters->codec_id);
    if (codec == nullptr) return false;
    AVCodecContext *context = avcodec_alloc_context3(codec);
    bool whole = context != nullptr && avcodec_parameters_to_context(context, parameters) >= 0 &&
                 avcodec_open2(context, codec, nullptr) == 0;
    if (whole) {
        FrameCollector collector(audio);
        AVPacket *packet = av_packet_alloc();
        AVFrame *frame = av_frame_alloc();
        // Takes out the frames the decoder has ready. add stands before && whole so that frames
        // after a failed one are still collected, while the result stays false.
        auto receive = [&] {
            while (avcodec_receive_frame(context, frame) == 0) whole = collector.add(*frame) && whole;
        };
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == index && avcodec_send_packet(context, packet) == 0) receive();
            av_packet_unref(packet);
        }
        // A null packet tells the decoder that the input has ended; it then hands out the frames
        // it was still holding back, which would otherwise be lost from the end.
        avcodec_send_packet(context, nullptr);
        receive();
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    avcodec_free_context(&context);
    return whole;
}

// Full scale is 32768: 0.5 gives 16384 and -1.0 gives -32768, while 1.0 would give 32768 and is
// held at 32767. The clamp has to come before the cast, which is undefined for values out of
// range.
std::int16_t toSample16(float value) {
    const double scaled = std::lround(static_cast<double>(value) * 32768.0);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

}  // namespace

DecodedAudio decodeAudioFile(const std::string &path) {
    DecodedAudio audio;
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) return audio;
    audio.opened = avformat_find_stream_info(format, nullptr) >= 0;
    // A negative index stands both for a file without usable stream information and for one
    // without audio; neither is described or decoded.
    const int index = audio.opened ? av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) : -1;
    if (audio.opened) audio.audioStreams = countAudioStreams(format);
    if (index >= 0) {
        describeStream(format, index, audio);
        audio.decoded = decodeStream(format, index, audio);
    }
    avformat_close_input(&format);
    return audio;
}

std::vector<std::int16_t> interleavedStereo16(const DecodedAudio &audio) {
    std::vector<std::int16_t> pcm;
    if (audio.samples.empty()) return pcm;
    const std::vector<float> &left = audio.samples[0];
    // Mono is doubled onto both sides; channels after the second are left out.
    const std::vector<float> &right = audio.samples.size() > 1 ? audio.samples[1] : left;
    // Stops at the shorter channel, so that neither vector is read past its end.
    const std::size_t frames = std::min(left.size(), right.size());
    pcm.reserve(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        pcm.push_back(toSample16(left[i]));
        pcm.push_back(toSample16(right[i]));
    }
    return pcm;
}

}  // namespace testsupport

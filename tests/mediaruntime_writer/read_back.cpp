#include "read_back.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstring>
#include <fstream>
#include <iterator>

DecodedAudio decodeWithFfmpeg(const std::string &path) {
    DecodedAudio audio;
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return audio;
    avformat_find_stream_info(format, nullptr);
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) {
        avformat_close_input(&format);
        return audio;
    }
    const AVCodecParameters *parameters = format->streams[index]->codecpar;
    audio.sampleRate = parameters->sample_rate;
    audio.channels = parameters->ch_layout.nb_channels;
    audio.formatTag = static_cast<int>(parameters->codec_tag);
    audio.blockAlign = parameters->block_align;
    audio.streamBitrate = parameters->bit_rate;
    audio.durationSeconds = format->duration > 0 ? format->duration / static_cast<double>(AV_TIME_BASE) : 0;
    audio.samples.resize(static_cast<size_t>(audio.channels));

    const AVCodec *decoder = avcodec_find_decoder(parameters->codec_id);
    AVCodecContext *context = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(context, parameters);
    avcodec_open2(context, decoder, nullptr);
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    auto receive = [&] {
        while (avcodec_receive_frame(context, frame) == 0) {
            for (int c = 0; c < audio.channels; ++c) {
                const float *plane = reinterpret_cast<const float *>(frame->extended_data[c]);
                audio.samples[c].insert(audio.samples[c].end(), plane, plane + frame->nb_samples);
            }
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(context, packet) == 0) receive();
        av_packet_unref(packet);
    }
    avcodec_send_packet(context, nullptr);
    receive();
    audio.opened = context->sample_fmt == AV_SAMPLE_FMT_FLTP;
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return audio;
}

HeaderFields readFileProperties(const std::string &path) {
    static const unsigned char kId[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                          0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> head(64 * 1024);
    in.read(reinterpret_cast<char *>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    HeaderFields fields;
    auto le64 = [&](size_t at) {
        uint64_t value = 0;
        for (int i = 7; i >= 0; --i) value = value << 8 | head[at + static_cast<size_t>(i)];
        return value;
    };
    for (size_t at = 0; at + 104 <= head.size(); ++at) {
        if (std::memcmp(&head[at], kId, 16) != 0) continue;
        fields.found = true;
        fields.fileSize = le64(at + 40);
        fields.playDuration = le64(at + 64);
        fields.prerollMs = le64(at + 80);
        break;
    }
    return fields;
}

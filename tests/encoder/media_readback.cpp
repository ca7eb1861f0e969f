#include "media_readback.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <taglib/asffile.h>
#include <taglib/asftag.h>

namespace readback {

namespace {

std::int64_t DecodeAll(AVFormatContext *format, int stream) {
    const AVCodecParameters *parameters = format->streams[stream]->codecpar;
    const AVCodec *codec = avcodec_find_decoder(parameters->codec_id);
    if (codec == nullptr) return -1;
    AVCodecContext *context = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(context, parameters);
    std::int64_t frames = -1;
    if (avcodec_open2(context, codec, nullptr) == 0) {
        frames = 0;
        AVPacket *packet = av_packet_alloc();
        AVFrame *frame = av_frame_alloc();
        auto drain = [&] {
            while (avcodec_receive_frame(context, frame) == 0) frames += frame->nb_samples;
        };
        while (av_read_frame(format, packet) == 0) {
            if (packet->stream_index == stream && avcodec_send_packet(context, packet) == 0) drain();
            av_packet_unref(packet);
        }
        avcodec_send_packet(context, nullptr);
        drain();
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    avcodec_free_context(&context);
    return frames;
}

}  // namespace

StreamFacts Probe(const std::string &path) {
    StreamFacts facts;
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) return facts;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        facts.opened = true;
        int audio = -1;
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            if (format->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
            ++facts.audioStreams;
            if (audio < 0) audio = static_cast<int>(i);
        }
        if (audio >= 0) {
            const AVCodecParameters *p = format->streams[audio]->codecpar;
            facts.codec = avcodec_get_name(p->codec_id);
            facts.sampleRate = p->sample_rate;
            facts.channels = p->ch_layout.nb_channels;
            facts.bitrate = p->bit_rate;
            if (format->duration > 0) facts.durationSeconds = format->duration / double(AV_TIME_BASE);
            facts.decodedFrames = DecodeAll(format, audio);
        }
    }
    avformat_close_input(&format);
    return facts;
}

namespace {

std::string TypeName(TagLib::ASF::Attribute::AttributeTypes type) {
    switch (type) {
    case TagLib::ASF::Attribute::UnicodeType: return "string";
    case TagLib::ASF::Attribute::BytesType: return "bytes";
    case TagLib::ASF::Attribute::BoolType: return "bool";
    case TagLib::ASF::Attribute::DWordType: return "dword";
    case TagLib::ASF::Attribute::QWordType: return "qword";
    case TagLib::ASF::Attribute::WordType: return "word";
    case TagLib::ASF::Attribute::GuidType: return "guid";
    }
    return "?";
}

std::string ValueText(const TagLib::ASF::Attribute &a) {
    switch (a.type()) {
    case TagLib::ASF::Attribute::UnicodeType: return a.toString().to8Bit(true);
    case TagLib::ASF::Attribute::BoolType: return a.toBool() ? "true" : "false";
    case TagLib::ASF::Attribute::DWordType: return std::to_string(a.toUInt());
    case TagLib::ASF::Attribute::QWordType: return std::to_string(a.toULongLong());
    case TagLib::ASF::Attribute::WordType: return std::to_string(a.toUShort());
    default: return "";
    }
}

}  // namespace

Tags ReadTags(const std::string &path) {
    Tags tags;
    TagLib::ASF::File file(path.c_str());
    if (!file.isValid() || file.tag() == nullptr) return tags;
    tags.opened = true;
    TagLib::ASF::Tag *tag = file.tag();
    tags.title = tag->title().to8Bit(true);
    tags.author = tag->artist().to8Bit(true);
    tags.copyright = tag->copyright().to8Bit(true);
    tags.description = tag->comment().to8Bit(true);
    for (const auto &entry : tag->attributeListMap()) {
        auto &list = tags.attributes[entry.first.to8Bit(true)];
        for (const auto &a : entry.second) list.push_back(Attribute{TypeName(a.type()), ValueText(a)});
    }
    return tags;
}

}  // namespace readback

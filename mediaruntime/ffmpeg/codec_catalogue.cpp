#include "codec_catalogue.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include <cstring>
#include <mutex>

namespace mediaruntime {
namespace {

const DWORD kSampleRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
const DWORD kBitrates[] = {24000, 32000,  40000,  48000,  56000,  64000,  80000,
                           96000, 112000, 128000, 160000, 192000, 256000, 320000};
// Below this many bytes per channel and frame the encoder's side information
// no longer fits for loud, noisy input and it refuses frames in mid-file;
// such formats are not offered.
const int kMinFrameBytesPerChannel = 80;
// The encoder's largest superframe.
const long kLargestBlock = 32768;

struct CodecName {
    WORD formatTag;
    const char *encoderName;
};
const CodecName kCodecs[] = {{0x0161, "wmav2"}, {0x0160, "wmav1"}};

struct EncoderContext {
    AVCodecContext *context = nullptr;
    ~EncoderContext() { avcodec_free_context(&context); }
};

// What the encoder reports for a rate and channel count: its frame length
// and its extra data, which no bitrate changes.
struct EncoderFacts {
    int frameSamples = 0;
    std::vector<BYTE> extradata;
};

bool probe(const AVCodec *encoder, DWORD rate, WORD channels, DWORD bitrate, EncoderFacts &facts) {
    EncoderContext probe;
    probe.context = avcodec_alloc_context3(encoder);
    if (probe.context == nullptr) return false;
    AVCodecContext *c = probe.context;
    c->sample_rate = static_cast<int>(rate);
    av_channel_layout_default(&c->ch_layout, channels);
    c->bit_rate = bitrate;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    if (avcodec_open2(c, encoder, nullptr) < 0 || c->frame_size <= 0) return false;
    facts.frameSamples = c->frame_size;
    facts.extradata.assign(c->extradata, c->extradata + c->extradata_size);
    return true;
}

// The encoder's block: one frame's share of the bitrate in whole bytes.
// One encoder opened per rate and channel count instead of per bitrate
// keeps the catalogue cheap to build; the writer's encoder checks the
// block it really gets against this.
long blockAlignFor(DWORD bitrate, DWORD rate, int frameSamples) {
    return static_cast<long>(static_cast<long long>(bitrate) * frameSamples / (static_cast<long long>(rate) * 8));
}

Codec probeCodec(const CodecName &name) {
    Codec codec;
    codec.formatTag = name.formatTag;
    codec.encoderName = name.encoderName;
    const AVCodec *encoder = avcodec_find_encoder_by_name(name.encoderName);
    if (encoder == nullptr) return codec;
    for (DWORD rate : kSampleRates) {
        for (WORD channels = 1; channels <= 2; ++channels) {
            EncoderFacts facts;
            if (!probe(encoder, rate, channels, kBitrates[0], facts)) continue;
            for (DWORD bitrate : kBitrates) {
                // More bits than the 16-bit PCM itself buys nothing.
                if (bitrate > rate * channels * 16) break;
                const long block = blockAlignFor(bitrate, rate, facts.frameSamples);
                if (block < kMinFrameBytesPerChannel * channels || block > kLargestBlock) continue;
                CodecFormat format;
                format.formatTag = name.formatTag;
                format.sampleRate = rate;
                format.channels = channels;
                format.bitrate = bitrate;
                format.blockAlign = static_cast<WORD>(block);
                format.frameSamples = facts.frameSamples;
                format.extradata = facts.extradata;
                codec.formats.push_back(std::move(format));
            }
        }
    }
    return codec;
}

std::vector<Codec> buildCatalogue() {
    silenceFfmpegLog();
    std::vector<Codec> codecs;
    for (const CodecName &name : kCodecs) {
        Codec codec = probeCodec(name);
        if (!codec.formats.empty()) codecs.push_back(std::move(codec));
    }
    return codecs;
}

}  // namespace

WAVEFORMATEX CodecFormat::waveFormat() const {
    WAVEFORMATEX format{};
    format.wFormatTag = formatTag;
    format.nChannels = channels;
    format.nSamplesPerSec = sampleRate;
    format.nAvgBytesPerSec = bitrate / 8;
    format.nBlockAlign = blockAlign;
    // What the ASF muxer writes for these codecs: a nominal 16 bits.
    format.wBitsPerSample = 16;
    format.cbSize = static_cast<WORD>(extradata.size());
    return format;
}

MediaType CodecFormat::mediaType() const {
    return MediaType::audio(waveFormat(), extradata.data(), static_cast<WORD>(extradata.size()),
                            audioSubtypeOf(formatTag));
}

const std::vector<Codec> &codecCatalogue() {
    static std::once_flag built;
    static std::vector<Codec> catalogue;
    std::call_once(built, [] { catalogue = buildCatalogue(); });
    return catalogue;
}

const CodecFormat *findCodecFormat(const WAVEFORMATEX &wanted) {
    for (const Codec &codec : codecCatalogue()) {
        if (codec.formatTag != wanted.wFormatTag) continue;
        for (const CodecFormat &format : codec.formats) {
            if (format.sampleRate == wanted.nSamplesPerSec && format.channels == wanted.nChannels &&
                format.bitrate / 8 == wanted.nAvgBytesPerSec)
                return &format;
        }
    }
    return nullptr;
}

void silenceFfmpegLog() {
    static std::once_flag silenced;
    std::call_once(silenced, [] { av_log_set_level(AV_LOG_QUIET); });
}

const char *encoderNameOf(WORD formatTag) {
    for (const CodecName &name : kCodecs)
        if (name.formatTag == formatTag) return name.encoderName;
    return nullptr;
}

}  // namespace mediaruntime

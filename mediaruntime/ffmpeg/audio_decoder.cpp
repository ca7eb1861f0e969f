#include "audio_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace mediaruntime {
namespace {

constexpr QWORD kUnitsPerSecond = 10000000;
// Sample buffers kept for reuse: those a reader decoding ahead holds
// (DecodeAhead::kDepth), the one the caller is looking at and the one being
// filled. Each one not in the pool costs an allocation for every block.
constexpr size_t kPoolSize = 16 + 2;
// Decoder calls in a row that neither give a frame nor take a packet before
// a damaged stream is given up on.
constexpr int kMaxCallsWithoutProgress = 64;
// What a real audio stream can declare. The decoders take a stream's rate
// on trust and the reader hands it out as the output's: four changed bytes
// would announce gigahertz rates and make callers size buffers and outputs
// by them. No WMA codec goes beyond 96 kHz, 8 channels or 24 bits.
constexpr int kMinRate = 1000;
constexpr int kMaxRate = 192000;
constexpr int kMaxChannels = 32;
constexpr int kMaxCodedBits = 32;

bool isPlausible(int rate, int channels, int codedBits) {
    return rate >= kMinRate && rate <= kMaxRate && channels >= 1 && channels <= kMaxChannels && codedBits >= 0 &&
           codedBits <= kMaxCodedBits;
}

QWORD unitsOfFrames(QWORD frames, DWORD rate) {
    return static_cast<QWORD>((static_cast<unsigned __int128>(frames) * kUnitsPerSecond + rate / 2) / rate);
}

QWORD framesOfUnits(QWORD units, DWORD rate) {
    return static_cast<QWORD>((static_cast<unsigned __int128>(units) * rate + kUnitsPerSecond / 2) / kUnitsPerSecond);
}

AVChannelLayout orderedLayout(const AVChannelLayout &layout) {
    AVChannelLayout result{};
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&layout) == 0)
        av_channel_layout_default(&result, layout.nb_channels);
    else
        av_channel_layout_copy(&result, &layout);
    return result;
}

// The width a listener's file was made from: what the stream header says,
// or what a lossless decoder delivers.
WORD sourceBits(const AVCodecParameters &parameters, AVSampleFormat decoded) {
    if (parameters.bits_per_coded_sample == 8 || decoded == AV_SAMPLE_FMT_U8 || decoded == AV_SAMPLE_FMT_U8P) return 8;
    if (parameters.bits_per_coded_sample == 24 || decoded == AV_SAMPLE_FMT_S32 || decoded == AV_SAMPLE_FMT_S32P)
        return 24;
    return 16;
}

AVSampleFormat outputSampleFormat(WORD bits) {
    if (bits == 8) return AV_SAMPLE_FMT_U8;
    if (bits == 24) return AV_SAMPLE_FMT_S32;  // packed to three bytes afterwards
    return AV_SAMPLE_FMT_S16;
}

HRESULT openFailure(int error) {
    return (error == AVERROR(ENOENT) || error == AVERROR(EACCES) || error == AVERROR(EISDIR))
               ? NS_E_FILE_OPEN_FAILED
               : NS_E_INVALID_INPUT_FORMAT;
}

bool isAttachedPicture(const AVStream &stream) { return (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0; }

}  // namespace

struct AudioDecoder::State {
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    SwrContext *swr = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    bool packetPending = false;
    bool inputEnded = false;
    bool finished = false;

    std::vector<StreamOutput> outputs;
    int audioOutput = -1;
    int audioStream = -1;
    PcmFormat pcm;
    AVSampleFormat outFormat = AV_SAMPLE_FMT_S16;
    AVChannelLayout outLayout{};

    // What the converter is set up for.
    int swrFormat = -1;
    int swrRate = 0;
    AVChannelLayout swrLayout{};

    QWORD framesLeft = UINT64_MAX;
    QWORD framesDelivered = 0;
    std::vector<int32_t> wide;  // 24-bit output before packing
    std::vector<SampleBuffer *> pool;

    ~State() {
        for (SampleBuffer *buffer : pool) buffer->Release();
        av_channel_layout_uninit(&outLayout);
        av_channel_layout_uninit(&swrLayout);
        swr_free(&swr);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }

    HRESULT openFile(const std::string &path);
    void listOutputs();
    HRESULT openAudioDecoder();
    bool readAudioPacket();
    bool feedDecoder();
    bool ensureConverter(const AVFrame &input);
    SampleBuffer *acquireBuffer(DWORD bytes);
    HRESULT deliver(const AVFrame &input, DecodedSample *sample);
};

HRESULT AudioDecoder::State::openFile(const std::string &path) {
    // Only ASF is read: guessing among every format FFmpeg knows would turn
    // garbage into "some file" and slow every open down.
    const AVInputFormat *asf = av_find_input_format("asf");
    if (asf == nullptr) return NS_E_INVALID_INPUT_FORMAT;
    // Through the file protocol by name: "track:1.wma" is a file, not a
    // protocol called "track".
    const std::string url = "file:" + path;
    int error = avformat_open_input(&format, url.c_str(), asf, nullptr);
    if (error < 0) return openFailure(error);
    return S_OK;
}

void AudioDecoder::State::listOutputs() {
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream &stream = *format->streams[i];
        AVMediaType kind = stream.codecpar->codec_type;
        bool wanted = (kind == AVMEDIA_TYPE_AUDIO || kind == AVMEDIA_TYPE_VIDEO) && !isAttachedPicture(stream);
        if (wanted && kind == AVMEDIA_TYPE_AUDIO && audioStream < 0) {
            audioStream = static_cast<int>(i);
            audioOutput = static_cast<int>(outputs.size());
        }
        stream.discard = static_cast<int>(i) == audioStream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        if (!wanted) continue;
        StreamOutput output;
        output.audio = kind == AVMEDIA_TYPE_AUDIO;
        output.streamNumber = static_cast<WORD>(stream.id);
        output.formatTag = static_cast<WORD>(stream.codecpar->codec_tag & 0xFFFF);
        outputs.push_back(output);
    }
}

HRESULT AudioDecoder::State::openAudioDecoder() {
    const AVCodecParameters &parameters = *format->streams[audioStream]->codecpar;
    if (!isPlausible(parameters.sample_rate, parameters.ch_layout.nb_channels, parameters.bits_per_coded_sample))
        return NS_E_INVALID_INPUT_FORMAT;
    const AVCodec *decoder = avcodec_find_decoder(parameters.codec_id);
    if (decoder == nullptr) return NS_E_AUDIO_CODEC_NOT_INSTALLED;
    codec = avcodec_alloc_context3(decoder);
    if (codec == nullptr) return E_OUTOFMEMORY;
    if (avcodec_parameters_to_context(codec, &parameters) < 0) return E_OUTOFMEMORY;
    codec->thread_count = 1;
    if (avcodec_open2(codec, decoder, nullptr) < 0) return NS_E_AUDIO_CODEC_NOT_INSTALLED;
    // The decoder may have set its own rate and channels from the stream.
    int channels = codec->ch_layout.nb_channels;
    if (!isPlausible(codec->sample_rate, channels, parameters.bits_per_coded_sample)) return NS_E_INVALID_INPUT_FORMAT;

    pcm.rate = static_cast<DWORD>(codec->sample_rate);
    pcm.channels = static_cast<WORD>(channels);
    pcm.bits = sourceBits(parameters, codec->sample_fmt);
    outFormat = outputSampleFormat(pcm.bits);
    outLayout = orderedLayout(codec->ch_layout);
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    return packet != nullptr && frame != nullptr ? S_OK : E_OUTOFMEMORY;
}

bool AudioDecoder::State::readAudioPacket() {
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == audioStream) return true;
        av_packet_unref(packet);
    }
    return false;
}

// Hands the decoder its next packet, or the end of the input. False when
// nothing could be handed over this time.
bool AudioDecoder::State::feedDecoder() {
    if (inputEnded) return false;
    if (!packetPending) {
        if (!readAudioPacket()) {
            // A read error in a damaged file ends the input like its end does.
            avcodec_send_packet(codec, nullptr);
            inputEnded = true;
            return true;
        }
        packetPending = true;
    }
    int result = avcodec_send_packet(codec, packet);
    if (result == AVERROR(EAGAIN)) return false;
    // Taken, or refused as damaged: either way the packet is done with, as
    // FFmpeg's own tools go on after a packet they cannot decode.
    av_packet_unref(packet);
    packetPending = false;
    return true;
}

bool AudioDecoder::State::ensureConverter(const AVFrame &input) {
    AVChannelLayout layout = orderedLayout(input.ch_layout);
    bool same = swr != nullptr && swrFormat == input.format && swrRate == input.sample_rate &&
                av_channel_layout_compare(&layout, &swrLayout) == 0;
    if (same) {
        av_channel_layout_uninit(&layout);
        return true;
    }
    swr_free(&swr);
    av_channel_layout_uninit(&swrLayout);
    swrLayout = layout;
    swrFormat = input.format;
    swrRate = input.sample_rate;
    int result = swr_alloc_set_opts2(&swr, &outLayout, outFormat, static_cast<int>(pcm.rate), &swrLayout,
                                     static_cast<AVSampleFormat>(input.format), input.sample_rate, 0, nullptr);
    if (result < 0 || swr_init(swr) < 0) {
        swr_free(&swr);
        return false;
    }
    return true;
}

static bool isUnshared(SampleBuffer *buffer) {
    ULONG references = buffer->AddRef();
    buffer->Release();
    return references == 2;
}

SampleBuffer *AudioDecoder::State::acquireBuffer(DWORD bytes) {
    for (SampleBuffer *&buffer : pool) {
        DWORD capacity = 0;
        buffer->GetMaxLength(&capacity);
        if (!isUnshared(buffer)) continue;
        if (capacity < bytes) {
            buffer->Release();
            buffer = SampleBuffer::create(bytes);
            if (buffer == nullptr) break;
        }
        buffer->AddRef();
        return buffer;
    }
    pool.erase(std::remove(pool.begin(), pool.end(), nullptr), pool.end());
    SampleBuffer *fresh = SampleBuffer::create(bytes);
    if (fresh != nullptr && pool.size() < kPoolSize) {
        fresh->AddRef();
        pool.push_back(fresh);
    }
    return fresh;
}

static void packTo24Bits(const int32_t *wide, size_t count, BYTE *out) {
    for (size_t i = 0; i < count; ++i) {
        uint32_t value = static_cast<uint32_t>(wide[i]);
        out[3 * i] = static_cast<BYTE>(value >> 8);
        out[3 * i + 1] = static_cast<BYTE>(value >> 16);
        out[3 * i + 2] = static_cast<BYTE>(value >> 24);
    }
}

HRESULT AudioDecoder::State::deliver(const AVFrame &input, DecodedSample *sample) {
    if (!ensureConverter(input)) return E_FAIL;
    int room = swr_get_out_samples(swr, input.nb_samples);
    if (room <= 0) return S_FALSE;
    SampleBuffer *buffer = acquireBuffer(static_cast<DWORD>(room) * pcm.frameBytes());
    if (buffer == nullptr) return E_OUTOFMEMORY;

    uint8_t *target = buffer->data();
    if (pcm.bits == 24) {
        wide.resize(static_cast<size_t>(room) * pcm.channels);
        target = reinterpret_cast<uint8_t *>(wide.data());
    }
    int frames = swr_convert(swr, &target, room, const_cast<const uint8_t **>(input.extended_data), input.nb_samples);
    if (frames <= 0) {
        buffer->Release();
        return frames < 0 ? E_FAIL : S_FALSE;
    }
    QWORD kept = std::min<QWORD>(static_cast<QWORD>(frames), framesLeft);
    if (pcm.bits == 24) packTo24Bits(wide.data(), kept * pcm.channels, buffer->data());
    buffer->SetLength(static_cast<DWORD>(kept * pcm.frameBytes()));

    sample->buffer = buffer;
    sample->time = unitsOfFrames(framesDelivered, pcm.rate);
    sample->duration = unitsOfFrames(framesDelivered + kept, pcm.rate) - sample->time;
    framesDelivered += kept;
    framesLeft -= kept;
    return S_OK;
}

AudioDecoder::AudioDecoder() = default;
AudioDecoder::~AudioDecoder() = default;

HRESULT AudioDecoder::open(const std::string &path, QWORD playDuration) {
    // A runtime reports through its results; FFmpeg's notes about damaged
    // blocks must not reach a host's standard error.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    state_.reset();
    auto state = std::make_unique<State>();
    HRESULT result = state->openFile(path);
    if (FAILED(result)) return result;
    state->listOutputs();
    if (state->audioStream >= 0) {
        result = state->openAudioDecoder();
        if (FAILED(result)) return result;
        if (playDuration > 0) state->framesLeft = framesOfUnits(playDuration, state->pcm.rate);
    } else {
        state->finished = true;
    }
    state_ = std::move(state);
    return S_OK;
}

const std::vector<StreamOutput> &AudioDecoder::outputs() const {
    static const std::vector<StreamOutput> none;
    return state_ ? state_->outputs : none;
}

int AudioDecoder::audioOutput() const { return state_ ? state_->audioOutput : -1; }

const PcmFormat &AudioDecoder::format() const {
    static const PcmFormat none;
    return state_ ? state_->pcm : none;
}

HRESULT AudioDecoder::next(DecodedSample *sample) {
    if (!state_) return NS_E_INVALID_REQUEST;
    State &s = *state_;
    int idleCalls = 0;
    while (!s.finished && s.framesLeft > 0 && idleCalls < kMaxCallsWithoutProgress) {
        int result = avcodec_receive_frame(s.codec, s.frame);
        if (result == 0) {
            HRESULT delivered = s.deliver(*s.frame, sample);
            av_frame_unref(s.frame);
            if (delivered == S_OK) return S_OK;
            if (FAILED(delivered)) break;
            idleCalls = 0;
            continue;
        }
        if (result == AVERROR_EOF || s.inputEnded) break;
        // EAGAIN, or a damaged block the decoder refused: go on with the
        // next packet.
        idleCalls = s.feedDecoder() ? 0 : idleCalls + 1;
    }
    s.finished = true;
    return NS_E_NO_MORE_SAMPLES;
}

}  // namespace mediaruntime

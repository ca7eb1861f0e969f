/*
 * Turns PCM bytes into codec frames grouped into data objects. write cuts the bytes into whole
 * input frames, convert runs them through the resampler into planar float and appends them to the
 * encoder, and the encoder calls writePacket back with each codec frame. writePacket collects
 * frames until an object is full, and writeObject hands it to the output. begin has to succeed
 * before anything else, and end drains these stages in the same order before it completes the
 * file.
 */
#include "writing_session.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>

namespace mediaruntime {
namespace {

const WORD kWaveFormatIeeeFloat = 3;
// Input frames per conversion call: bounds the staging buffer.
const size_t kConvertChunk = 8192;
const int kFramesPerJob = 32;

AVSampleFormat sampleFormatOf(const WAVEFORMATEX &format) {
    if (format.wFormatTag == kWaveFormatIeeeFloat)
        return format.wBitsPerSample == 32 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_NONE;
    if (format.wFormatTag != WAVE_FORMAT_PCM) return AV_SAMPLE_FMT_NONE;
    switch (format.wBitsPerSample) {
    case 8:
        return AV_SAMPLE_FMT_U8;
    case 16:
        return AV_SAMPLE_FMT_S16;
    case 32:
        return AV_SAMPLE_FMT_S32;
    default:
        return AV_SAMPLE_FMT_NONE;
    }
}

// Mixes that keep the level: stereo becomes (L+R)/2, mono is played at its
// own level on both sides. libswresample's own matrices take the centre 3 dB
// down (0.707 each way), and with float output it does not scale the sum of
// two channels back, so stereo mixed to mono would come out 3 dB hot and a
// loud in-phase signal would clip.
int setLevelKeepingMix(SwrContext *converter, int inChannels, int outChannels) {
    // The matrix holds one row per output channel, and the last argument is the distance between
    // rows: one row of two weights here, two rows of one below. With 0.8 on both sides, mono gets
    // 0.4 + 0.4 = 0.8.
    static const double stereoToMono[2] = {0.5, 0.5};
    static const double monoToStereo[2] = {1.0, 1.0};
    if (inChannels == 2 && outChannels == 1) return swr_set_matrix(converter, stereoToMono, 2);
    if (inChannels == 1 && outChannels == 2) return swr_set_matrix(converter, monoToStereo, 1);
    return 0;
}

}  // namespace

// The derived fields must match the basic ones exactly, because write cuts the input by
// nBlockAlign: 16-bit stereo at 44100 Hz needs 4 and 176400. The range checks also keep the
// products small.
bool isAcceptedInput(const WAVEFORMATEX &format) {
    if (sampleFormatOf(format) == AV_SAMPLE_FMT_NONE) return false;
    if (format.nChannels < 1 || format.nChannels > 2) return false;
    if (format.nSamplesPerSec < 1000 || format.nSamplesPerSec > 384000) return false;
    return format.nBlockAlign == format.nChannels * format.wBitsPerSample / 8 &&
           format.nAvgBytesPerSec == format.nSamplesPerSec * format.nBlockAlign;
}

// swr_free also accepts a converter that was never allocated, as when begin was not called.
WritingSession::~WritingSession() { swr_free(&converter_); }

HRESULT WritingSession::begin(const CodecFormat &stream, const WAVEFORMATEX &input, const std::string &path) {
    stream_ = stream;
    input_ = input;
    AVChannelLayout inLayout, outLayout;
    av_channel_layout_default(&inLayout, input.nChannels);
    av_channel_layout_default(&outLayout, stream.channels);
    // The mix has to be set between allocation and swr_init, which builds the converter from its
    // settings.
    if (swr_alloc_set_opts2(&converter_, &outLayout, AV_SAMPLE_FMT_FLTP, static_cast<int>(stream.sampleRate), &inLayout,
                            sampleFormatOf(input), static_cast<int>(input.nSamplesPerSec), 0, nullptr) < 0 ||
        setLevelKeepingMix(converter_, input.nChannels, stream.channels) < 0 || swr_init(converter_) < 0)
        return E_FAIL;
    // Room for what one full chunk can produce, with 64 frames to spare. Channel c starts at c *
    // convertedCapacity_, and the plane pointers stay valid only as long as converted_ is not
    // resized.
    convertedCapacity_ = static_cast<size_t>(swr_get_out_samples(converter_, static_cast<int>(kConvertChunk))) + 64;
    converted_.assign(convertedCapacity_ * stream.channels, 0.0f);
    for (WORD c = 0; c < stream.channels; ++c) {
        readPlanes_.push_back(&converted_[c * convertedCapacity_]);
        outPlanes_.push_back(reinterpret_cast<BYTE *>(&converted_[c * convertedCapacity_]));
    }
    partialFrame_.reserve(input.nBlockAlign);

    HRESULT started = encoder_.start(stream, ParallelEncoder::defaultWorkers(), kFramesPerJob,
                                     [this](const BYTE *packet, size_t size) { return writePacket(packet, size); });
    if (started != S_OK) return started;
    // This encoder encodes nothing: it is opened for its context, from which the output takes the
    // stream's parameters.
    FrameEncoder parameters;
    HRESULT opened = parameters.open(stream);
    if (opened != S_OK) return opened;
    framesPerObject_ = framesPerObject(stream.blockAlign);
    const size_t objectBytes = static_cast<size_t>(framesPerObject_) * stream.blockAlign;
    object_.reserve(objectBytes);
    return output_.open(path, parameters.context(), objectBytes);
}

HRESULT WritingSession::writePacket(const BYTE *packet, size_t size) {
    object_.insert(object_.end(), packet, packet + size);
    return ++objectFrames_ == framesPerObject_ ? writeObject() : S_OK;
}

HRESULT WritingSession::writeObject() {
    if (objectFrames_ == 0) return S_OK;
    // The position in samples of the object's first frame. With 2048 samples to a frame and 8
    // frames written before, it is 16384.
    const long long first = framesWritten_ * stream_.frameSamples;
    HRESULT written = output_.write(object_.data(), object_.size(), first, objectFrames_ * stream_.frameSamples);
    // The counters move on and the object is emptied even if the write failed, so the same frames
    // are not offered twice.
    framesWritten_ += objectFrames_;
    objectFrames_ = 0;
    object_.clear();
    return written;
}

HRESULT WritingSession::write(const BYTE *bytes, size_t count) {
    const size_t frameBytes = input_.nBlockAlign;
    if (!partialFrame_.empty()) {
        // Completes the frame left over from the last call. With 4-byte frames, 3 bytes held and
        // 10 arriving, 1 byte completes it, 2 whole frames are converted from the other 9 and 1
        // byte is kept.
        const size_t taken = std::min(count, frameBytes - partialFrame_.size());
        partialFrame_.insert(partialFrame_.end(), bytes, bytes + taken);
        bytes += taken;
        count -= taken;
        if (partialFrame_.size() < frameBytes) return S_OK;
        HRESULT converted = convert(partialFrame_.data(), 1);
        partialFrame_.clear();
        if (converted != S_OK) return converted;
    }
    const size_t whole = count / frameBytes;
    HRESULT converted = convert(bytes, whole);
    partialFrame_.assign(bytes + whole * frameBytes, bytes + count);
    return converted;
}

HRESULT WritingSession::convert(const BYTE *frames, size_t frameCount) {
    if (frames != nullptr && frameCount == 0) return S_OK;
    BYTE **planes = outPlanes_.data();
    const float *const *readPlanes = readPlanes_.data();
    // With frames null the converter hands out what it still holds.
    size_t done = 0;
    do {
        // 20000 frames go through as 8192, 8192 and 3616. When draining, the step is 0 and the
        // loop runs until the converter makes nothing more.
        const size_t step = std::min(frameCount - done, kConvertChunk);
        const uint8_t *in = frames != nullptr ? frames + done * input_.nBlockAlign : nullptr;
        // A null input array (not an array holding null) drains the filter.
        const int made = swr_convert(converter_, planes, static_cast<int>(convertedCapacity_),
                                     frames != nullptr ? &in : nullptr, static_cast<int>(step));
        if (made < 0) return E_FAIL;
        HRESULT appended = encoder_.append(readPlanes, static_cast<size_t>(made));
        if (appended != S_OK) return appended;
        done += step;
        if (frames == nullptr && made == 0) break;
    } while (done < frameCount || frames == nullptr);
    // Counted in input frames, before any rate change, because end derives the play duration from
    // it.
    if (frames != nullptr) inputFrames_ += frameCount;
    return S_OK;
}

HRESULT WritingSession::end(const AttributeStore &attributes) {
    // Each stage runs only if the one before succeeded, so the first error is the one returned and
    // a failed file is not completed.
    HRESULT result = convert(nullptr, 0);
    if (result == S_OK) result = encoder_.finish();
    if (result == S_OK) result = writeObject();
    asf::HeaderCompletion completion;
    const unsigned long long rate = input_.nSamplesPerSec;
    // Adding half the rate rounds to the nearest 100 ns unit: one frame at 44100 Hz is 226.76
    // units and gives 227.
    completion.playDuration = (inputFrames_ * 10000000ULL + rate / 2) / rate;
    completion.objects = asf::attributeObjects(attributes.attributes(), &completion.objectCount);
    if (result == S_OK) result = output_.finish(completion);
    return result;
}

}  // namespace mediaruntime

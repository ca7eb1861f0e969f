/*
 * Opens a file, lists its streams as outputs and delivers decoded audio one sample at a time. Open
 * reads the attributes first, since the decoder needs their play duration, then opens the decoder
 * and tries to start a DecodeAhead on it; GetNextSample takes from that, or from the decoder
 * directly when there is none. A non-null decoder_ marks the reader as open, and the calls that
 * need a file fail with NS_E_INVALID_REQUEST without it. After Close, Open may be called again.
 */
#include "sync_reader.h"

#include "regular_file.h"

#include <new>
#include <string>
#include <system_error>

namespace mediaruntime {
namespace {

// Copies a name by the runtime's rule for name buffers: null asks for the
// length (in characters, terminator included); too small is an error.
HRESULT copyName(const std::u16string &text, WCHAR *name, WORD *length) {
    if (length == nullptr) return E_POINTER;
    // The texts passed here are empty or a DWORD in decimal, at most 10 digits, so the length with
    // terminator is at most 11 and fits a WORD.
    WORD needed = static_cast<WORD>(text.size() + 1);
    if (name == nullptr) {
        *length = needed;
        return S_OK;
    }
    if (*length < needed) {
        *length = needed;
        return NS_E_SDK_BUFFERTOOSMALL;
    }
    text.copy(name, text.size());
    name[text.size()] = 0;
    *length = needed;
    return S_OK;
}

std::u16string decimal(DWORD number) {
    std::string digits = std::to_string(number);
    return std::u16string(digits.begin(), digits.end());
}

}  // namespace

HRESULT OutputMediaProps::GetStreamGroupName(WCHAR *name, WORD *length) { return copyName(u"", name, length); }

// Names count from one: output 0 is called 1 and needs a buffer of 2 characters.
HRESULT OutputMediaProps::GetConnectionName(WCHAR *name, WORD *length) {
    return copyName(decimal(outputNumber_ + 1), name, length);
}

HRESULT SyncReader::Open(const WCHAR *fileName) {
    if (fileName == nullptr) return E_POINTER;
    if (decoder_) return NS_E_INVALID_REQUEST;
    std::string path;
    if (!pathOfFileName(fileName, &path)) return E_INVALIDARG;
    try {
        // Kept local until every step has succeeded, so a failed Open leaves decoder_ null and the
        // reader can be tried again.
        auto decoder = std::make_unique<AudioDecoder>();
        HRESULT result = openAttributes(path);
        if (SUCCEEDED(result) && !attributes().entryCountsFit()) result = NS_E_INVALID_INPUT_FORMAT;
        if (SUCCEEDED(result)) result = decoder->open(path, attributes().properties().playDuration);
        if (FAILED(result)) {
            closeAttributes();
            return result;
        }
        decoder_ = std::move(decoder);
        startDecodingAhead();
        return S_OK;
    } catch (const std::bad_alloc &) {
        closeAttributes();
        return E_OUTOFMEMORY;
    }
}

void SyncReader::startDecodingAhead() {
    // A thread that cannot be started is no failure of Open: ahead_ stays null and GetNextSample
    // decodes on the caller's thread.
    try {
        ahead_ = std::make_unique<DecodeAhead>(*decoder_);
    } catch (const std::system_error &) {
        ahead_.reset();
    } catch (const std::bad_alloc &) {
        ahead_.reset();
    }
}

HRESULT SyncReader::Close() {
    if (!decoder_) return NS_E_INVALID_REQUEST;
    // The thread uses the decoder, so it has to be stopped before the decoder is destroyed.
    ahead_.reset();
    decoder_.reset();
    closeAttributes();
    return S_OK;
}

HRESULT SyncReader::GetOutputCount(DWORD *count) {
    if (count == nullptr) return E_POINTER;
    if (!decoder_) return NS_E_INVALID_REQUEST;
    *count = static_cast<DWORD>(decoder_->outputs().size());
    return S_OK;
}

MediaType SyncReader::outputType(const StreamOutput &output) const {
    if (output.audio) {
        const PcmFormat &pcm = decoder_->format();
        WAVEFORMATEX format{};
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.nChannels = pcm.channels;
        format.nSamplesPerSec = pcm.rate;
        // At 44100 frames a second and 4 bytes a frame, this and the next line give 4 and 176400.
        format.nBlockAlign = pcm.frameBytes();
        format.nAvgBytesPerSec = pcm.rate * pcm.frameBytes();
        format.wBitsPerSample = pcm.bits;
        return MediaType::audio(format, nullptr, 0, WMMEDIASUBTYPE_PCM);
    }
    WM_MEDIA_TYPE type{};
    type.majortype = WMMEDIATYPE_Video;
    type.subtype = audioSubtypeOf(output.formatTag);  // the fourcc form of the same base GUID
    type.bTemporalCompression = TRUE;
    MediaType result;
    result.assign(type);
    return result;
}

HRESULT SyncReader::GetOutputProps(DWORD outputNumber, IWMOutputMediaProps **props) {
    if (props == nullptr) return E_POINTER;
    *props = nullptr;
    if (!decoder_) return NS_E_INVALID_REQUEST;
    const auto &outputs = decoder_->outputs();
    if (outputNumber >= outputs.size()) return E_INVALIDARG;
    auto *object = new (std::nothrow) OutputMediaProps(outputNumber);
    if (object == nullptr) return E_OUTOFMEMORY;
    // The object already exists here, so running out of memory while building its type has to
    // release it.
    try {
        object->mediaType = outputType(outputs[outputNumber]);
    } catch (const std::bad_alloc &) {
        object->Release();
        return E_OUTOFMEMORY;
    }
    *props = object;
    return S_OK;
}

// Stream 0 asks for every stream; only the audio stream delivers samples
// (video is not decoded), so a video stream's number is at its end at once.
HRESULT SyncReader::GetNextSample(WORD streamNumber, INSSBuffer **sample, QWORD *time, QWORD *duration, DWORD *flags,
                                  DWORD *outputNumber, WORD *sampleStream) {
    if (sample == nullptr) return E_POINTER;
    *sample = nullptr;
    if (!decoder_) return NS_E_INVALID_REQUEST;
    const auto &outputs = decoder_->outputs();
    int audio = decoder_->audioOutput();
    if (streamNumber != 0) {
        bool known = false;
        for (const StreamOutput &output : outputs) known = known || output.streamNumber == streamNumber;
        if (!known) return E_INVALIDARG;
        // A negative audio means no output is audio, so it is tested before it is used as an
        // index.
        if (audio < 0 || outputs[audio].streamNumber != streamNumber) return NS_E_NO_MORE_SAMPLES;
    }
    DecodedSample decoded;
    HRESULT result;
    try {
        result = ahead_ ? ahead_->next(&decoded) : decoder_->next(&decoded);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    // At the end or on a failure the caller gets a null sample and the other outputs are left
    // untouched.
    if (result != S_OK) return result;
    *sample = decoded.buffer;
    // The reference held by decoded passes to the caller, so nothing is released here.
    if (time != nullptr) *time = decoded.time;
    if (duration != nullptr) *duration = decoded.duration;
    if (flags != nullptr) *flags = WM_SF_CLEANPOINT;
    if (outputNumber != nullptr) *outputNumber = static_cast<DWORD>(audio);
    if (sampleStream != nullptr) *sampleStream = outputs[audio].streamNumber;
    return S_OK;
}

}  // namespace mediaruntime

extern "C" HRESULT WMCreateSyncReader(IUnknown *certificate, DWORD rights, IWMSyncReader **reader) {
    if (reader == nullptr) return E_POINTER;
    *reader = new (std::nothrow) mediaruntime::SyncReader();
    return *reader != nullptr ? S_OK : E_OUTOFMEMORY;
}

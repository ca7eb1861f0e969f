/*
 * Puts the runtime's writer interfaces over one WritingSession. The Set calls only collect state:
 * the profile fixes the stream format and a default input type, which SetInputProps may replace,
 * and the file name gives the path. BeginWriting turns that state into a session, WriteSample
 * passes bytes to it, and EndWriting finishes it with the attributes gathered so far. Whether a
 * session exists decides what is allowed: the profile, name and input type can change only without
 * one, and samples need one. Attribute calls go straight to the store and do not look at the
 * session.
 */
#include "writer.h"

#include "no_throw.h"
#include "profile.h"
#include "regular_file.h"
#include "sample_buffer.h"
#include "stream_config.h"
#include "writing_session.h"

#include <cstring>

namespace mediaruntime {
namespace {

class InputProps final : public MediaPropsOf<IWMInputMediaProps> {
public:
    HRESULT GetConnectionName(WCHAR *name, WORD *length) override { return copyOutName(u"Audio", name, length); }
    HRESULT GetGroupName(WCHAR *name, WORD *length) override { return copyOutName(u"", name, length); }
};

// The PCM a new writer expects: 16-bit at the stream's rate and channels.
MediaType defaultInputType(const CodecFormat &stream) {
    // The last two fields follow from the first ones, so the order matters: stereo at 44100 Hz
    // gives a block of 2 * 2 = 4 bytes and 44100 * 4 = 176400 bytes per second.
    WAVEFORMATEX pcm{};
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    pcm.nChannels = stream.channels;
    pcm.nSamplesPerSec = stream.sampleRate;
    pcm.wBitsPerSample = 16;
    pcm.nBlockAlign = static_cast<WORD>(pcm.nChannels * 2);
    pcm.nAvgBytesPerSec = pcm.nSamplesPerSec * pcm.nBlockAlign;
    return MediaType::audio(pcm, nullptr, 0, WMMEDIASUBTYPE_PCM);
}

// The media type behind any IWMMediaProps, by its size-then-data rule.
HRESULT mediaTypeOf(IWMMediaProps *props, MediaType &type) {
    // The first call, with no buffer, only asks for the size. Anything shorter than the structure
    // is refused, since the copy below would read past the buffer.
    DWORD size = 0;
    HRESULT result = props->GetMediaType(nullptr, &size);
    if (result != S_OK) return result;
    if (size < sizeof(WM_MEDIA_TYPE)) return E_INVALIDARG;
    std::vector<BYTE> buffer(size);
    result = props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE *>(buffer.data()), &size);
    if (result != S_OK) return result;
    // The copied structure still points at its format block inside buffer, so buffer has to live
    // until assign has run.
    WM_MEDIA_TYPE copy;
    std::memcpy(&copy, buffer.data(), sizeof copy);
    // The format block must lie inside what the object handed out.
    const BYTE *end = buffer.data() + buffer.size();
    // The pointer is compared with end first, so the subtraction cannot go negative. Where the
    // structure takes 88 bytes and size is 106, a block starting at offset 88 may have a cbFormat
    // of up to 18; 19 is refused.
    if (copy.cbFormat > 0 && (copy.pbFormat < buffer.data() + sizeof copy || copy.pbFormat > end ||
                              copy.cbFormat > static_cast<size_t>(end - copy.pbFormat)))
        return E_INVALIDARG;
    return type.assign(copy) ? S_OK : E_INVALIDARG;
}

// The subtype has to agree with the format tag as well: a type that names one encoding and carries
// another is turned down.
bool isPcmType(const MediaType &type) {
    const WAVEFORMATEX *format = type.waveFormat();
    return type.type().majortype == WMMEDIATYPE_Audio && format != nullptr &&
           type.type().subtype == audioSubtypeOf(format->wFormatTag) && isAcceptedInput(*format);
}

}  // namespace

Writer::Writer() = default;
Writer::~Writer() = default;

Writer *Writer::create() {
    silenceFfmpegLog();
    // Gives null instead of throwing when memory is short; WMCreateWriter turns that into
    // E_OUTOFMEMORY.
    return new (std::nothrow) Writer();
}

HRESULT Writer::SetProfileByID(REFGUID) { return E_NOTIMPL; }

HRESULT Writer::SetProfile(IWMProfile *profile) {
    return noThrow([&]() -> HRESULT {
        if (profile == nullptr) return E_POINTER;
        if (session_) return NS_E_INVALID_REQUEST;
        // Only this runtime's own Profile class will do, because the stream is read through its
        // members and not through the interface.
        Profile *own = dynamic_cast<Profile *>(profile);
        if (own == nullptr || own->streams().size() != 1) return E_INVALIDARG;
        const StreamConfig &stream = *own->streams()[0].get();
        const WAVEFORMATEX *format = stream.mediaType().waveFormat();
        if (stream.streamType() != WMMEDIATYPE_Audio || format == nullptr) return E_INVALIDARG;
        const CodecFormat *codec = findCodecFormat(*format);
        if (codec == nullptr) return NS_E_AUDIO_CODEC_NOT_INSTALLED;
        // Nothing is stored until every check has passed, so a refused profile leaves the earlier
        // one in force. A successful call resets the input type, so SetInputProps has to come
        // after it to have effect.
        stream_ = *codec;
        inputType_ = defaultInputType(stream_);
        hasProfile_ = true;
        return S_OK;
    });
}

HRESULT Writer::SetOutputFilename(const WCHAR *name) {
    return noThrow([&]() -> HRESULT {
        if (name == nullptr) return E_POINTER;
        if (session_) return NS_E_INVALID_REQUEST;
        std::string path;
        if (!pathOfFileName(name, &path)) return E_INVALIDARG;
        // Only remembers the path; the file itself is created by BeginWriting.
        path_ = std::move(path);
        return S_OK;
    });
}

HRESULT Writer::GetInputCount(DWORD *count) {
    if (count == nullptr) return E_POINTER;
    if (!hasProfile_) return NS_E_INVALID_REQUEST;
    *count = 1;
    return S_OK;
}

HRESULT Writer::GetInputProps(DWORD input, IWMInputMediaProps **props) {
    return noThrow([&]() -> HRESULT {
        if (props == nullptr) return E_POINTER;
        *props = nullptr;
        if (!hasProfile_) return NS_E_INVALID_REQUEST;
        if (input != 0) return E_INVALIDARG;
        // Every call builds a new object for the caller; the writer keeps no pointer to it.
        InputProps *created = new InputProps();
        created->mediaType = inputType_;
        *props = created;
        return S_OK;
    });
}

HRESULT Writer::SetInputProps(DWORD input, IWMInputMediaProps *props) {
    return noThrow([&]() -> HRESULT {
        if (props == nullptr) return E_POINTER;
        if (!hasProfile_) return NS_E_INVALID_REQUEST;
        if (input != 0) return E_INVALIDARG;
        if (session_) return NS_E_INVALID_REQUEST;
        // Read into a local first, so that a type that fails a check leaves the current input type
        // as it was.
        MediaType type;
        HRESULT result = mediaTypeOf(props, type);
        if (result != S_OK) return result;
        if (!isPcmType(type)) return NS_E_INVALID_INPUT_FORMAT;
        inputType_ = std::move(type);
        return S_OK;
    });
}

HRESULT Writer::BeginWriting() {
    return noThrow([&]() -> HRESULT {
        if (!hasProfile_ || path_.empty() || session_) return NS_E_INVALID_REQUEST;
        auto session = std::make_unique<WritingSession>();
        // The wave format can be used without a check here: it comes from SetProfile's default or
        // has passed isPcmType. The session is stored only after begin succeeds, so after a
        // failure the settings can be changed and the call repeated.
        HRESULT result = session->begin(stream_, *inputType_.waveFormat(), path_);
        if (result != S_OK) return result;
        session_ = std::move(session);
        return S_OK;
    });
}

HRESULT Writer::EndWriting() {
    return noThrow([&]() -> HRESULT {
        if (!session_) return NS_E_INVALID_REQUEST;
        // The session ends here whatever happens: a failed file is closed,
        // never written to again.
        std::unique_ptr<WritingSession> session = std::move(session_);
        // session_ is already empty at this point, so the writer takes settings again even when
        // end reports an error.
        return session->end(attributes_);
    });
}

HRESULT Writer::AllocateSample(DWORD size, INSSBuffer **sample) {
    if (sample == nullptr) return E_POINTER;
    *sample = SampleBuffer::create(size);
    return *sample != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT Writer::WriteSample(DWORD input, QWORD, DWORD, INSSBuffer *sample) {
    return noThrow([&]() -> HRESULT {
        if (sample == nullptr) return E_POINTER;
        if (input != 0) return E_INVALIDARG;
        if (!session_) return NS_E_INVALID_REQUEST;
        BYTE *bytes = nullptr;
        DWORD length = 0;
        HRESULT result = sample->GetBufferAndLength(&bytes, &length);
        if (result != S_OK) return result;
        // A buffer that claims bytes but gives no address would be read through a null pointer in
        // the session.
        if (bytes == nullptr && length > 0) return E_INVALIDARG;
        return session_->write(bytes, length);
    });
}

HRESULT Writer::Flush() {
    // Drains the encoder only: an incomplete input frame or a data object that is not yet full
    // stays in the session.
    return noThrow([&]() -> HRESULT { return session_ ? session_->flush() : NS_E_INVALID_REQUEST; });
}

HRESULT Writer::GetAttributeCount(WORD streamNumber, WORD *count) { return attributes_.count(streamNumber, count); }

HRESULT Writer::GetAttributeByIndex(WORD index, WORD *streamNumber, WCHAR *name, WORD *nameLength,
                                    WMT_ATTR_DATATYPE *type, BYTE *value, WORD *length) {
    return attributes_.getByIndex(index, streamNumber, name, nameLength, type, value, length);
}

HRESULT Writer::GetAttributeByName(WORD *streamNumber, LPCWSTR name, WMT_ATTR_DATATYPE *type, BYTE *value,
                                   WORD *length) {
    return attributes_.getByName(streamNumber, name, type, value, length);
}

HRESULT Writer::SetAttribute(WORD streamNumber, LPCWSTR name, WMT_ATTR_DATATYPE type, const BYTE *value, WORD length) {
    return attributes_.set(streamNumber, name, type, value, length);
}

HRESULT Writer::SetLiveSource(BOOL) {
    // Files are written as fast as samples come, live or not.
    return S_OK;
}

HRESULT Writer::IsRealTime(BOOL *realTime) {
    if (realTime == nullptr) return E_POINTER;
    *realTime = FALSE;
    return S_OK;
}

}  // namespace mediaruntime

// The first argument is ignored. The new object's count of 1 belongs to the caller, who gives it
// up with Release.
extern "C" HRESULT WMCreateWriter(IUnknown *, IWMWriter **writer) {
    if (writer == nullptr) return E_POINTER;
    *writer = mediaruntime::Writer::create();
    return *writer != nullptr ? S_OK : E_OUTOFMEMORY;
}

/*
 * Stands in for the Windows Media Format writer and profile objects in encoder tests, keeping
 * everything in memory. Nearly every state-changing or creating call goes through logAndFail,
 * which records its name and can return a scripted result. The profile side reads and logs to
 * profileWorld, the writer side to writerWorld, and a test inspects both afterwards. A test calls
 * resetWorlds to start from known state, then passes fakeRuntime to the encoder, whose two factory
 * functions lead to all the other objects.
 */
#include "fake_runtime.h"

#include "sample_buffer.h"

#include <cstring>

namespace fakes {

// Raised in the constructors and lowered in the destructors of the COM fakes below, so a value
// that doesn't return to its starting point after a test means a reference was leaked.
int liveObjects = 0;
ProfileWorld profileWorld;
WriterWorld writerWorld;

namespace {

// The video format type: not a WAVEFORMATEX.
const GUID kOtherFormatType = {0x05589f80, 0xc356, 0x11ce, {0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a}};

// Logs before it checks for failure, so a call that is made to fail still appears in the log. The
// match is on the whole string, arguments included: a failure set for "GetInputProps(0)" leaves
// "GetInputProps(1)" alone. Nothing clears the failure, so each later call with the same text gets
// it too. Either pointer may be null, which turns off that half.
HRESULT logAndFail(std::vector<std::string> *log, const Failure *failure, const std::string &call) {
    if (log) log->push_back(call);
    if (failure && failure->call == call) return failure->result;
    return S_OK;
}

mediaruntime::MediaType mediaTypeOf(const Format &format) {
    WAVEFORMATEX wave{};
    wave.wFormatTag = format.tag;
    wave.nChannels = format.channels;
    wave.nSamplesPerSec = format.sampleRate;
    wave.nAvgBytesPerSec = format.bytesPerSecond;
    wave.nBlockAlign = format.blockAlign;
    wave.wBitsPerSample = 16;
    auto type = mediaruntime::MediaType::audio(wave, format.extra.data(), static_cast<WORD>(format.extra.size()),
                                               mediaruntime::audioSubtypeOf(format.tag));
    // Keeps the same format bytes but labels them with another format type, so code that reads the
    // block as a WAVEFORMATEX without checking formattype can be caught.
    if (!format.waveFormat) {
        // A separate copy, so that assign isn't handed a pointer into the object it is
        // overwriting.
        std::vector<BYTE> block = type.format();
        WM_MEDIA_TYPE other = type.type();
        other.formattype = kOtherFormatType;
        other.pbFormat = block.data();
        type.assign(other);
    }
    return type;
}

}  // namespace

// ---- StreamConfig ----

StreamConfig::StreamConfig() { ++liveObjects; }
StreamConfig::~StreamConfig() { --liveObjects; }
HRESULT StreamConfig::step(const char *call) { return logAndFail(log, failure, call); }

HRESULT StreamConfig::GetStreamType(GUID *type) {
    *type = WMMEDIATYPE_Audio;
    return S_OK;
}
HRESULT StreamConfig::GetStreamNumber(WORD *n) {
    *n = number;
    return S_OK;
}
// The setters for number, name, connection and bitrate store first and report afterwards, so the
// new value stays even when the scripted result is a failure.
HRESULT StreamConfig::SetStreamNumber(WORD n) {
    number = n;
    return step("SetStreamNumber");
}
HRESULT StreamConfig::SetStreamName(const WCHAR *n) {
    name = n;
    return step("SetStreamName");
}
HRESULT StreamConfig::SetConnectionName(const WCHAR *n) {
    connection = n;
    return step("SetConnectionName");
}
HRESULT StreamConfig::GetBitrate(DWORD *b) {
    *b = bitrate;
    return S_OK;
}
HRESULT StreamConfig::SetBitrate(DWORD b) {
    bitrate = b;
    return step("SetBitrate");
}
HRESULT StreamConfig::GetType(GUID *type) {
    *type = WMMEDIATYPE_Audio;
    return S_OK;
}
// Callers ask twice: with a null type to learn the size, then with a buffer of that size. The two
// passes are logged under different names so a test can fail either one alone.
HRESULT StreamConfig::GetMediaType(WM_MEDIA_TYPE *type, DWORD *size) {
    HRESULT hr = step(type ? "GetMediaType(data)" : "GetMediaType(size)");
    return FAILED(hr) ? hr : mediaType.copyOut(type, size);
}
// Unlike the simple setters, a scripted failure here returns before the stored media type is
// touched.
HRESULT StreamConfig::SetMediaType(WM_MEDIA_TYPE *type) {
    HRESULT hr = step("SetMediaType");
    if (FAILED(hr)) return hr;
    return mediaType.assign(*type) ? S_OK : E_INVALIDARG;
}

// ---- Profile ----

Profile::Profile() { ++liveObjects; }
Profile::~Profile() { --liveObjects; }
HRESULT Profile::GetVersion(WMT_VERSION *v) {
    *v = version;
    return S_OK;
}
HRESULT Profile::SetName(const WCHAR *n) {
    name = n;
    return logAndFail(log, failure, "SetName");
}
HRESULT Profile::GetStreamCount(DWORD *count) {
    *count = static_cast<DWORD>(streams.size());
    return S_OK;
}
HRESULT Profile::GetStream(DWORD index, IWMStreamConfig **config) {
    if (index >= streams.size()) return E_INVALIDARG;
    *config = streams[index].get();
    (*config)->AddRef();
    return S_OK;
}
HRESULT Profile::CreateNewStream(REFGUID type, IWMStreamConfig **config) {
    HRESULT hr = logAndFail(log, failure, "CreateNewStream");
    if (FAILED(hr)) return hr;
    if (type != WMMEDIATYPE_Audio) return E_INVALIDARG;
    auto *stream = new StreamConfig;
    // The stream shares the profile's log and failure script, so its calls land in the same
    // ordered list.
    stream->log = log;
    stream->failure = failure;
    *config = stream;
    return hr;
}
HRESULT Profile::AddStream(IWMStreamConfig *config) {
    HRESULT hr = logAndFail(log, failure, "AddStream");
    if (FAILED(hr)) return hr;
    // The profile needs a reference of its own because the caller keeps and later releases its
    // own; adopt then takes over the one added here without adding another.
    config->AddRef();
    streams.push_back(ComPtr<IWMStreamConfig>::adopt(config));
    return hr;
}

// ---- ProfileManager ----

ProfileManager::ProfileManager() { ++liveObjects; }
ProfileManager::~ProfileManager() { --liveObjects; }

HRESULT ProfileManager::QueryInterface(REFIID riid, void **out) {
    // Only the request for codec info is logged and can be made to fail; other interface lookups
    // go straight to the base class.
    if (riid == IID_IWMCodecInfo) {
        HRESULT hr = logAndFail(&profileWorld.log, &profileWorld.failure, "QueryInterface(IWMCodecInfo)");
        if (FAILED(hr)) {
            *out = nullptr;
            return hr;
        }
    }
    return ComObject::QueryInterface(riid, out);
}
HRESULT ProfileManager::CreateEmptyProfile(WMT_VERSION version, IWMProfile **profile) {
    HRESULT hr = logAndFail(&profileWorld.log, &profileWorld.failure, "CreateEmptyProfile");
    if (FAILED(hr)) return hr;
    auto *p = new Profile;
    p->version = version;
    p->log = &profileWorld.log;
    p->failure = &profileWorld.failure;
    *profile = p;
    return hr;
}
HRESULT ProfileManager::GetCodecInfoCount(REFGUID type, DWORD *count) {
    // The count is filled in even when a failure is scripted, so callers have to go by the result.
    HRESULT hr = logAndFail(&profileWorld.log, &profileWorld.failure, "GetCodecInfoCount");
    *count = type == WMMEDIATYPE_Audio ? static_cast<DWORD>(profileWorld.codecs.size()) : 0;
    return hr;
}
HRESULT ProfileManager::GetCodecFormatCount(REFGUID type, DWORD codec, DWORD *count) {
    HRESULT hr = logAndFail(&profileWorld.log, &profileWorld.failure, "GetCodecFormatCount");
    // Bad arguments win over a scripted result here, whereas GetCodecFormat checks the scripted
    // failure first.
    if (type != WMMEDIATYPE_Audio || codec >= profileWorld.codecs.size()) return E_INVALIDARG;
    *count = static_cast<DWORD>(profileWorld.codecs[codec].size());
    return hr;
}
HRESULT ProfileManager::GetCodecFormat(REFGUID type, DWORD codec, DWORD format, IWMStreamConfig **config) {
    HRESULT hr = logAndFail(&profileWorld.log, &profileWorld.failure, "GetCodecFormat");
    if (FAILED(hr)) return hr;
    if (type != WMMEDIATYPE_Audio || codec >= profileWorld.codecs.size() || format >= profileWorld.codecs[codec].size())
        return E_INVALIDARG;
    auto *stream = new StreamConfig;
    stream->mediaType = mediaTypeOf(profileWorld.codecs[codec][format]);
    stream->log = &profileWorld.log;
    stream->failure = &profileWorld.failure;
    *config = stream;
    return hr;
}

HRESULT CreateProfileManager(IWMProfileManager **manager) {
    // Logged under the name of the real entry point, not of this function; a scripted failure must
    // use that name.
    HRESULT hr = logAndFail(&profileWorld.log, &profileWorld.failure, "WMCreateProfileManager");
    if (FAILED(hr)) return hr;
    *manager = new ProfileManager;
    return hr;
}

// ---- Writer ----

InputProps::InputProps() { ++liveObjects; }
InputProps::~InputProps() { --liveObjects; }
HRESULT InputProps::SetMediaType(WM_MEDIA_TYPE *type) {
    HRESULT hr = logAndFail(&writerWorld.log, &writerWorld.failure, "InputProps::SetMediaType");
    // Compares with S_OK rather than using FAILED, so a scripted success code such as S_FALSE also
    // stops the type from being recorded.
    if (hr != S_OK) return hr;
    // Kept in the world rather than only in this object, so a test can read it after the props
    // have been released.
    writerWorld.inputType.assign(*type);
    return MediaPropsOf::SetMediaType(type);
}

namespace {

class Writer final : public mediaruntime::ComObject<IWMWriter, IWMHeaderInfo, IWMWriterAdvanced> {
public:
    Writer() { ++liveObjects; }
    ~Writer() override { --liveObjects; }

    HRESULT QueryInterface(REFIID riid, void **out) override {
        const char *name = riid == IID_IWMHeaderInfo       ? "QueryInterface(IWMHeaderInfo)"
                           : riid == IID_IWMWriterAdvanced ? "QueryInterface(IWMWriterAdvanced)"
                                                           : nullptr;
        // Interfaces without a name here are neither logged nor made to fail.
        HRESULT hr = name ? step(name) : S_OK;
        if (FAILED(hr)) {
            *out = nullptr;
            return hr;
        }
        HRESULT found = ComObject::QueryInterface(riid, out);
        // A scripted success code such as S_FALSE reaches the caller along with a valid pointer,
        // but a failed lookup takes precedence over it.
        return found == S_OK ? hr : found;
    }

    HRESULT SetProfileByID(REFGUID) override { return step("SetProfileByID"); }
    HRESULT SetProfile(IWMProfile *profile) override {
        // Starts at zero so that a failed count reads as "not one stream". The profile is only
        // examined during the call; no reference is kept.
        DWORD streams = 0;
        profile->GetStreamCount(&streams);
        writerWorld.profileHadOneStream = streams == 1;
        return step("SetProfile");
    }
    HRESULT SetOutputFilename(const WCHAR *name) override {
        writerWorld.outputName = name;
        return step("SetOutputFilename");
    }
    HRESULT GetInputCount(DWORD *count) override {
        *count = 1;
        return step("GetInputCount");
    }
    HRESULT GetInputProps(DWORD input, IWMInputMediaProps **props) override {
        HRESULT hr = step("GetInputProps(" + std::to_string(input) + ")");
        if (FAILED(hr)) return hr;
        *props = new InputProps;
        return hr;
    }
    // The props argument is ignored: the input type was already recorded by
    // InputProps::SetMediaType.
    HRESULT SetInputProps(DWORD input, IWMInputMediaProps *) override {
        return step("SetInputProps(" + std::to_string(input) + ")");
    }
    HRESULT BeginWriting() override { return step("BeginWriting"); }
    HRESULT EndWriting() override { return step("EndWriting"); }
    HRESULT AllocateSample(DWORD size, INSSBuffer **sample) override {
        HRESULT hr = step("AllocateSample(" + std::to_string(size) + ")");
        if (FAILED(hr)) return hr;
        // Capped at size so the unsigned subtraction can't wrap. With a shortfall of 100, a
        // request for 4096 yields 3996 bytes and a request for 50 yields 0. The log shows the
        // requested size, not the reduced one.
        DWORD shortBy = writerWorld.sampleCapacityShortBy < size ? writerWorld.sampleCapacityShortBy : size;
        *sample = mediaruntime::SampleBuffer::create(size - shortBy);
        return hr;
    }
    HRESULT WriteSample(DWORD input, QWORD time, DWORD flags, INSSBuffer *sample) override {
        BYTE *bytes = nullptr;
        DWORD length = 0;
        sample->GetBufferAndLength(&bytes, &length);
        // The bytes are copied because the caller may refill or release the buffer after this
        // call. The sample is recorded even if the scripted result is a failure.
        writerWorld.samples.push_back(Sample{time, flags, std::vector<BYTE>(bytes, bytes + length)});
        return step("WriteSample(" + std::to_string(input) + ")");
    }
    HRESULT Flush() override { return step("Flush"); }

    // Counts the attributes set on any stream, since the stream number is ignored and not stored
    // with them.
    HRESULT GetAttributeCount(WORD, WORD *count) override {
        *count = static_cast<WORD>(writerWorld.attributes.size());
        return S_OK;
    }
    HRESULT GetAttributeByIndex(WORD, WORD *, WCHAR *, WORD *, WMT_ATTR_DATATYPE *, BYTE *, WORD *) override {
        return E_NOTIMPL;
    }
    HRESULT GetAttributeByName(WORD *, LPCWSTR, WMT_ATTR_DATATYPE *, BYTE *, WORD *) override { return E_NOTIMPL; }
    HRESULT SetAttribute(WORD stream, LPCWSTR name, WMT_ATTR_DATATYPE type, const BYTE *value, WORD length) override {
        writerWorld.attributes.push_back(Attribute{name, type, std::vector<BYTE>(value, value + length)});
        return step("SetAttribute(" + std::to_string(stream) + ")");
    }

    HRESULT SetLiveSource(BOOL live) override { return step(live ? "SetLiveSource(TRUE)" : "SetLiveSource(FALSE)"); }
    HRESULT IsRealTime(BOOL *realTime) override {
        *realTime = FALSE;
        return S_OK;
    }

private:
    // Uses writerWorld directly, where StreamConfig and Profile go through pointers set by their
    // creator.
    HRESULT step(const std::string &call) { return logAndFail(&writerWorld.log, &writerWorld.failure, call); }
};

}  // namespace

HRESULT CreateWriter(IUnknown *, IWMWriter **writer) {
    HRESULT hr = logAndFail(&writerWorld.log, &writerWorld.failure, "WMCreateWriter");
    if (FAILED(hr)) return hr;
    *writer = new Writer;
    return hr;
}

// Also drops any scripted failure. The default is one codec offering one default format.
// liveObjects is left alone, so objects that outlive a reset still count. The worlds are assigned
// in place, so log pointers held by such objects stay valid but write into the new log.
void resetWorlds() {
    profileWorld = ProfileWorld();
    profileWorld.codecs = {{Format{}}};
    writerWorld = WriterWorld();
}

encoder::Runtime fakeRuntime() {
    encoder::Runtime runtime;
    runtime.createProfileManager = CreateProfileManager;
    runtime.createWriter = CreateWriter;
    return runtime;
}

}  // namespace fakes

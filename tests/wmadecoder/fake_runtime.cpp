/*
 * Replaces the media runtime and the sample-rate converter with doubles that are steered by
 * scenario structs and watched through journals. The two WMCreate functions hand out a reader or
 * an editor unless the scenario sets a failure, and those lead on to header attributes, output
 * formats and sample buffers. The converter's journal holds both its settings and its call
 * history. All this state is shared by every object, so call resetAll() between tests and fill in
 * the scenario before the code under test runs.
 */
#include "fake_runtime.h"

#include "mediaruntime/com_object.h"

#include <cstring>

#include "zorbalt/SampleRateConverter2.h"

namespace fake {
namespace {

ReaderScenario readerScenario;
ReaderJournal journal;
EditorScenario editorScenario;
ConverterJournal converterJournal;

// Owns one sample's bytes. SetLength() refuses, so the vector is never resized and the pointer
// from GetBuffer() holds while the object lives.
class Buffer : public mediaruntime::ComObject<INSSBuffer> {
public:
    explicit Buffer(std::vector<BYTE> bytes) : bytes_(std::move(bytes)) {}
    HRESULT GetLength(DWORD *length) override {
        *length = static_cast<DWORD>(bytes_.size());
        return S_OK;
    }
    HRESULT SetLength(DWORD) override { return E_NOTIMPL; }
    HRESULT GetMaxLength(DWORD *length) override { return GetLength(length); }
    HRESULT GetBuffer(BYTE **data) override {
        *data = bytes_.data();
        return S_OK;
    }
    HRESULT GetBufferAndLength(BYTE **data, DWORD *length) override {
        *data = bytes_.data();
        return GetLength(length);
    }

private:
    std::vector<BYTE> bytes_;
};

class OutputProps : public mediaruntime::ComObject<IWMOutputMediaProps> {
public:
    HRESULT GetType(GUID *) override { return E_NOTIMPL; }
    // Follows the two-call pattern: a null type asks only for the size, and a second call fills a
    // block of that size. Each call has its own scripted result, so a test can let the size query
    // pass and the fill fail.
    HRESULT GetMediaType(WM_MEDIA_TYPE *type, DWORD *size) override {
        const ReaderScenario &s = readerScenario;
        const DWORD needed = sizeof(WM_MEDIA_TYPE) + (s.withFormatBlock ? sizeof(WAVEFORMATEX) : 0);
        if (type == nullptr) {
            *size = needed;
            return s.mediaTypeSizeResult;
        }
        if (s.mediaTypeResult != S_OK) return s.mediaTypeResult;
        if (*size < needed) return NS_E_SDK_BUFFERTOOSMALL;
        std::memset(type, 0, needed);
        type->majortype = s.majortype;
        type->subtype = WMMEDIASUBTYPE_PCM;
        type->formattype = WMFORMAT_WaveFormatEx;
        if (s.withFormatBlock) {
            type->cbFormat = sizeof(WAVEFORMATEX);
            // The format sits right behind the struct in the caller's own block, which is why
            // needed includes its size. The pointer is good only while that block stays in place.
            type->pbFormat = reinterpret_cast<BYTE *>(type) + sizeof(WM_MEDIA_TYPE);
            std::memcpy(type->pbFormat, &s.format, sizeof(WAVEFORMATEX));
        }
        return S_OK;
    }
    HRESULT SetMediaType(WM_MEDIA_TYPE *) override { return E_NOTIMPL; }
    HRESULT GetStreamGroupName(WCHAR *, WORD *) override { return E_NOTIMPL; }
    HRESULT GetConnectionName(WCHAR *, WORD *) override { return E_NOTIMPL; }
};

// Attributes with the runtime's rules: a null value asks for type and
// length, a block that is too small is an error.
class HeaderInfo : public mediaruntime::ComObject<IWMHeaderInfo> {
public:
    explicit HeaderInfo(std::map<std::u16string, Attribute> attributes) : attributes_(std::move(attributes)) {}
    HRESULT GetAttributeCount(WORD, WORD *) override { return E_NOTIMPL; }
    HRESULT GetAttributeByIndex(WORD, WORD *, WCHAR *, WORD *, WMT_ATTR_DATATYPE *, BYTE *, WORD *) override {
        return E_NOTIMPL;
    }
    HRESULT GetAttributeByName(WORD *stream, LPCWSTR name, WMT_ATTR_DATATYPE *type, BYTE *value,
                               WORD *length) override {
        if (stream == nullptr || name == nullptr || type == nullptr || length == nullptr) return E_INVALIDARG;
        auto found = attributes_.find(std::u16string(name));
        if (found == attributes_.end()) return ASF_E_NOTFOUND;
        const Attribute &a = found->second;
        *type = a.type;
        if (value == nullptr) {
            *length = static_cast<WORD>(a.bytes.size());
            return S_OK;
        }
        // The type has already been written here, but length keeps the caller's value: a 4-byte
        // block for an 8-byte attribute fails with length still 4.
        if (*length < a.bytes.size()) return NS_E_SDK_BUFFERTOOSMALL;
        std::memcpy(value, a.bytes.data(), a.bytes.size());
        *length = static_cast<WORD>(a.bytes.size());
        return S_OK;
    }
    HRESULT SetAttribute(WORD, LPCWSTR, WMT_ATTR_DATATYPE, const BYTE *, WORD) override { return E_NOTIMPL; }

private:
    std::map<std::u16string, Attribute> attributes_;
};

class SyncReader : public mediaruntime::ComObject<IWMSyncReader> {
public:
    // Readers are tracked by lifetime: the destructor lowers live, while mostLive keeps the peak,
    // so two readers alive at once leave 2 there after both are gone.
    SyncReader() {
        ++journal.created;
        int now = ++journal.live;
        int most = journal.mostLive.load();
        while (now > most && !journal.mostLive.compare_exchange_weak(most, now)) {}
    }
    ~SyncReader() override {
        ++journal.released;
        --journal.live;
    }
    // Builds a separate HeaderInfo on each query. Duration is the one attribute it can hold, and a
    // durationResult other than S_OK leaves it out, so a lookup ends in ASF_E_NOTFOUND.
    HRESULT QueryInterface(REFIID id, void **object) override {
        *object = nullptr;
        if (id != IID_IWMHeaderInfo || !readerScenario.withHeaderInfo) return E_NOINTERFACE;
        std::map<std::u16string, Attribute> attributes;
        if (readerScenario.durationResult == S_OK) attributes[u"Duration"] = qwordValue(readerScenario.duration);
        *object = static_cast<IWMHeaderInfo *>(new HeaderInfo(attributes));
        return S_OK;
    }
    HRESULT Open(const WCHAR *name) override {
        std::lock_guard<std::mutex> guard(journal.lock);
        journal.openedNames.emplace_back(name);
        return readerScenario.openResult;
    }
    HRESULT Close() override {
        ++journal.closeCalls;
        return S_OK;
    }
    HRESULT GetNextSample(WORD, INSSBuffer **sample, QWORD *time, QWORD *duration, DWORD *flags, DWORD *output,
                          WORD *stream) override {
        const auto &samples = readerScenario.samples;
        if (next_ >= samples.size()) {
            // Past the last sample a failing endResult is returned on each further call, while
            // S_OK replays the list without end. An empty list must leave here, because the modulo
            // and division below would divide by zero.
            if (readerScenario.endResult != S_OK || samples.empty()) return readerScenario.endResult;
            Sleep(1);
        }
        // With 3 samples and next_ at 7 this picks index 1, and the 7 / 3 = 2 full passes add
        // 20000 to its time.
        const Sample &source = samples[next_ % samples.size()];
        auto *buffer = new Buffer(source.bytes);
        BYTE *data = nullptr;
        buffer->GetBuffer(&data);
        {
            std::lock_guard<std::mutex> guard(journal.lock);
            // Keeps the address for comparison, not for reading later, since the memory belongs to
            // the Buffer.
            journal.sampleBuffers.push_back(data);
        }
        ++journal.samplesHandedOut;
        *sample = buffer;
        *time = source.time + (next_ / samples.size()) * 10000;
        *duration = 0;
        *flags = 0;
        *output = 0;
        *stream = 1;
        ++next_;
        return S_OK;
    }
    HRESULT GetOutputCount(DWORD *count) override {
        *count = readerScenario.outputCount;
        return readerScenario.outputCountResult;
    }
    HRESULT GetOutputProps(DWORD, IWMOutputMediaProps **props) override {
        *props = nullptr;
        if (readerScenario.outputPropsResult != S_OK) return readerScenario.outputPropsResult;
        *props = new OutputProps;
        return S_OK;
    }

private:
    size_t next_ = 0;
};

class MetadataEditor : public mediaruntime::ComObject<IWMMetadataEditor> {
public:
    HRESULT QueryInterface(REFIID id, void **object) override {
        *object = nullptr;
        // Unlike the reader, the editor offers the whole attribute map of its scenario, copied at
        // the moment of the query.
        if (id != IID_IWMHeaderInfo || !editorScenario.withHeaderInfo) return E_NOINTERFACE;
        *object = static_cast<IWMHeaderInfo *>(new HeaderInfo(editorScenario.attributes));
        return S_OK;
    }
    HRESULT Open(const WCHAR *) override { return editorScenario.openResult; }
    HRESULT Close() override { return S_OK; }
    HRESULT Flush() override { return S_OK; }
};

// Both blocks are shared by every converter and never resized, so the addresses Init() gives out
// stay valid. resetAll() leaves their contents alone.
std::vector<BYTE> converterInputBlock(32768);
std::vector<BYTE> converterOutputBlock(32768 * 16);

}  // namespace

ReaderScenario &reader() { return readerScenario; }
ReaderJournal &readerJournal() { return journal; }
EditorScenario &editor() { return editorScenario; }
ConverterJournal &converter() { return converterJournal; }

void resetAll() {
    readerScenario = ReaderScenario{};
    // Reset field by field because a struct with a mutex and atomics can't be assigned. Release
    // all readers first: one that outlives the reset would take live to -1 in its destructor.
    journal.created = journal.released = journal.live = journal.mostLive = 0;
    journal.closeCalls = journal.samplesHandedOut = 0;
    journal.openedNames.clear();
    journal.sampleBuffers.clear();
    editorScenario = EditorScenario{};
    converterJournal = ConverterJournal{};
}

Attribute stringValue(const std::u16string &text) {
    Attribute a{WMT_TYPE_STRING, {}};
    // The terminator counts towards the length: a text of 3 characters becomes (3 + 1) * 2 = 8
    // bytes, and c_str() supplies the last two.
    a.bytes.resize((text.size() + 1) * 2);
    std::memcpy(a.bytes.data(), text.c_str(), a.bytes.size());
    return a;
}

Attribute dwordValue(uint32_t value) {
    Attribute a{WMT_TYPE_DWORD, std::vector<BYTE>(4)};
    std::memcpy(a.bytes.data(), &value, 4);
    return a;
}

Attribute qwordValue(uint64_t value) {
    Attribute a{WMT_TYPE_QWORD, std::vector<BYTE>(8)};
    std::memcpy(a.bytes.data(), &value, 8);
    return a;
}

// Type and length aren't checked against each other, so a test can build a DWORD attribute of 3
// bytes.
Attribute bytesValue(WMT_ATTR_DATATYPE type, std::vector<BYTE> bytes) { return Attribute{type, std::move(bytes)}; }

}  // namespace fake

extern "C" HRESULT WMCreateSyncReader(IUnknown *, DWORD, IWMSyncReader **reader) {
    *reader = nullptr;
    if (fake::readerScenario.createResult != S_OK) return fake::readerScenario.createResult;
    *reader = new fake::SyncReader;
    return S_OK;
}

extern "C" HRESULT WMCreateEditor(IWMMetadataEditor **editor) {
    *editor = nullptr;
    if (fake::editorScenario.createResult != S_OK) return fake::editorScenario.createResult;
    *editor = new fake::MetadataEditor;
    return S_OK;
}

// The converter double: fixed blocks, a recorded call history, and a
// recognisable output (every target frame carries its index).
CSampleRateConverter2::CSampleRateConverter2() = default;
CSampleRateConverter2::~CSampleRateConverter2() = default;

int CSampleRateConverter2::Init(unsigned sourceBits, unsigned sourceChannels, unsigned sourceRate,
                                unsigned maxSourceBytes, unsigned targetBits, unsigned targetChannels,
                                unsigned targetRate, void **inputRef, void **outputRef) {
    auto &j = fake::converterJournal;
    ++j.initCalls;
    j.initArguments = {sourceBits, sourceChannels, sourceRate, maxSourceBytes, targetBits, targetChannels, targetRate};
    *inputRef = j.giveNoBlocks ? nullptr : fake::converterInputBlock.data();
    *outputRef = j.giveNoBlocks ? nullptr : fake::converterOutputBlock.data();
    // There are two ways to refuse: giveNoBlocks returns 0 with null pointers, refuseFormats
    // returns 0 with the blocks still set.
    return j.giveNoBlocks || j.refuseFormats ? 0 : 1;
}

unsigned CSampleRateConverter2::Resample(unsigned frames) {
    auto &j = fake::converterJournal;
    j.resampleFrames.push_back(frames);
    // Relies on the bits and channels logged by Init(). For 16-bit stereo, 16 / 8 * 2 = 4 bytes
    // per frame, so 100 frames copy 400 bytes; the product must not exceed the 32768 bytes of the
    // input block.
    unsigned bytesPerFrame = j.initArguments[0] / 8 * j.initArguments[1];
    j.lastInput.assign(fake::converterInputBlock.begin(), fake::converterInputBlock.begin() + frames * bytesPerFrame);
    return frames * j.framesPerSourceFrame;
}

unsigned CSampleRateConverter2::Flush() {
    ++fake::converterJournal.flushCalls;
    return fake::converterJournal.flushFrames;
}

/*
 * Windows Media writer calls become journal text here. Lines collect in pending_ during
 * configuration; BeginWriting opens the output file, puts those lines first, and from then on each
 * line is written and flushed until EndWriting adds the end line. A client calls SetProfile before
 * SetInputProps, and both of them and SetOutputFilename before BeginWriting; samples are accepted
 * only between BeginWriting and EndWriting. Methods that use fault() call it first, so an injected
 * failure wins over argument and state checks.
 */
#include "writer.h"

#include "faults.h"
#include "journal_format.h"
#include "utf8.h"

#include <cstring>

namespace wmvdouble {
namespace {

std::string number(unsigned long long value) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so 32 bytes leave room for
    // the terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%llu", value);
    return text;
}

}  // namespace

HRESULT STDMETHODCALLTYPE SampleBuffer::GetLength(DWORD *length) {
    return guarded([&]() -> HRESULT {
        if (!length) return E_POINTER;
        *length = length_;
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE SampleBuffer::SetLength(DWORD length) {
    return guarded([&]() -> HRESULT {
        // Only the reported length changes, never the storage: a buffer allocated with 100 bytes
        // accepts 0 to 100 and refuses 101, keeping its old length.
        if (length > maxLength_) return E_INVALIDARG;
        length_ = length;
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE SampleBuffer::GetMaxLength(DWORD *length) {
    return guarded([&]() -> HRESULT {
        if (!length) return E_POINTER;
        *length = maxLength_;
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE SampleBuffer::GetBuffer(BYTE **buffer) {
    return guarded([&]() -> HRESULT {
        // Asks for the fault directly, as a buffer has no journal to record it in.
        if (HRESULT hr = injectedResult("GetBuffer")) return hr;
        if (!buffer) return E_POINTER;
        *buffer = bytes_.data();
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE SampleBuffer::GetBufferAndLength(BYTE **buffer, DWORD *length) {
    return guarded([&]() -> HRESULT {
        if (!buffer || !length) return E_POINTER;
        *buffer = bytes_.data();
        *length = length_;
        return S_OK;
    });
}

// The magic line goes in before any call can be recorded, which makes it the first line of the
// file.
Writer::Writer() { pending_ = std::string(kJournalMagic) + "\n"; }

Writer::~Writer() {
    // Reached with an open file when EndWriting never ran; the journal then has no end line, which
    // tells a cut-off recording from a finished one.
    if (file_) std::fclose(file_);
}

void Writer::record(const std::string &line) {
    if (!file_) {
        pending_ += line;
        return;
    }
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
}

void Writer::recordCall(const char *method, const std::string &details) {
    record("call " + std::string(method) + (details.empty() ? "" : " " + details) + "\n");
}

HRESULT Writer::fault(const char *method) {
    HRESULT hr = injectedResult(method);
    // The cast to the 32-bit unsigned long of Windows keeps a negative HRESULT from being
    // sign-extended to 64 bits: E_FAIL, 0x80004005, is recorded as injected=2147500037.
    if (hr != S_OK) recordCall(method, "injected=" + number(static_cast<unsigned long>(hr)));
    return hr;
}

HRESULT STDMETHODCALLTYPE Writer::SetProfile(IWMProfile *profile) {
    return guarded([&]() -> HRESULT {
        if (HRESULT hr = fault("SetProfile")) return hr;
        if (!profile) return E_POINTER;
        if (state_ != State::configuring) return NS_E_INVALID_REQUEST;
        // The cast is unchecked, so the caller must pass a Profile of this library, not another
        // IWMProfile implementation.
        Profile *ours = static_cast<Profile *>(profile);
        std::string details = "name=" + utf8(ours->name().c_str()) + " streams=" + number(ours->streams().size());
        recordCall("SetProfile", details);
        for (const StreamSettings &stream : ours->streams()) recordCall("stream", describeStream(stream));
        // Tested after recording, so the journal shows a refused empty profile with streams=0 and
        // haveProfile_ stays unchanged.
        if (ours->streams().empty()) return NS_E_INVALID_REQUEST;
        haveProfile_ = true;
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE Writer::SetOutputFilename(const WCHAR *name) {
    return guarded([&]() -> HRESULT {
        if (HRESULT hr = fault("SetOutputFilename")) return hr;
        if (!name) return E_POINTER;
        if (state_ != State::configuring) return NS_E_INVALID_REQUEST;
        // Just remembers the name; a later call replaces it, and the file is not created until
        // BeginWriting. An empty name is accepted here and refused there.
        outputName_ = name;
        recordCall("SetOutputFilename", utf8(name));
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE Writer::GetInputCount(DWORD *count) {
    return guarded([&]() -> HRESULT {
        if (HRESULT hr = fault("GetInputCount")) return hr;
        if (!count) return E_POINTER;
        recordCall("GetInputCount");
        if (!haveProfile_) return NS_E_INVALID_REQUEST;
        *count = 1;
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE Writer::GetInputProps(DWORD input, IWMInputMediaProps **props) {
    return guarded([&]() -> HRESULT {
        if (HRESULT hr = fault("GetInputProps")) return hr;
        recordCall("GetInputProps", number(input));
        // There is one input, number 0, and it exists only once a profile has been accepted.
        if (!haveProfile_ || input != 0) return E_INVALIDARG;
        return createInto<InputMediaProps>(props, inputType_);
    });
}

HRESULT STDMETHODCALLTYPE Writer::SetInputProps(DWORD input, IWMInputMediaProps *props) {
    return guarded([&]() -> HRESULT {
        if (HRESULT hr = fault("SetInputProps")) return hr;
        if (!props) return E_POINTER;
        // A call refused here leaves inputType_ unchanged and adds no journal line.
        if (!haveProfile_ || input != 0 || state_ != State::configuring) return E_INVALIDARG;
        inputType_ = static_cast<InputMediaProps *>(props)->type();
        const WM_MEDIA_TYPE &type = inputType_.header();
        recordCall("SetInputProps",
                   number(input) + " pcm=" + (IsEqualGUID(type.subtype, WMMEDIASUBTYPE_PCM) ? "1" : "0") + " audio=" +
                       (IsEqualGUID(type.majortype, WMMEDIATYPE_Audio) ? "1" : "0") + " " + inputType_.describe());
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE Writer::SetLiveSource(WINBOOL live) {
    return guarded([&]() -> HRESULT {
        if (HRESULT hr = fault("SetLiveSource")) return hr;
        recordCall("SetLiveSource", live ? "1" : "0");
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE Writer::SetAttribute(WORD stream, LPCWSTR name, WMT_ATTR_DATATYPE type, const BYTE *value,
                                               WORD length) {
    return guarded([&]() -> HRESULT {
        if (!name) return E_POINTER;
        std::string key = utf8(name);
        // The fault key carries the attribute name, for example SetAttribute.Title, so a single
        // attribute can be made to fail. This path does not go through fault() and records
        // nothing.
        if (HRESULT hr = injectedResult(("SetAttribute." + key).c_str())) return hr;
        // A null value is allowed with length 0, which stands for an empty attribute.
        if (length && !value) return E_POINTER;
        record(attributeLine(stream, key, type, value, length));
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE Writer::BeginWriting() {
    return guarded([&]() -> HRESULT {
        if (HRESULT hr = fault("BeginWriting")) return hr;
        if (!haveProfile_ || outputName_.empty() || inputType_.empty() || state_ != State::configuring)
            return NS_E_INVALID_REQUEST;
        // If opening fails, the state stays configuring and pending_ is kept, so the client can
        // set another name and try again.
        file_ = _wfopen(outputName_.c_str(), L"wb");
        if (!file_) return NS_E_FILE_OPEN_FAILED;
        state_ = State::writing;
        // file_ must be set by now, or record would append pending_ to itself. Writing it before
        // the BeginWriting line keeps the journal in call order.
        record(pending_);
        pending_.clear();
        recordCall("BeginWriting");
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE Writer::AllocateSample(DWORD size, INSSBuffer **sample) {
    return guarded([&]() -> HRESULT {
        if (HRESULT hr = fault("AllocateSample")) return hr;
        return createInto<SampleBuffer>(sample, size);
    });
}

HRESULT STDMETHODCALLTYPE Writer::WriteSample(DWORD input, QWORD time, DWORD flags, INSSBuffer *sample) {
    return guarded([&]() -> HRESULT {
        if (HRESULT hr = fault("WriteSample")) return hr;
        if (!sample) return E_POINTER;
        if (state_ != State::writing) {
            // Leaves a trace of a sample sent too early or too late, without its data.
            recordCall("WriteSample", "not-writing");
            return NS_E_INVALID_REQUEST;
        }
        BYTE *bytes = nullptr;
        DWORD length = 0;
        sample->GetBufferAndLength(&bytes, &length);
        // The payload is raw and may contain newlines, so a reader must go by the length in the
        // header. Four bytes at time 10000000 give "sample 0 10000000 0 4", a newline, the four
        // bytes and a closing newline.
        record("sample " + number(input) + " " + number(time) + " " + number(flags) + " " + number(length) + "\n" +
               std::string(reinterpret_cast<const char *>(bytes), length) + "\n");
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE Writer::Flush() {
    return guarded([&]() -> HRESULT {
        if (HRESULT hr = fault("Flush")) return hr;
        // Has nothing to flush, as record does so after each line; the call is journaled even when
        // the state makes it fail.
        recordCall("Flush");
        return state_ == State::writing ? S_OK : NS_E_INVALID_REQUEST;
    });
}

HRESULT STDMETHODCALLTYPE Writer::EndWriting() {
    return guarded([&]() -> HRESULT {
        if (HRESULT hr = fault("EndWriting")) return hr;
        if (state_ != State::writing) {
            recordCall("EndWriting", "not-writing");
            return NS_E_INVALID_REQUEST;
        }
        record("end\n");
        std::fclose(file_);
        // Clearing the pointer stops the destructor from closing the file twice. Later lines go to
        // pending_ again and stay in memory, since the writer never returns to configuring.
        file_ = nullptr;
        state_ = State::ended;
        return S_OK;
    });
}

}  // namespace wmvdouble

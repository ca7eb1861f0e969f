// The writer: records every call and writes the PCM and the attributes it
// gets into a journal file (journal_format.h) instead of a WMA file.
#ifndef WMVCORE_DOUBLE_WRITER_H
#define WMVCORE_DOUBLE_WRITER_H

#include "header_info_stubs.h"
#include "profile.h"

#include <cstdio>
#include <string>
#include <vector>

namespace wmvdouble {

// A client fills sample buffers and passes them to a writer, which journals their bytes. Writer
// owns the state that decides which calls are accepted: it starts in configuring, moves to writing
// when BeginWriting succeeds and to ended after EndWriting. SampleBuffer is independent of that
// state and keeps its storage at a fixed size, with a separate length for the part in use.
class SampleBuffer : public ComObject<INSSBuffer> {
public:
    // Size 0 still gets one byte of storage, so that data() yields a real pointer, while length_
    // and maxLength_ stay 0 and SetLength(1) is refused.
    explicit SampleBuffer(DWORD size) : bytes_(size ? size : 1), length_(size), maxLength_(size) {}
    HRESULT STDMETHODCALLTYPE GetLength(DWORD *length) override;
    HRESULT STDMETHODCALLTYPE SetLength(DWORD length) override;
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD *length) override;
    HRESULT STDMETHODCALLTYPE GetBuffer(BYTE **buffer) override;
    HRESULT STDMETHODCALLTYPE GetBufferAndLength(BYTE **buffer, DWORD *length) override;
    const BYTE *data() const { return bytes_.data(); }
    DWORD length() const { return length_; }

private:
    // Never resized after construction, so a pointer from GetBuffer stays valid for as long as the
    // buffer object lives.
    std::vector<BYTE> bytes_;
    DWORD length_;
    DWORD maxLength_;
};

// Of IWMHeaderInfo, this class itself overrides just SetAttribute. One instance produces one
// journal, as no method leads back from ended to configuring.
class Writer : public HeaderInfoStubs<ComObject<IWMWriter, IWMWriterAdvanced, IWMHeaderInfo>> {
public:
    Writer();
    ~Writer() override;

    HRESULT STDMETHODCALLTYPE SetProfileByID(REFGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetProfile(IWMProfile *profile) override;
    HRESULT STDMETHODCALLTYPE SetOutputFilename(const WCHAR *name) override;
    HRESULT STDMETHODCALLTYPE GetInputCount(DWORD *count) override;
    HRESULT STDMETHODCALLTYPE GetInputProps(DWORD input, IWMInputMediaProps **props) override;
    HRESULT STDMETHODCALLTYPE SetInputProps(DWORD input, IWMInputMediaProps *props) override;
    HRESULT STDMETHODCALLTYPE GetInputFormatCount(DWORD, DWORD *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInputFormat(DWORD, DWORD, IWMInputMediaProps **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE BeginWriting() override;
    HRESULT STDMETHODCALLTYPE EndWriting() override;
    HRESULT STDMETHODCALLTYPE AllocateSample(DWORD size, INSSBuffer **sample) override;
    HRESULT STDMETHODCALLTYPE WriteSample(DWORD input, QWORD time, DWORD flags, INSSBuffer *sample) override;
    HRESULT STDMETHODCALLTYPE Flush() override;

    HRESULT STDMETHODCALLTYPE GetSinkCount(DWORD *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSink(DWORD, IWMWriterSink **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddSink(IWMWriterSink *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveSink(IWMWriterSink *) override { return E_NOTIMPL; }
    // Samples enter the journal through WriteSample alone; the per-stream route of
    // IWMWriterAdvanced is refused.
    HRESULT STDMETHODCALLTYPE WriteStreamSample(WORD, QWORD, DWORD, QWORD, DWORD, INSSBuffer *) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetLiveSource(WINBOOL live) override;
    HRESULT STDMETHODCALLTYPE IsRealTime(WINBOOL *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetWriterTime(QWORD *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStatistics(WORD, WM_WRITER_STATISTICS *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetSyncTolerance(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSyncTolerance(DWORD *) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE SetAttribute(WORD stream, LPCWSTR name, WMT_ATTR_DATATYPE type, const BYTE *value,
                                           WORD length) override;

private:
    enum class State { configuring, writing, ended };

    // Records one line: kept until BeginWriting creates the file, written
    // and flushed at once afterwards, so a killed program leaves what it did.
    void record(const std::string &line);
    // Builds "call <method> <details>" with a newline; without details the second space is dropped
    // too, as in "call Flush".
    void recordCall(const char *method, const std::string &details = std::string());
    // An injected fault for `method`, recorded; S_OK when there is none.
    HRESULT fault(const char *method);

    State state_ = State::configuring;
    // Set by the first accepted SetProfile and never cleared, so a later refused profile does not
    // undo it.
    bool haveProfile_ = false;
    // Stays empty until SetInputProps is accepted, and BeginWriting refuses to start while it is.
    MediaType inputType_;
    std::wstring outputName_;
    std::string pending_;
    // Between calls, non-null exactly while state_ is writing. The writer owns it, and record uses
    // it to choose between file and pending_.
    FILE *file_ = nullptr;
};

}  // namespace wmvdouble

#endif

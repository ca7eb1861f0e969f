/*
 * CWmaDecoder: opens a WMA file with the runtime's synchronous reader and
 * runs one decode thread that writes 44100 Hz 16-bit stereo PCM to the host's
 * output module, converting every other format, and posts WM_WA_MPEG_EOF to
 * the host window once the output has played the last block.
 *
 * It has the shape of IWMReaderCallback; the slot order of its virtual
 * operations is QueryInterface, AddRef, Release, OnStatus, OnSample,
 * OpenFile, CloseFile.
 */
#ifndef MUSTRAL_WMA_DECODER_H
#define MUSTRAL_WMA_DECODER_H

#include <atomic>
#include <cstdint>

#include "mediaruntime/wmsdk.h"
#include "mustral/winamp_in.h"
#include "zorbalt/SampleRateConverter2.h"

/* Results of OpenFile other than 0. */
enum OpenFileError {
    kOpenCreateReaderFailed = -1,
    kOpenFileFailed = -2, /* also: the name does not fit the UTF-16 buffer */
    kOpenOutputCountFailed = -3,
    kOpenNotOneOutput = -4,
    kOpenOutputPropsFailed = -5,
    kOpenMediaTypeSizeFailed = -6,
    kOpenMediaTypeFailed = -7,
    kOpenNotAudio = -8,
    kOpenUnsupportedFormat = -9,
    kOpenNoHeaderInfo = -10,
    kOpenNoDuration = -11,
    kOpenThreadFailed = -12,
};

/* Units of the UTF-16 file-name buffer, terminator included. */
constexpr int kFileNameUnits = 1024;
/* Largest number of source bytes handed to the converter at once. */
constexpr DWORD kConverterChunkBytes = 32768;

class CWmaDecoder : public IWMReaderCallback {
public:
    /* The decoder reads hMainWindow and outMod from the module table at the
     * moment it needs them: the host fills them in after load. */
    explicit CWmaDecoder(const In_Module *module);
    /* Stops a file still playing, so that unloading the library never
     * destroys the decoder under its own thread. */
    ~CWmaDecoder();
    CWmaDecoder(const CWmaDecoder &) = delete;
    CWmaDecoder &operator=(const CWmaDecoder &) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE OnStatus(WMT_STATUS status, HRESULT result, WMT_ATTR_DATATYPE type, BYTE *value,
                                       void *context) override;
    HRESULT STDMETHODCALLTYPE OnSample(DWORD outputNumber, QWORD sampleTime, QWORD sampleDuration, DWORD flags,
                                       INSSBuffer *sample, void *context) override;

    /* 0 when the file is open and its decode thread runs, else an
     * OpenFileError. A file still open is closed first. Fails when called
     * on the decoder's own decode thread (from a host's end-of-file
     * handler that runs synchronously). */
    virtual int OpenFile(const char *fileName);
    /* Ends the decode thread (waiting for it) and releases the reader. On
     * the decode thread itself it does not wait: the thread ends right
     * after, and the next CloseFile collects it. */
    virtual void CloseFile();

    /* 100-nanosecond units. */
    std::uint64_t lastSampleTime() const { return lastSampleTime_.load(std::memory_order_relaxed); }
    std::uint64_t fileDuration() const { return fileDuration_.load(std::memory_order_relaxed); }

    /* The thread factory, replaceable so that a failing CreateThread can be
     * exercised. */
    using ThreadFactory = decltype(&CreateThread);
    void setThreadFactory(ThreadFactory factory) { createThread_ = factory; }

private:
    static DWORD WINAPI DecodeThread(LPVOID decoder);
    void decodeLoop();
    int openReader(const WCHAR *wideName);
    int readFormat();
    int refuseFormat();
    int readDuration();
    int startThread();
    void releaseReader();
    void stopThread();
    bool passesThrough() const;
    void writeConverted(const BYTE *data, DWORD length);
    void writeConverterTail();
    void drainOutput();
    Out_Module *output() const { return module_->outMod; }

    IWMSyncReader *reader_;
    DWORD threadId_;
    HANDLE thread_;
    std::atomic<LONG> stopRequested_;
    LONG volatile refCount_;
    DWORD sampleRate_;
    DWORD channels_;
    DWORD bitsPerSample_;
    CSampleRateConverter2 converter_;
    void *converterInput_;
    void *converterOutput_;

    const In_Module *module_;
    std::atomic<std::uint64_t> lastSampleTime_{0};
    std::atomic<std::uint64_t> fileDuration_{0};
    /* Cleared by the decode thread as its last act; lets the unload path
     * wait without joining (on Windows a join under the loader lock would
     * never return). */
    std::atomic<LONG> threadActive_{0};
    ThreadFactory createThread_;
};

#endif

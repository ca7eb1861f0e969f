#include "wma_decoder.h"

#include <cstring>
#include <memory>
#include <new>

#include "mediaruntime/com_ptr.h"

namespace {

const char kUnsupportedFormatText[] =
    "WMA's with more than 2 channels or with bits/sample value other than 8 or 16 are not supported!\n";
const char kUnsupportedFormatCaption[] = "Unsupported format";

constexpr DWORD kTargetRate = 44100;
constexpr DWORD kTargetChannels = 2;
constexpr DWORD kTargetBits = 16;
constexpr DWORD kTargetFrameBytes = 4;
constexpr DWORD kDrainPollMs = 10;

/* The part of a WAVEFORMATEX that a plain PCM format block always has. */
constexpr ULONG kWaveFormatBytes = 16;

bool formatIsSupported(const WAVEFORMATEX &format) {
    return format.nChannels >= 1 && format.nChannels <= 2 &&
           (format.wBitsPerSample == 8 || format.wBitsPerSample == 16) && format.nSamplesPerSec != 0;
}

/* The decoder whose decode thread is the calling thread, if any. */
thread_local const CWmaDecoder *decoderOfThisThread = nullptr;

}  // namespace

CWmaDecoder::CWmaDecoder(const In_Module *module)
    : reader_(nullptr),
      threadId_(0),
      thread_(nullptr),
      stopRequested_(0),
      refCount_(1),
      sampleRate_(0),
      channels_(0),
      bitsPerSample_(0),
      converterInput_(nullptr),
      converterOutput_(nullptr),
      module_(module),
      createThread_(&CreateThread) {}

CWmaDecoder::~CWmaDecoder() {
    stopRequested_.store(1);
#ifdef _WIN32
    /* Static clean-up runs under the loader lock, where a thread cannot end:
     * wait for the thread to leave the decode loop instead (or to have been
     * ended with the process), then give it a moment to leave our code. The
     * reader is not released here: the runtime may wait for threads of its
     * own, which under the loader lock would never return. */
    if (thread_ != nullptr) {
        while (threadActive_.load() != 0 && WaitForSingleObject(thread_, 0) != WAIT_OBJECT_0) Sleep(1);
        Sleep(1);
        CloseHandle(thread_);
        thread_ = nullptr;
    }
#else
    CloseFile();
#endif
}

HRESULT CWmaDecoder::QueryInterface(REFIID, void **object) {
    if (object != nullptr) *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CWmaDecoder::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refCount_)); }

ULONG CWmaDecoder::Release() { return static_cast<ULONG>(InterlockedDecrement(&refCount_)); }

int CWmaDecoder::OpenFile(const char *fileName) {
    /* On its own decode thread the old thread could not be collected. */
    if (decoderOfThisThread == this) return kOpenFileFailed;
    CloseFile();
    WCHAR wideName[kFileNameUnits];
    if (fileName == nullptr || MultiByteToWideChar(CP_ACP, 0, fileName, -1, wideName, kFileNameUnits) == 0) {
        return kOpenFileFailed;
    }
    int result = openReader(wideName);
    if (result == 0) result = readFormat();
    if (result == 0) result = readDuration();
    if (result == 0) {
        lastSampleTime_.store(0);
        result = startThread();
    }
    if (result != 0) releaseReader();
    return result;
}

int CWmaDecoder::openReader(const WCHAR *wideName) {
    if (FAILED(WMCreateSyncReader(nullptr, 0, &reader_)) || reader_ == nullptr) {
        reader_ = nullptr;
        return kOpenCreateReaderFailed;
    }
    if (FAILED(reader_->Open(wideName))) return kOpenFileFailed;
    DWORD outputs = 0;
    if (FAILED(reader_->GetOutputCount(&outputs))) return kOpenOutputCountFailed;
    if (outputs != 1) return kOpenNotOneOutput;
    return 0;
}

int CWmaDecoder::readFormat() {
    ComPtr<IWMOutputMediaProps> props;
    if (FAILED(reader_->GetOutputProps(0, props.put())) || !props) return kOpenOutputPropsFailed;
    DWORD size = 0;
    if (FAILED(props->GetMediaType(nullptr, &size))) return kOpenMediaTypeSizeFailed;
    if (size < sizeof(WM_MEDIA_TYPE)) return kOpenMediaTypeFailed;
    std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[size]);
    if (!block) return kOpenMediaTypeFailed;
    auto *type = reinterpret_cast<WM_MEDIA_TYPE *>(block.get());
    if (FAILED(props->GetMediaType(type, &size))) return kOpenMediaTypeFailed;
    props.reset();

    if (!IsEqualGUID(type->majortype, WMMEDIATYPE_Audio)) return kOpenNotAudio;
    WAVEFORMATEX format{};
    bool haveFormat = type->pbFormat != nullptr && type->cbFormat >= kWaveFormatBytes;
    if (haveFormat) std::memcpy(&format, type->pbFormat, kWaveFormatBytes);
    if (!haveFormat || !formatIsSupported(format)) return refuseFormat();
    sampleRate_ = format.nSamplesPerSec;
    channels_ = format.nChannels;
    bitsPerSample_ = format.wBitsPerSample;
    converterInput_ = nullptr;
    converterOutput_ = nullptr;
    int converts = converter_.Init(bitsPerSample_, channels_, sampleRate_, kConverterChunkBytes, kTargetBits,
                                   kTargetChannels, kTargetRate, &converterInput_, &converterOutput_);
    /* A rate the converter refuses would play as silence. */
    if (!passesThrough() && (converts == 0 || converterInput_ == nullptr || converterOutput_ == nullptr)) {
        return refuseFormat();
    }
    return 0;
}

/* Every format the plug-in cannot play, whoever refuses it, is reported to
 * the user the same way. The reader goes first, so that the file is not
 * held open while the box waits for the user. */
int CWmaDecoder::refuseFormat() {
    releaseReader();
    MessageBoxA(module_->hMainWindow, kUnsupportedFormatText, kUnsupportedFormatCaption, MB_OK);
    return kOpenUnsupportedFormat;
}

int CWmaDecoder::readDuration() {
    ComPtr<IWMHeaderInfo> header;
    if (FAILED(reader_->QueryInterface(IID_IWMHeaderInfo, header.putVoid())) || !header) return kOpenNoHeaderInfo;
    WORD stream = 0;
    WMT_ATTR_DATATYPE type = WMT_TYPE_QWORD;
    QWORD duration = 0;
    WORD length = sizeof(duration);
    HRESULT hr =
        header->GetAttributeByName(&stream, g_wszWMDuration, &type, reinterpret_cast<BYTE *>(&duration), &length);
    if (FAILED(hr) || type != WMT_TYPE_QWORD || length != sizeof(duration)) return kOpenNoDuration;
    fileDuration_.store(duration);
    return 0;
}

int CWmaDecoder::startThread() {
    stopRequested_.store(0);
    threadActive_.store(1);
    HANDLE created = createThread_(nullptr, 0, &CWmaDecoder::DecodeThread, this, CREATE_SUSPENDED, &threadId_);
    if (created == nullptr) {
        threadActive_.store(0);
        return kOpenThreadFailed;
    }
    thread_ = created;
    ResumeThread(thread_);
    return 0;
}

void CWmaDecoder::CloseFile() {
    stopRequested_.store(1);
    stopThread();
    releaseReader();
}

void CWmaDecoder::stopThread() {
    /* Called from the decode thread itself (a host that stops from inside
     * its end-of-file handler): it cannot wait for itself. The thread ends
     * right after; the next CloseFile from another thread collects it. */
    if (thread_ == nullptr || decoderOfThisThread == this) return;
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
}

void CWmaDecoder::releaseReader() {
    if (reader_ == nullptr) return;
    reader_->Close();
    reader_->Release();
    reader_ = nullptr;
}

DWORD WINAPI CWmaDecoder::DecodeThread(LPVOID decoder) {
    auto *self = static_cast<CWmaDecoder *>(decoder);
    decoderOfThisThread = self;
    self->decodeLoop();
    self->threadActive_.store(0);
    return 0;
}

void CWmaDecoder::decodeLoop() {
    HRESULT result = S_OK;
    while (stopRequested_.load() == 0) {
        INSSBuffer *sample = nullptr;
        QWORD time = 0, duration = 0;
        DWORD flags = 0, outputNumber = 0;
        WORD stream = 0;
        result = reader_->GetNextSample(0, &sample, &time, &duration, &flags, &outputNumber, &stream);
        if (result != S_OK || sample == nullptr) {
            if (sample != nullptr) sample->Release();
            if (result == S_OK) result = NS_E_NO_MORE_SAMPLES;
            break;
        }
        OnSample(outputNumber, time, duration, flags, sample, nullptr);
        sample->Release();
    }
    if (stopRequested_.load() == 0) OnStatus(WMT_END_OF_FILE, result, WMT_TYPE_DWORD, nullptr, nullptr);
}

bool CWmaDecoder::passesThrough() const {
    return sampleRate_ == kTargetRate && channels_ == kTargetChannels && bitsPerSample_ == kTargetBits;
}

HRESULT CWmaDecoder::OnSample(DWORD, QWORD sampleTime, QWORD, DWORD, INSSBuffer *sample, void *) {
    lastSampleTime_.store(sampleTime, std::memory_order_relaxed);
    BYTE *data = nullptr;
    DWORD length = 0;
    if (sample == nullptr || FAILED(sample->GetBufferAndLength(&data, &length)) || data == nullptr) return S_OK;
    if (passesThrough()) {
        output()->Write(reinterpret_cast<char *>(data), static_cast<int>(length));
    } else {
        writeConverted(data, length);
    }
    return S_OK;
}

void CWmaDecoder::writeConverted(const BYTE *data, DWORD length) {
    const DWORD frameBytes = channels_ * (bitsPerSample_ / 8);
    for (DWORD offset = 0; offset < length;) {
        DWORD chunk = length - offset < kConverterChunkBytes ? length - offset : kConverterChunkBytes;
        std::memcpy(converterInput_, data + offset, chunk);
        unsigned produced = converter_.Resample(chunk / frameBytes);
        output()->Write(static_cast<char *>(converterOutput_), static_cast<int>(produced * kTargetFrameBytes));
        offset += chunk;
    }
}

void CWmaDecoder::writeConverterTail() {
    unsigned produced = converter_.Flush();
    if (produced != 0) {
        output()->Write(static_cast<char *>(converterOutput_), static_cast<int>(produced * kTargetFrameBytes));
    }
}

HRESULT CWmaDecoder::OnStatus(WMT_STATUS status, HRESULT, WMT_ATTR_DATATYPE, BYTE *, void *) {
    if (status != WMT_END_OF_FILE) return S_OK;
    if (!passesThrough()) writeConverterTail();
    drainOutput();
    PostMessageA(module_->hMainWindow, WM_WA_MPEG_EOF, 0, 0);
    return S_OK;
}

void CWmaDecoder::drainOutput() {
    while (output()->IsPlaying() != 0) {
        Sleep(kDrainPollMs);
        output()->CanWrite();
    }
}

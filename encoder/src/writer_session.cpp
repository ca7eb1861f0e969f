#include "writer_session.h"

#include "encoder/pipe_transfer.h"

#include <cstdio>

namespace encoder {

namespace {

const DWORD kInput = 0;
const WORD kFileLevel = 0;  // attributes of the whole file, not of a stream
// 10,000,000 / 176,400: how many 100-ns units one byte of 44.1 kHz 16-bit
// stereo PCM lasts.
const double k100nsPerInputByte = 56.68934240362812;
// 16 MiB, over a minute and a half of PCM: the largest single sample.
const DWORD kMaxSampleBytes = 16u * 1024 * 1024;
// An attribute's length is a WORD of bytes, terminator included.
const std::size_t kMaxAttributeChars = 0xFFFF / sizeof(WCHAR) - 1;

bool isHighSurrogate(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }

WM_MEDIA_TYPE pcmInputType(WAVEFORMATEX &pcm) {
    pcm = WAVEFORMATEX{};
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    pcm.nChannels = 2;
    pcm.nSamplesPerSec = 44100;
    pcm.nAvgBytesPerSec = 176400;
    pcm.nBlockAlign = 4;
    pcm.wBitsPerSample = 16;
    pcm.cbSize = 0;
    WM_MEDIA_TYPE type{};
    type.majortype = WMMEDIATYPE_Audio;
    type.subtype = WMMEDIASUBTYPE_PCM;
    type.bFixedSizeSamples = TRUE;
    type.bTemporalCompression = FALSE;
    type.lSampleSize = 4;
    type.formattype = WMFORMAT_WaveFormatEx;
    type.pUnk = nullptr;
    type.cbFormat = 18;
    type.pbFormat = reinterpret_cast<BYTE *>(&pcm);
    return type;
}

}  // namespace

WriterSession::~WriterSession() = default;

bool WriterSession::start(const EncodeRequest &request) {
    if (!setUp(request)) return false;
    setAttributes(request);
    if (writer_->BeginWriting() != S_OK) return false;
    writing_ = true;
    return true;
}

bool WriterSession::setUp(const EncodeRequest &request) {
    // A name the output name cannot hold is refused rather than cut short.
    if (request.baseNameStatus != BaseNameStatus::Usable) return false;
    const AudioProfileRequest wanted{kWmaFormatTag, request.bitrate, request.sampleRate, request.channels};
    if (buildAudioProfile(&wanted, profile_.put(), runtime_.createProfileManager) != S_OK || !profile_) return false;
    if (runtime_.createWriter == nullptr) return false;
    if (runtime_.createWriter(nullptr, writer_.put()) != S_OK || !writer_) return false;
    if (writer_->SetProfile(profile_.get()) != S_OK) return false;
    if (!formOutputName(request.baseName)) return false;
    if (!setInputType()) return false;
    if (writer_->QueryInterface(IID_IWMHeaderInfo, header_.putVoid()) != S_OK || !header_) return false;
    if (writer_->QueryInterface(IID_IWMWriterAdvanced, advanced_.putVoid()) != S_OK || !advanced_) return false;
    advanced_->SetLiveSource(FALSE);  // result not needed: a file source is never live
    return true;
}

bool WriterSession::formOutputName(const std::string &baseName) {
    char ansi[kMaxBaseNameBytes + 5];  // base, ".wma", NUL
    std::snprintf(ansi, sizeof ansi, "%s.wma", baseName.c_str());
    WCHAR wide[261];
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi, -1, wide, 261) <= 0) return false;
    if (writer_->SetOutputFilename(wide) != S_OK) return false;
    outputName_ = ansi;
    return true;
}

bool WriterSession::setInputType() {
    DWORD inputCount = 0;
    if (writer_->GetInputCount(&inputCount) != S_OK) return false;
    if (writer_->GetInputProps(kInput, input_.put()) != S_OK || !input_) return false;
    WAVEFORMATEX pcm;
    WM_MEDIA_TYPE type = pcmInputType(pcm);
    if (input_->SetMediaType(&type) != S_OK) return false;
    return writer_->SetInputProps(kInput, input_.get()) == S_OK;
}

void WriterSession::setString(const WCHAR *name, const WideString &text) {
    if (text.empty()) return;
    std::size_t chars = text.size();
    if (chars > kMaxAttributeChars) {
        // Too long for a WORD length: keep what fits, never half a pair.
        chars = kMaxAttributeChars;
        if (isHighSurrogate(text[chars - 1])) --chars;
    }
    WideString value = text.substr(0, chars);
    header_->SetAttribute(kFileLevel, name, WMT_TYPE_STRING, reinterpret_cast<const BYTE *>(value.c_str()),
                          static_cast<WORD>((chars + 1) * sizeof(WCHAR)));
}

void WriterSession::setAttributes(const EncodeRequest &request) {
    // Results are not needed: a refused attribute is just missing.
    const BOOL noDrm = FALSE;
    header_->SetAttribute(kFileLevel, g_wszWMUse_DRM, WMT_TYPE_BOOL, reinterpret_cast<const BYTE *>(&noDrm),
                          sizeof noDrm);
    const auto &tags = request.tags;
    setString(g_wszWMTitle, tags[kTitle]);
    setString(g_wszWMAuthor, tags[kAuthor]);
    setString(g_wszWMAlbumTitle, tags[kAlbumTitle]);
    setString(g_wszWMYear, tags[kYear]);
    setString(g_wszWMGenre, tags[kGenre]);
    setString(g_wszWMDescription, tags[kDescription]);
    setString(g_wszWMCopyright, tags[kCopyright]);
    setString(g_wszWMPromotionURL, tags[kPromotionUrl]);
    if (request.track != 0) {
        // The same plain number twice: the player reads "WM/Track" as it is,
        // while most other readers take "WM/Track" as counted from 0 and
        // show it one too high unless "WM/TrackNumber" is there.
        const DWORD track = request.track;
        for (const WCHAR *name : {g_wszWMTrack, g_wszWMTrackNumber})
            header_->SetAttribute(kFileLevel, name, WMT_TYPE_DWORD, reinterpret_cast<const BYTE *>(&track),
                                  sizeof track);
    }
    setString(g_wszWMEncodedBy, tags[kEncodedBy]);
}

bool WriterSession::readIntoSample(HANDLE requestPipe, DWORD length, DWORD &consumed) {
    ComPtr<INSSBuffer> sample;
    if (writer_->AllocateSample(length, sample.put()) != S_OK || !sample) return false;
    DWORD capacity = 0;
    if (sample->GetMaxLength(&capacity) != S_OK || capacity < length) return false;
    BYTE *bytes = nullptr;
    if (sample->GetBuffer(&bytes) != S_OK || (bytes == nullptr && length > 0)) return false;
    // The PCM goes straight into the writer's buffer, no copy in between.
    consumed = readExactly(requestPipe, bytes, length);
    sample->SetLength(consumed);
    if (FAILED(writer_->WriteSample(kInput, static_cast<QWORD>(clock_), 0, sample.get())) && consumed > 0)
        samplesLost_ = true;
    return true;
}

DWORD WriterSession::writeSampleFrom(HANDLE requestPipe, DWORD length) {
    // A command longer than any sane block is written as several samples,
    // so the host cannot make the writer allocate gigabytes at once.
    DWORD total = 0;
    do {
        const DWORD part = length - total < kMaxSampleBytes ? length - total : kMaxSampleBytes;
        const DWORD consumed = writePartFrom(requestPipe, part);
        total += consumed;
        if (consumed < part) break;
    } while (total < length);
    return total;
}

DWORD WriterSession::writePartFrom(HANDLE requestPipe, DWORD length) {
    DWORD consumed = 0;
    if (!writing_ || !readIntoSample(requestPipe, length, consumed)) {
        // No sample to read into: the bytes are still taken off the pipe so
        // the next command code is found where the host put it.
        consumed = discardExactly(requestPipe, length);
        if (writing_ && consumed > 0) samplesLost_ = true;
    }
    // The clock counts the bytes taken, so a lost sample leaves a gap and
    // does not pull the later ones earlier. The product is rounded to a
    // double before the sum, also where the floating-point unit would keep
    // more precision (x87).
    volatile double advance = static_cast<double>(consumed) * k100nsPerInputByte;
    clock_ = clock_ + advance;
    return consumed;
}

bool WriterSession::stopWriting() {
    if (!writing_) return true;
    writing_ = false;
    const HRESULT flushed = writer_->Flush();
    const HRESULT ended = writer_->EndWriting();
    return SUCCEEDED(flushed) && SUCCEEDED(ended);
}

void WriterSession::deleteOutput() { DeleteFileA(outputName_.c_str()); }

bool WriterSession::finish() {
    const bool wroteFile = writing_;
    const bool whole = stopWriting() && !samplesLost_;
    if (wroteFile && !whole) deleteOutput();
    return whole;
}

void WriterSession::abort() {
    const bool wroteFile = writing_;
    stopWriting();
    if (wroteFile) deleteOutput();
}

}  // namespace encoder

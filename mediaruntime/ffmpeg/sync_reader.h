// IWMSyncReader: a file's streams as outputs, its audio decoded to PCM in
// the file's own rate and channel count, and its attributes through
// IWMHeaderInfo.
#ifndef MEDIARUNTIME_FFMPEG_SYNC_READER_H
#define MEDIARUNTIME_FFMPEG_SYNC_READER_H

#include "audio_decoder.h"
#include "file_header_info.h"
#include "media_type.h"
#include "sync_reader_ahead.h"

namespace mediaruntime {

// The default output of a stream: PCM for audio, the compressed type's
// major type for video (which this runtime does not decode).
class OutputMediaProps final : public MediaPropsOf<IWMOutputMediaProps> {
public:
    explicit OutputMediaProps(DWORD outputNumber) : outputNumber_(outputNumber) {}
    HRESULT GetStreamGroupName(WCHAR *name, WORD *length) override;
    HRESULT GetConnectionName(WCHAR *name, WORD *length) override;

private:
    DWORD outputNumber_;
};

class SyncReader final : public FileHeaderInfo<IWMSyncReader> {
public:
    HRESULT Open(const WCHAR *fileName) override;
    HRESULT Close() override;
    HRESULT GetNextSample(WORD streamNumber, INSSBuffer **sample, QWORD *time, QWORD *duration, DWORD *flags,
                          DWORD *outputNumber, WORD *sampleStream) override;
    HRESULT GetOutputCount(DWORD *count) override;
    HRESULT GetOutputProps(DWORD outputNumber, IWMOutputMediaProps **props) override;

private:
    MediaType outputType(const StreamOutput &output) const;
    void startDecodingAhead();
    std::unique_ptr<AudioDecoder> decoder_;
    // Decodes ahead on its own thread; null when no thread could be had,
    // and the caller's thread decodes. Declared last: it stops before the
    // decoder goes.
    std::unique_ptr<DecodeAhead> ahead_;
};

}  // namespace mediaruntime

#endif

// INSSBuffer: a block of bytes with a length, owned by its reference count.
#ifndef MEDIARUNTIME_FFMPEG_SAMPLE_BUFFER_H
#define MEDIARUNTIME_FFMPEG_SAMPLE_BUFFER_H

#include "mediaruntime/com_object.h"

#include <vector>

namespace mediaruntime {

class SampleBuffer final : public ComObject<INSSBuffer> {
public:
    // Null when the bytes cannot be had.
    static SampleBuffer *create(DWORD capacity);

    HRESULT GetLength(DWORD *length) override;
    HRESULT SetLength(DWORD length) override;
    HRESULT GetMaxLength(DWORD *length) override;
    HRESULT GetBuffer(BYTE **buffer) override;
    HRESULT GetBufferAndLength(BYTE **buffer, DWORD *length) override;

    BYTE *data() { return bytes_.data(); }
    DWORD length() const { return length_; }

private:
    explicit SampleBuffer(std::vector<BYTE> &&bytes) : bytes_(std::move(bytes)), length_(0) {}
    std::vector<BYTE> bytes_;
    DWORD length_;
};

}  // namespace mediaruntime

#endif

// IWMStreamConfig with its IWMMediaProps: one stream of a profile, or one
// format of the codec catalogue.
#ifndef MEDIARUNTIME_FFMPEG_STREAM_CONFIG_H
#define MEDIARUNTIME_FFMPEG_STREAM_CONFIG_H

#include "media_type.h"

#include <string>

namespace mediaruntime {

// Hands out a name by the runtime's size-then-data rule: with a null buffer
// the length needed (terminator included), with a buffer of at least that
// length the name.
template <typename Count>
HRESULT copyOutName(const std::u16string &name, WCHAR *buffer, Count *length);
// A name given by the caller; false for a null pointer.
bool copyInName(const WCHAR *name, std::u16string &into);

class StreamConfig final : public ComObject<IWMStreamConfig, IWMMediaProps> {
public:
    static StreamConfig *create(const GUID &streamType);
    // A new object with the same settings (a profile keeps its own copies).
    StreamConfig *clone() const;

    HRESULT GetStreamType(GUID *type) override;
    HRESULT GetStreamNumber(WORD *number) override;
    HRESULT SetStreamNumber(WORD number) override;
    HRESULT GetStreamName(WCHAR *name, WORD *length) override;
    HRESULT SetStreamName(const WCHAR *name) override;
    HRESULT GetConnectionName(WCHAR *name, WORD *length) override;
    HRESULT SetConnectionName(const WCHAR *name) override;
    HRESULT GetBitrate(DWORD *bitrate) override;
    HRESULT SetBitrate(DWORD bitrate) override;

    HRESULT GetType(GUID *major) override;
    HRESULT GetMediaType(WM_MEDIA_TYPE *type, DWORD *size) override;
    HRESULT SetMediaType(WM_MEDIA_TYPE *type) override;

    const GUID &streamType() const { return streamType_; }
    WORD streamNumber() const { return number_; }
    const MediaType &mediaType() const { return mediaType_; }
    void setMediaType(const MediaType &type) { mediaType_ = type; }

private:
    explicit StreamConfig(const GUID &streamType) : streamType_(streamType) {}
    GUID streamType_;
    WORD number_ = 0;
    std::u16string name_;
    std::u16string connectionName_;
    DWORD bitrate_ = 0;
    MediaType mediaType_;
};

}  // namespace mediaruntime

#endif

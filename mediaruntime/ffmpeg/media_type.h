// A media type with its own copy of the format block, and the media
// properties objects that hand it out by the runtime's size-then-data rule.
#ifndef MEDIARUNTIME_FFMPEG_MEDIA_TYPE_H
#define MEDIARUNTIME_FFMPEG_MEDIA_TYPE_H

#include "mediaruntime/com_object.h"

#include <utility>
#include <vector>

namespace mediaruntime {

class MediaType {
public:
    MediaType() = default;
    // Copies keep pbFormat pointing at their own format block.
    MediaType(const MediaType &other) { *this = other; }
    MediaType(MediaType &&other) noexcept { *this = std::move(other); }
    MediaType &operator=(const MediaType &other);
    MediaType &operator=(MediaType &&other) noexcept;
    // Copies the type and cbFormat bytes of its format block; false when the
    // type is malformed (a format length without a block).
    bool assign(const WM_MEDIA_TYPE &type);
    static MediaType audio(const WAVEFORMATEX &format, const BYTE *extra, WORD extraBytes, const GUID &subtype);

    bool empty() const { return !present_; }
    const WM_MEDIA_TYPE &type() const { return type_; }
    const std::vector<BYTE> &format() const { return format_; }
    // The WAVEFORMATEX of an audio type, or null.
    const WAVEFORMATEX *waveFormat() const;

    // IWMMediaProps::GetMediaType: with type null the size needed; with a
    // buffer of at least that size the structure, its pbFormat pointing right
    // behind it into the same buffer.
    HRESULT copyOut(WM_MEDIA_TYPE *type, DWORD *size) const;

private:
    bool present_ = false;
    WM_MEDIA_TYPE type_{};
    std::vector<BYTE> format_;
};

// The subtype GUID that the audio format tag names:
// {0000XXXX-0000-0010-8000-00AA00389B71}.
GUID audioSubtypeOf(WORD formatTag);

template <typename Interface>
class MediaPropsOf : public ComObject<Interface> {
public:
    HRESULT GetType(GUID *major) override {
        if (major == nullptr) return E_POINTER;
        if (mediaType.empty()) return E_UNEXPECTED;
        *major = mediaType.type().majortype;
        return S_OK;
    }
    HRESULT GetMediaType(WM_MEDIA_TYPE *type, DWORD *size) override { return mediaType.copyOut(type, size); }
    HRESULT SetMediaType(WM_MEDIA_TYPE *type) override {
        if (type == nullptr) return E_POINTER;
        return mediaType.assign(*type) ? S_OK : E_INVALIDARG;
    }
    MediaType mediaType;

protected:
    void *baseInterface(REFIID riid) override {
        return IsEqualGUID(riid, IID_IWMMediaProps) ? static_cast<IWMMediaProps *>(this) : nullptr;
    }
};

class MediaProps final : public MediaPropsOf<IWMMediaProps> {};

}  // namespace mediaruntime

#endif

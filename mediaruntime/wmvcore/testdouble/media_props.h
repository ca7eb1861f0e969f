// Media types held by value, and the media-properties objects over them.
#ifndef WMVCORE_DOUBLE_MEDIA_PROPS_H
#define WMVCORE_DOUBLE_MEDIA_PROPS_H

#include "com_base.h"

#include <string>
#include <vector>

namespace wmvdouble {

// A WM_MEDIA_TYPE with its own copy of the format block.
class MediaType {
public:
    MediaType() = default;
    explicit MediaType(const WM_MEDIA_TYPE &type) { assign(type); }
    void assign(const WM_MEDIA_TYPE &type);
    bool empty() const { return !set_; }
    // GetMediaType's rule: with no buffer, the size needed; with one, the
    // type followed by its format block, pbFormat pointing at that copy.
    HRESULT copyOut(WM_MEDIA_TYPE *out, DWORD *size) const;
    const WM_MEDIA_TYPE &header() const { return header_; }
    const WAVEFORMATEX *wave() const;
    // "tag=0x161 rate=44100 ..." for the journal.
    std::string describe() const;

private:
    WM_MEDIA_TYPE header_{};
    std::vector<BYTE> format_;
    bool set_ = false;
};

MediaType audioMediaType(const WAVEFORMATEX &wave, const BYTE *extra);

// IWMMediaProps and IWMInputMediaProps over one MediaType.
class InputMediaProps : public ComObject<IWMInputMediaProps> {
public:
    explicit InputMediaProps(const MediaType &type) : type_(type) {}
    const MediaType &type() const { return type_; }

    HRESULT STDMETHODCALLTYPE GetType(GUID *type) override;
    HRESULT STDMETHODCALLTYPE GetMediaType(WM_MEDIA_TYPE *type, DWORD *size) override;
    HRESULT STDMETHODCALLTYPE SetMediaType(WM_MEDIA_TYPE *type) override;
    HRESULT STDMETHODCALLTYPE GetConnectionName(WCHAR *, WORD *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetGroupName(WCHAR *, WORD *) override { return E_NOTIMPL; }

protected:
    void *baseInterface(REFIID riid) override;

private:
    MediaType type_;
};

}  // namespace wmvdouble

#endif

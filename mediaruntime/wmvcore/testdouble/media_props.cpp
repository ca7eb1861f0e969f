/*
 * Keeps a media type together with its format block and hands it out in the one-buffer layout that
 * GetMediaType callers expect. assign takes the data in, copyOut lays it out again with a fresh
 * pbFormat, and wave gives a typed view that describe turns into text. InputMediaProps passes its
 * calls on to one such MediaType.
 */
#include "media_props.h"

#include "faults.h"

#include <cstdio>
#include <cstring>

namespace wmvdouble {

void MediaType::assign(const WM_MEDIA_TYPE &type) {
    header_ = type;
    // No reference is taken on the caller's object, so the pointer is not kept.
    header_.pUnk = nullptr;
    format_.assign(type.pbFormat, type.pbFormat ? type.pbFormat + type.cbFormat : type.pbFormat);
    header_.cbFormat = static_cast<ULONG>(format_.size());
    // The stored header never points at a format block; copyOut sets pbFormat for each caller, and
    // wave reads format_ directly.
    header_.pbFormat = nullptr;
    set_ = true;
}

HRESULT MediaType::copyOut(WM_MEDIA_TYPE *out, DWORD *size) const {
    if (!size) return E_POINTER;
    if (!set_) return NS_E_INVALID_REQUEST;
    DWORD needed = static_cast<DWORD>(sizeof(WM_MEDIA_TYPE) + format_.size());
    if (!out) {
        *size = needed;
        return S_OK;
    }
    // *size keeps the caller's value here, so the size needed has to be asked for with a null
    // buffer.
    if (*size < needed) return NS_E_SDK_BUFFERTOOSMALL;
    *out = header_;
    BYTE *format = reinterpret_cast<BYTE *>(out + 1);
    if (!format_.empty()) std::memcpy(format, format_.data(), format_.size());
    out->pbFormat = format_.empty() ? nullptr : format;
    *size = needed;
    return S_OK;
}

const WAVEFORMATEX *MediaType::wave() const {
    if (!set_ || format_.size() < sizeof(WAVEFORMATEX) || !IsEqualGUID(header_.formattype, WMFORMAT_WaveFormatEx))
        return nullptr;
    // Points into format_, so it holds only until the next assign or the end of this MediaType.
    return reinterpret_cast<const WAVEFORMATEX *>(format_.data());
}

std::string MediaType::describe() const {
    const WAVEFORMATEX *w = wave();
    if (!w) return "not-audio";
    char text[256];
    std::snprintf(text, sizeof text,
                  "tag=0x%x rate=%lu channels=%u bits=%u avgbytes=%lu blockalign=%u cbsize=%u samplesize=%lu "
                  "fixed=%d",
                  w->wFormatTag, static_cast<unsigned long>(w->nSamplesPerSec), w->nChannels, w->wBitsPerSample,
                  static_cast<unsigned long>(w->nAvgBytesPerSec), w->nBlockAlign, w->cbSize,
                  static_cast<unsigned long>(header_.lSampleSize), header_.bFixedSizeSamples ? 1 : 0);
    return text;
}

// extra must hold wave.cbSize bytes; it is not read when cbSize is 0.
MediaType audioMediaType(const WAVEFORMATEX &wave, const BYTE *extra) {
    std::vector<BYTE> block(sizeof(WAVEFORMATEX) + wave.cbSize);
    std::memcpy(block.data(), &wave, sizeof wave);
    if (wave.cbSize) std::memcpy(block.data() + sizeof wave, extra, wave.cbSize);
    WM_MEDIA_TYPE type{};
    type.majortype = WMMEDIATYPE_Audio;
    type.subtype = WMMEDIASUBTYPE_Base;
    // The audio subtype is the base GUID with the format tag as its first field, so tag 0x161
    // gives Data1 0x00000161.
    type.subtype.Data1 = wave.wFormatTag;
    type.bFixedSizeSamples = TRUE;
    type.lSampleSize = wave.nBlockAlign;
    type.formattype = WMFORMAT_WaveFormatEx;
    type.cbFormat = static_cast<ULONG>(block.size());
    type.pbFormat = block.data();
    // The MediaType copies the block, which is freed on return.
    return MediaType(type);
}

HRESULT STDMETHODCALLTYPE InputMediaProps::GetType(GUID *type) {
    return guarded([&]() -> HRESULT {
        if (!type) return E_POINTER;
        *type = type_.header().majortype;
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE InputMediaProps::GetMediaType(WM_MEDIA_TYPE *type, DWORD *size) {
    return guarded([&]() -> HRESULT { return type_.copyOut(type, size); });
}

HRESULT STDMETHODCALLTYPE InputMediaProps::SetMediaType(WM_MEDIA_TYPE *type) {
    return guarded([&]() -> HRESULT {
        if (HRESULT hr = injectedResult("SetMediaType")) return hr;
        if (!type) return E_POINTER;
        // assign would take a null block as an empty one, so a length without data is refused
        // first.
        if (type->cbFormat && !type->pbFormat) return E_INVALIDARG;
        type_.assign(*type);
        return S_OK;
    });
}

void *InputMediaProps::baseInterface(REFIID riid) {
    if (IsEqualGUID(riid, IID_IWMMediaProps)) return static_cast<IWMMediaProps *>(this);
    return nullptr;
}

}  // namespace wmvdouble

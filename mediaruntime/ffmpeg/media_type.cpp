/*
 * Keeps a WM_MEDIA_TYPE together with its own copy of the format block and hands both out in one
 * buffer of the caller's. Each way of filling the object ends by pointing type_.pbFormat into
 * format_, or at null when the block is empty, so that pointer never refers to another owner's
 * memory.
 */
#include "media_type.h"

#include <cstring>

namespace mediaruntime {

MediaType &MediaType::operator=(const MediaType &other) {
    if (this == &other) return *this;
    present_ = other.present_;
    type_ = other.type_;
    format_ = other.format_;
    type_.pbFormat = format_.empty() ? nullptr : format_.data();
    return *this;
}

MediaType &MediaType::operator=(MediaType &&other) noexcept {
    if (this == &other) return *this;
    present_ = other.present_;
    type_ = other.type_;
    format_ = std::move(other.format_);
    type_.pbFormat = format_.empty() ? nullptr : format_.data();
    other.present_ = false;
    other.format_.clear();
    // The source must not keep a pbFormat into the block it gave away.
    other.type_ = WM_MEDIA_TYPE{};
    return *this;
}

bool MediaType::assign(const WM_MEDIA_TYPE &type) {
    if (type.cbFormat > 0 && type.pbFormat == nullptr) return false;
    format_.assign(type.pbFormat, type.pbFormat + type.cbFormat);
    type_ = type;
    // No reference is taken on pUnk, so the pointer is not kept.
    type_.pUnk = nullptr;
    type_.pbFormat = format_.empty() ? nullptr : format_.data();
    present_ = true;
    return true;
}

MediaType MediaType::audio(const WAVEFORMATEX &format, const BYTE *extra, WORD extraBytes, const GUID &subtype) {
    std::vector<BYTE> block(sizeof(WAVEFORMATEX) + extraBytes);
    WAVEFORMATEX header = format;
    // The given cbSize is replaced so that it matches the bytes appended behind the header.
    header.cbSize = extraBytes;
    std::memcpy(block.data(), &header, sizeof header);
    if (extraBytes > 0) std::memcpy(block.data() + sizeof header, extra, extraBytes);

    WM_MEDIA_TYPE type{};
    type.majortype = WMMEDIATYPE_Audio;
    type.subtype = subtype;
    type.bFixedSizeSamples = TRUE;
    type.bTemporalCompression = FALSE;
    type.lSampleSize = format.nBlockAlign;
    type.formattype = WMFORMAT_WaveFormatEx;
    type.cbFormat = static_cast<ULONG>(block.size());
    // block is local; assign copies it before it goes away.
    type.pbFormat = block.data();
    MediaType result;
    result.assign(type);
    return result;
}

const WAVEFORMATEX *MediaType::waveFormat() const {
    if (!present_ || type_.formattype != WMFORMAT_WaveFormatEx || format_.size() < sizeof(WAVEFORMATEX)) return nullptr;
    return reinterpret_cast<const WAVEFORMATEX *>(format_.data());
}

HRESULT MediaType::copyOut(WM_MEDIA_TYPE *type, DWORD *size) const {
    if (size == nullptr) return E_POINTER;
    if (!present_) return E_UNEXPECTED;
    DWORD needed = static_cast<DWORD>(sizeof(WM_MEDIA_TYPE) + format_.size());
    if (type == nullptr) {
        *size = needed;
        return S_OK;
    }
    if (*size < needed) {
        *size = needed;
        return NS_E_SDK_BUFFERTOOSMALL;
    }
    BYTE *formatCopy = reinterpret_cast<BYTE *>(type) + sizeof(WM_MEDIA_TYPE);
    *type = type_;
    if (!format_.empty()) std::memcpy(formatCopy, format_.data(), format_.size());
    // The structure just copied still points into this object's format_, which may change or go
    // away before the caller's buffer does.
    type->pbFormat = format_.empty() ? nullptr : formatCopy;
    *size = needed;
    return S_OK;
}

GUID audioSubtypeOf(WORD formatTag) {
    GUID subtype = WMMEDIASUBTYPE_PCM;
    // These GUIDs differ only in Data1: tag 0x0055 put into the PCM one gives
    // 00000055-0000-0010-8000-00AA00389B71.
    subtype.Data1 = formatTag;
    return subtype;
}

}  // namespace mediaruntime

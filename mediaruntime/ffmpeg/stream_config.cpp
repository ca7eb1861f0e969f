/*
 * Stores the settings of one stream and hands them out through getters that copy. Names go through
 * copyOutName and copyInName, which the profile shares, and SetMediaType checks a media type
 * against the stream type fixed at creation. Profile relies on clone to keep its streams apart
 * from the caller's, so a field added to the class must be copied in clone too.
 */
#include "stream_config.h"

#include <new>

namespace mediaruntime {

template <typename Count>
HRESULT copyOutName(const std::u16string &name, WCHAR *buffer, Count *length) {
    if (length == nullptr) return E_POINTER;
    const size_t needed = name.size() + 1;
    // A name of 65535 characters needs 65536 with the terminator, which a WORD cannot report, so
    // the call fails instead of wrapping to 0.
    if (needed > static_cast<Count>(-1)) return E_UNEXPECTED;
    if (buffer == nullptr) {
        *length = static_cast<Count>(needed);
        return S_OK;
    }
    if (*length < needed) {
        *length = static_cast<Count>(needed);
        return NS_E_SDK_BUFFERTOOSMALL;
    }
    name.copy(reinterpret_cast<char16_t *>(buffer), name.size());
    // u16string::copy writes no terminator, so it is added here; the test above left room for it.
    buffer[name.size()] = 0;
    *length = static_cast<Count>(needed);
    return S_OK;
}
// The header only declares the template, so both length types used by callers are instantiated
// here; another type needs its own line.
template HRESULT copyOutName<WORD>(const std::u16string &, WCHAR *, WORD *);
template HRESULT copyOutName<DWORD>(const std::u16string &, WCHAR *, DWORD *);

bool copyInName(const WCHAR *name, std::u16string &into) {
    if (name == nullptr) return false;
    into = reinterpret_cast<const char16_t *>(name);
    return true;
}

StreamConfig *StreamConfig::create(const GUID &streamType) { return new (std::nothrow) StreamConfig(streamType); }

StreamConfig *StreamConfig::clone() const {
    StreamConfig *copy = create(streamType_);
    if (copy == nullptr) return nullptr;
    copy->number_ = number_;
    copy->name_ = name_;
    copy->connectionName_ = connectionName_;
    copy->bitrate_ = bitrate_;
    copy->mediaType_ = mediaType_;
    return copy;
}

HRESULT StreamConfig::GetStreamType(GUID *type) {
    if (type == nullptr) return E_POINTER;
    *type = streamType_;
    return S_OK;
}

HRESULT StreamConfig::GetStreamNumber(WORD *number) {
    if (number == nullptr) return E_POINTER;
    *number = number_;
    return S_OK;
}

HRESULT StreamConfig::SetStreamNumber(WORD number) {
    // ASF stream numbers are 7 bits wide and 0 names the file itself.
    if (number < 1 || number > 127) return E_INVALIDARG;
    number_ = number;
    return S_OK;
}

HRESULT StreamConfig::GetStreamName(WCHAR *name, WORD *length) { return copyOutName(name_, name, length); }
HRESULT StreamConfig::SetStreamName(const WCHAR *name) { return copyInName(name, name_) ? S_OK : E_POINTER; }
HRESULT StreamConfig::GetConnectionName(WCHAR *name, WORD *length) {
    return copyOutName(connectionName_, name, length);
}
HRESULT StreamConfig::SetConnectionName(const WCHAR *name) {
    return copyInName(name, connectionName_) ? S_OK : E_POINTER;
}

HRESULT StreamConfig::GetBitrate(DWORD *bitrate) {
    if (bitrate == nullptr) return E_POINTER;
    *bitrate = bitrate_;
    return S_OK;
}

HRESULT StreamConfig::SetBitrate(DWORD bitrate) {
    bitrate_ = bitrate;
    return S_OK;
}

// Before a media type is set, the stream type stands in for its major type.
HRESULT StreamConfig::GetType(GUID *major) {
    if (major == nullptr) return E_POINTER;
    *major = mediaType_.empty() ? streamType_ : mediaType_.type().majortype;
    return S_OK;
}

HRESULT StreamConfig::GetMediaType(WM_MEDIA_TYPE *type, DWORD *size) { return mediaType_.copyOut(type, size); }

HRESULT StreamConfig::SetMediaType(WM_MEDIA_TYPE *type) {
    if (type == nullptr) return E_POINTER;
    if (type->majortype != streamType_) return E_INVALIDARG;
    // Filled apart from the member, so a failed assign leaves the old media type in place.
    MediaType copy;
    if (!copy.assign(*type)) return E_INVALIDARG;
    mediaType_ = std::move(copy);
    return S_OK;
}

}  // namespace mediaruntime

/*
 * Holds a list of stream configurations as private copies: AddStream stores a clone of what it is
 * given and GetStream hands out a clone of what is stored, so later changes on either side stay
 * apart. A stream is built by calling CreateNewStream, giving the result a number and a media
 * type, then passing it to AddStream. Calls that hand out an object null the output before their
 * other checks.
 */
#include "profile.h"

#include <new>

namespace mediaruntime {
Profile *Profile::create(WMT_VERSION version) { return new (std::nothrow) Profile(version); }

HRESULT Profile::GetVersion(WMT_VERSION *version) {
    if (version == nullptr) return E_POINTER;
    *version = version_;
    return S_OK;
}

HRESULT Profile::GetName(WCHAR *name, DWORD *length) { return copyOutName(name_, name, length); }
HRESULT Profile::SetName(const WCHAR *name) { return copyInName(name, name_) ? S_OK : E_POINTER; }

HRESULT Profile::GetStreamCount(DWORD *count) {
    if (count == nullptr) return E_POINTER;
    *count = static_cast<DWORD>(streams_.size());
    return S_OK;
}

HRESULT Profile::GetStream(DWORD index, IWMStreamConfig **config) {
    if (config == nullptr) return E_POINTER;
    *config = nullptr;
    if (index >= streams_.size()) return E_INVALIDARG;
    *config = streams_[index]->clone();
    return *config != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT Profile::CreateNewStream(REFGUID streamType, IWMStreamConfig **config) {
    if (config == nullptr) return E_POINTER;
    *config = nullptr;
    if (streamType != WMMEDIATYPE_Audio) return NS_E_INVALID_REQUEST;
    *config = StreamConfig::create(streamType);
    return *config != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT Profile::AddStream(IWMStreamConfig *config) {
    if (config == nullptr) return E_POINTER;
    // Only our own configurations carry what the writer needs.
    StreamConfig *own = dynamic_cast<StreamConfig *>(config);
    if (own == nullptr) return E_INVALIDARG;
    // Zero is the number a configuration has until SetStreamNumber succeeds, so an unnumbered
    // stream is refused here like a duplicate.
    if (own->streamNumber() == 0 || hasStreamNumber(own->streamNumber())) return E_INVALIDARG;
    // StreamConfig::setMediaType stores a type without comparing it with the stream type, so the
    // match is tested here too.
    if (own->mediaType().empty() || own->mediaType().type().majortype != own->streamType()) return E_INVALIDARG;
    StreamConfig *copy = own->clone();
    if (copy == nullptr) return E_OUTOFMEMORY;
    try {
        streams_.push_back(ComPtr<StreamConfig>::adopt(copy));
    } catch (const std::bad_alloc &) {
        copy->Release();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

bool Profile::hasStreamNumber(WORD number) const {
    for (const ComPtr<StreamConfig> &stream : streams_)
        if (stream->streamNumber() == number) return true;
    return false;
}

}  // namespace mediaruntime

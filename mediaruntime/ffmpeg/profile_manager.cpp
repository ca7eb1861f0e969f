/*
 * Creates empty profiles and answers catalogue queries by index. The codec and format calls go
 * through codecsOf, which gives an empty list for a type other than audio, so such a type counts
 * zero codecs and fails any index with E_INVALIDARG. Indexes run from zero to one less than the
 * matching count call reports.
 */
#include "profile_manager.h"

#include "codec_catalogue.h"
#include "profile.h"

#include <new>

namespace mediaruntime {
namespace {

// Video and every other type have no codecs here.
const std::vector<Codec> &codecsOf(REFGUID type) {
    // Static because a reference to it is returned; a local vector would be gone by then.
    static const std::vector<Codec> none;
    return type == WMMEDIATYPE_Audio ? codecCatalogue() : none;
}

}  // namespace

ProfileManager *ProfileManager::create() { return new (std::nothrow) ProfileManager(); }

HRESULT ProfileManager::CreateEmptyProfile(WMT_VERSION version, IWMProfile **profile) {
    if (profile == nullptr) return E_POINTER;
    *profile = nullptr;
    switch (version) {
    case WMT_VER_4_0:
    case WMT_VER_7_0:
    case WMT_VER_8_0:
    case WMT_VER_9_0:
        break;
    default:
        return E_INVALIDARG;
    }
    *profile = Profile::create(version);
    return *profile != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT ProfileManager::GetCodecInfoCount(REFGUID type, DWORD *count) {
    if (count == nullptr) return E_POINTER;
    *count = static_cast<DWORD>(codecsOf(type).size());
    return S_OK;
}

HRESULT ProfileManager::GetCodecFormatCount(REFGUID type, DWORD codecIndex, DWORD *count) {
    if (count == nullptr) return E_POINTER;
    const std::vector<Codec> &codecs = codecsOf(type);
    if (codecIndex >= codecs.size()) return E_INVALIDARG;
    *count = static_cast<DWORD>(codecs[codecIndex].formats.size());
    return S_OK;
}

HRESULT ProfileManager::GetCodecFormat(REFGUID type, DWORD codecIndex, DWORD formatIndex, IWMStreamConfig **config) {
    if (config == nullptr) return E_POINTER;
    *config = nullptr;
    const std::vector<Codec> &codecs = codecsOf(type);
    // The codec index is tested first, since the second test already indexes with it.
    if (codecIndex >= codecs.size() || formatIndex >= codecs[codecIndex].formats.size()) return E_INVALIDARG;
    const CodecFormat &format = codecs[codecIndex].formats[formatIndex];
    // Passing the test above means the type was audio, the one type whose list has entries, so the
    // constant is the caller's type.
    StreamConfig *stream = StreamConfig::create(WMMEDIATYPE_Audio);
    if (stream == nullptr) return E_OUTOFMEMORY;
    stream->SetBitrate(format.bitrate);
    stream->setMediaType(format.mediaType());
    *config = stream;
    return S_OK;
}

}  // namespace mediaruntime

extern "C" HRESULT WMCreateProfileManager(IWMProfileManager **manager) {
    if (manager == nullptr) return E_POINTER;
    *manager = mediaruntime::ProfileManager::create();
    return *manager != nullptr ? S_OK : E_OUTOFMEMORY;
}

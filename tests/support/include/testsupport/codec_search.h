// Finding a format in the runtime's audio codec list, as a caller searching
// it would. Header-only: only tests that link the runtime include it.
#ifndef TESTSUPPORT_CODEC_SEARCH_H
#define TESTSUPPORT_CODEC_SEARCH_H

#include "mediaruntime/com_ptr.h"
#include "mediaruntime/wmsdk.h"

#include <cstring>
#include <vector>

namespace testsupport {

struct FormatWanted {
    DWORD bitrate;
    DWORD rate;
    WORD channels;
    WORD formatTag = 0;          // 0: any codec
    int bitrateTolerance = 249;  // bit/s either way
};

// The media type (structure and format block) of a stream configuration.
inline std::vector<BYTE> mediaTypeBytes(IWMStreamConfig *config) {
    ComPtr<IWMMediaProps> props;
    if (config == nullptr || config->QueryInterface(IID_IWMMediaProps, props.putVoid()) != S_OK) return {};
    DWORD size = 0;
    if (props->GetMediaType(nullptr, &size) != S_OK) return {};
    std::vector<BYTE> bytes(size);
    if (props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE *>(bytes.data()), &size) != S_OK) return {};
    return bytes;
}

// The first matching format's media type, or empty.
inline std::vector<BYTE> findCodecFormat(const FormatWanted &wanted) {
    ComPtr<IWMProfileManager> manager;
    ComPtr<IWMCodecInfo> info;
    if (WMCreateProfileManager(manager.put()) != S_OK ||
        manager->QueryInterface(IID_IWMCodecInfo, info.putVoid()) != S_OK)
        return {};
    DWORD codecs = 0;
    info->GetCodecInfoCount(WMMEDIATYPE_Audio, &codecs);
    for (DWORD c = 0; c < codecs; ++c) {
        DWORD formats = 0;
        info->GetCodecFormatCount(WMMEDIATYPE_Audio, c, &formats);
        for (DWORD f = 0; f < formats; ++f) {
            ComPtr<IWMStreamConfig> config;
            if (info->GetCodecFormat(WMMEDIATYPE_Audio, c, f, config.put()) != S_OK) continue;
            std::vector<BYTE> type = mediaTypeBytes(config.get());
            if (type.size() < sizeof(WM_MEDIA_TYPE) + sizeof(WAVEFORMATEX)) continue;
            WAVEFORMATEX w;
            std::memcpy(&w, type.data() + sizeof(WM_MEDIA_TYPE), sizeof w);
            const int difference = static_cast<int>(w.nAvgBytesPerSec * 8 - wanted.bitrate);
            if ((wanted.formatTag == 0 || w.wFormatTag == wanted.formatTag) && w.nSamplesPerSec == wanted.rate &&
                w.nChannels == wanted.channels && difference > -wanted.bitrateTolerance - 1 &&
                difference < wanted.bitrateTolerance + 1)
                return type;
        }
    }
    return {};
}

}  // namespace testsupport

#endif

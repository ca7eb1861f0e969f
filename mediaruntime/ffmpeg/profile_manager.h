// The profile manager: makes empty profiles and lists the codec catalogue
// through IWMCodecInfo.
#ifndef MEDIARUNTIME_FFMPEG_PROFILE_MANAGER_H
#define MEDIARUNTIME_FFMPEG_PROFILE_MANAGER_H

#include "mediaruntime/com_object.h"

namespace mediaruntime {

class ProfileManager final : public ComObject<IWMProfileManager, IWMCodecInfo> {
public:
    static ProfileManager *create();

    HRESULT CreateEmptyProfile(WMT_VERSION version, IWMProfile **profile) override;

    HRESULT GetCodecInfoCount(REFGUID type, DWORD *count) override;
    HRESULT GetCodecFormatCount(REFGUID type, DWORD codecIndex, DWORD *count) override;
    // Each call gives a new configuration: stream type audio, bitrate and
    // media type of the format, no stream number or names yet.
    HRESULT GetCodecFormat(REFGUID type, DWORD codecIndex, DWORD formatIndex, IWMStreamConfig **config) override;

private:
    ProfileManager() = default;
};

}  // namespace mediaruntime

#endif

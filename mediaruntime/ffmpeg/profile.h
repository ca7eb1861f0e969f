// IWMProfile: a named list of stream configurations.
#ifndef MEDIARUNTIME_FFMPEG_PROFILE_H
#define MEDIARUNTIME_FFMPEG_PROFILE_H

#include "stream_config.h"
#include "mediaruntime/com_ptr.h"

#include <string>
#include <vector>

namespace mediaruntime {

class Profile final : public ComObject<IWMProfile> {
public:
    static Profile *create(WMT_VERSION version);

    HRESULT GetVersion(WMT_VERSION *version) override;
    HRESULT GetName(WCHAR *name, DWORD *length) override;
    HRESULT SetName(const WCHAR *name) override;
    HRESULT GetStreamCount(DWORD *count) override;
    // A copy of the stream: changing it leaves the profile as it is.
    HRESULT GetStream(DWORD index, IWMStreamConfig **config) override;
    HRESULT CreateNewStream(REFGUID streamType, IWMStreamConfig **config) override;
    // Takes a copy of a configuration made by CreateNewStream; the stream
    // needs a number of its own and a media type of its stream type.
    HRESULT AddStream(IWMStreamConfig *config) override;

    const std::vector<ComPtr<StreamConfig>> &streams() const { return streams_; }

private:
    explicit Profile(WMT_VERSION version) : version_(version) {}
    bool hasStreamNumber(WORD number) const;
    WMT_VERSION version_;
    std::u16string name_;
    std::vector<ComPtr<StreamConfig>> streams_;
};

}  // namespace mediaruntime

#endif

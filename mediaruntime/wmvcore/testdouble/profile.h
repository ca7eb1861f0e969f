// Profile manager with codec information, profiles and stream configs.
#ifndef WMVCORE_DOUBLE_PROFILE_H
#define WMVCORE_DOUBLE_PROFILE_H

#include "media_props.h"

#include <string>
#include <vector>

namespace wmvdouble {

// Stream settings travel as plain values behind the COM interfaces of a Windows Media profile.
// StreamConfig exposes one StreamSettings through getters and setters, Profile holds a list of
// them, and ProfileManager is where a client obtains both kinds of object. Writer::SetProfile
// casts the IWMProfile it receives back to Profile and journals name() and the entries of
// streams() through describeStream, so these accessors serve the writer rather than COM clients.
struct StreamSettings {
    GUID type{};
    // ASF stream numbers run from 1 to 63, so the default 0 cannot be mistaken for a numbered
    // stream.
    WORD number = 0;
    std::wstring name;
    std::wstring connection;
    DWORD bitrate = 0;
    // Milliseconds, as in IWMStreamConfig, so the default window is three seconds.
    DWORD bufferWindow = 3000;
    MediaType mediaType;
};

// One line per stream setting for the journal.
std::string describeStream(const StreamSettings &stream);

// Both interfaces work on the one settings_ member, so a client may switch between them without
// the two views drifting apart.
class StreamConfig : public ComObject<IWMStreamConfig, IWMMediaProps> {
public:
    // Takes a copy. Later changes through the setters leave the caller's StreamSettings as it was,
    // including one that sits in a Profile's list.
    explicit StreamConfig(const StreamSettings &settings) : settings_(settings) {}
    const StreamSettings &settings() const { return settings_; }

    HRESULT STDMETHODCALLTYPE GetStreamType(GUID *type) override;
    HRESULT STDMETHODCALLTYPE GetStreamNumber(WORD *number) override;
    HRESULT STDMETHODCALLTYPE SetStreamNumber(WORD number) override;
    HRESULT STDMETHODCALLTYPE GetStreamName(WCHAR *name, WORD *length) override;
    HRESULT STDMETHODCALLTYPE SetStreamName(LPCWSTR_WMSDK_TYPE_SAFE name) override;
    HRESULT STDMETHODCALLTYPE GetConnectionName(WCHAR *name, WORD *length) override;
    HRESULT STDMETHODCALLTYPE SetConnectionName(LPCWSTR_WMSDK_TYPE_SAFE name) override;
    HRESULT STDMETHODCALLTYPE GetBitrate(DWORD *bitrate) override;
    HRESULT STDMETHODCALLTYPE SetBitrate(DWORD bitrate) override;
    HRESULT STDMETHODCALLTYPE GetBufferWindow(DWORD *window) override;
    HRESULT STDMETHODCALLTYPE SetBufferWindow(DWORD window) override;

    // IWMMediaProps asks for the same major type under another name; forwarding keeps the two
    // answers equal.
    HRESULT STDMETHODCALLTYPE GetType(GUID *type) override { return GetStreamType(type); }
    HRESULT STDMETHODCALLTYPE GetMediaType(WM_MEDIA_TYPE *type, DWORD *size) override;
    HRESULT STDMETHODCALLTYPE SetMediaType(WM_MEDIA_TYPE *type) override;

private:
    StreamSettings settings_;
};

// Streams can be added but not taken out or reconfigured: those methods return E_NOTIMPL and leave
// streams_ as it is.
class Profile : public ComObject<IWMProfile> {
public:
    explicit Profile(WMT_VERSION version) : version_(version) {}
    // A reference into the profile, not a snapshot: it must not outlive the object, and iterators
    // taken from it do not survive a stream being added.
    const std::vector<StreamSettings> &streams() const { return streams_; }
    const std::wstring &name() const { return name_; }

    HRESULT STDMETHODCALLTYPE GetVersion(WMT_VERSION *version) override;
    HRESULT STDMETHODCALLTYPE GetName(WCHAR *name, DWORD *length) override;
    HRESULT STDMETHODCALLTYPE SetName(const WCHAR *name) override;
    HRESULT STDMETHODCALLTYPE GetDescription(WCHAR *, DWORD *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDescription(const WCHAR *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD *count) override;
    HRESULT STDMETHODCALLTYPE GetStream(DWORD index, IWMStreamConfig **config) override;
    // Like the other E_NOTIMPL methods, this leaves its out parameter unwritten, so a caller must
    // test the result before using the pointer.
    HRESULT STDMETHODCALLTYPE GetStreamByNumber(WORD, IWMStreamConfig **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveStream(IWMStreamConfig *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveStreamByNumber(WORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddStream(IWMStreamConfig *config) override;
    HRESULT STDMETHODCALLTYPE ReconfigStream(IWMStreamConfig *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateNewStream(REFGUID type, IWMStreamConfig **config) override;
    HRESULT STDMETHODCALLTYPE GetMutualExclusionCount(DWORD *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMutualExclusion(DWORD, IWMMutualExclusion **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveMutualExclusion(IWMMutualExclusion *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddMutualExclusion(IWMMutualExclusion *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateNewMutualExclusion(IWMMutualExclusion **) override { return E_NOTIMPL; }

private:
    WMT_VERSION version_;
    std::wstring name_;
    // Values rather than StreamConfig pointers, so the list owns its settings and holds no
    // reference on a client's config object.
    std::vector<StreamSettings> streams_;
};

// The profile manager, which also answers IWMCodecInfo with a fixed list of
// audio codecs and formats (see profile.cpp).
class ProfileManager : public ComObject<IWMProfileManager, IWMCodecInfo> {
public:
    HRESULT STDMETHODCALLTYPE CreateEmptyProfile(WMT_VERSION version, IWMProfile **profile) override;
    // With every load method returning E_NOTIMPL, CreateEmptyProfile is the manager's one way to
    // hand out a profile.
    HRESULT STDMETHODCALLTYPE LoadProfileByID(REFGUID, IWMProfile **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LoadProfileByData(const WCHAR *, IWMProfile **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SaveProfile(IWMProfile *, WCHAR *, DWORD *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSystemProfileCount(DWORD *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LoadSystemProfile(DWORD, IWMProfile **) override { return E_NOTIMPL; }

    // The three codec queries nest as in the SDK: the codec count bounds the codec index, and that
    // codec's format count bounds the format index, both starting at 0.
    HRESULT STDMETHODCALLTYPE GetCodecInfoCount(REFGUID type, DWORD *count) override;
    HRESULT STDMETHODCALLTYPE GetCodecFormatCount(REFGUID type, DWORD codec, DWORD *count) override;
    HRESULT STDMETHODCALLTYPE GetCodecFormat(REFGUID type, DWORD codec, DWORD format,
                                             IWMStreamConfig **config) override;
};

}  // namespace wmvdouble

#endif

// Test doubles of the runtime's profile, codec list and writer. They record
// what the encoder asks of them, and any one call can be made to fail.
#ifndef TESTS_ENCODER_FAKE_RUNTIME_H
#define TESTS_ENCODER_FAKE_RUNTIME_H

#include "mediaruntime/com_object.h"
#include "media_type.h"
#include "encoder/encoder_run.h"
#include "mediaruntime/com_ptr.h"

#include <string>
#include <vector>

namespace fakes {

// Objects of this file alive right now: 0 once everything was released.
extern int liveObjects;

// A codec format as the fake codec list offers it.
struct Format {
    WORD tag = 0x0161;
    DWORD bytesPerSecond = 16000;
    DWORD sampleRate = 44100;
    WORD channels = 2;
    WORD blockAlign = 2973;
    bool waveFormat = true;  // false: described by another format type
    std::vector<BYTE> extra = {1, 2, 3, 4};
};
// codecs[i] holds the formats of codec i.
using CodecList = std::vector<std::vector<Format>>;

// The runtime call that fails next, and how.
struct Failure {
    std::string call;  // e.g. "SetName", "GetCodecFormat", "BeginWriting"; empty: none
    HRESULT result = E_FAIL;
};

class StreamConfig final : public mediaruntime::ComObject<IWMStreamConfig, IWMMediaProps> {
public:
    StreamConfig();
    ~StreamConfig() override;
    HRESULT GetStreamType(GUID *type) override;
    HRESULT GetStreamNumber(WORD *number) override;
    HRESULT SetStreamNumber(WORD number) override;
    HRESULT GetStreamName(WCHAR *, WORD *) override { return E_NOTIMPL; }
    HRESULT SetStreamName(const WCHAR *name) override;
    HRESULT GetConnectionName(WCHAR *, WORD *) override { return E_NOTIMPL; }
    HRESULT SetConnectionName(const WCHAR *name) override;
    HRESULT GetBitrate(DWORD *bitrate) override;
    HRESULT SetBitrate(DWORD bitrate) override;
    HRESULT GetType(GUID *type) override;
    HRESULT GetMediaType(WM_MEDIA_TYPE *type, DWORD *size) override;
    HRESULT SetMediaType(WM_MEDIA_TYPE *type) override;

    WORD number = 0;
    std::u16string name, connection;
    DWORD bitrate = 0;
    mediaruntime::MediaType mediaType;
    std::vector<std::string> *log = nullptr;
    const Failure *failure = nullptr;

private:
    HRESULT step(const char *call);
};

class Profile final : public mediaruntime::ComObject<IWMProfile> {
public:
    Profile();
    ~Profile() override;
    HRESULT GetVersion(WMT_VERSION *version) override;
    HRESULT GetName(WCHAR *, DWORD *) override { return E_NOTIMPL; }
    HRESULT SetName(const WCHAR *name) override;
    HRESULT GetStreamCount(DWORD *count) override;
    HRESULT GetStream(DWORD index, IWMStreamConfig **config) override;
    HRESULT CreateNewStream(REFGUID type, IWMStreamConfig **config) override;
    HRESULT AddStream(IWMStreamConfig *config) override;

    WMT_VERSION version = WMT_VER_4_0;
    std::u16string name;
    std::vector<ComPtr<IWMStreamConfig>> streams;
    std::vector<std::string> *log = nullptr;
    const Failure *failure = nullptr;
};

class ProfileManager final : public mediaruntime::ComObject<IWMProfileManager, IWMCodecInfo> {
public:
    ProfileManager();
    ~ProfileManager() override;
    HRESULT CreateEmptyProfile(WMT_VERSION version, IWMProfile **profile) override;
    HRESULT GetCodecInfoCount(REFGUID type, DWORD *count) override;
    HRESULT GetCodecFormatCount(REFGUID type, DWORD codec, DWORD *count) override;
    HRESULT GetCodecFormat(REFGUID type, DWORD codec, DWORD format, IWMStreamConfig **config) override;
    HRESULT QueryInterface(REFIID riid, void **out) override;
};

// The codec list and failure the next profile manager uses, and the calls
// made on it. One test at a time.
struct ProfileWorld {
    CodecList codecs;
    Failure failure;
    std::vector<std::string> log;
};
extern ProfileWorld profileWorld;
HRESULT CreateProfileManager(IWMProfileManager **manager);

struct Attribute {
    std::u16string name;
    WMT_ATTR_DATATYPE type;
    std::vector<BYTE> value;
};
struct Sample {
    QWORD time;
    DWORD flags;
    std::vector<BYTE> bytes;
};

class InputProps final : public mediaruntime::MediaPropsOf<IWMInputMediaProps> {
public:
    InputProps();
    ~InputProps() override;
    HRESULT GetConnectionName(WCHAR *, WORD *) override { return E_NOTIMPL; }
    HRESULT GetGroupName(WCHAR *, WORD *) override { return E_NOTIMPL; }
    HRESULT SetMediaType(WM_MEDIA_TYPE *type) override;
};

// The writer and what was asked of it, for one test at a time.
struct WriterWorld {
    Failure failure;
    std::vector<std::string> log;
    std::vector<Attribute> attributes;
    std::vector<Sample> samples;
    std::u16string outputName;
    mediaruntime::MediaType inputType;
    bool profileHadOneStream = false;
    DWORD sampleCapacityShortBy = 0;  // AllocateSample hands out this much less
};
extern WriterWorld writerWorld;
HRESULT CreateWriter(IUnknown *certificate, IWMWriter **writer);

// Resets both worlds; the codec list holds one format matching 128 kbps
// 44.1 kHz stereo.
void resetWorlds();
encoder::Runtime fakeRuntime();

}  // namespace fakes

#endif

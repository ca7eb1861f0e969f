/*
 * Offers a fixed table of audio formats and builds profiles out of streams in memory. A caller
 * walks the table by codec and format index through ProfileManager, and gets each format as a
 * StreamConfig made by formatStream; or it asks a Profile for an empty stream and fills that in.
 * Either way the stream must have a number and a media type before AddStream accepts it. Many
 * methods first ask injectedResult, before their arguments are checked, so a requested fault wins
 * over a bad argument.
 */
#include "profile.h"

#include "faults.h"
#include "utf8.h"

#include <cstdio>
#include <cstring>

namespace wmvdouble {
namespace {

// The audio codecs the stand-in offers: Windows Media Audio (tag 0x161) in a
// few rates, channel counts and bitrates, and a second codec (tag 0x162)
// that a caller asking for 0x161 must pass over. Every format carries 10
// codec-specific bytes after its WAVEFORMATEX, as real WMA formats do.
struct CodecFormat {
    WORD tag;
    DWORD rate;
    WORD channels;
    // In bits per second; formatStream divides it by 8 for nAvgBytesPerSec.
    DWORD bitrate;
    WORD blockAlign;
};

// A row's position is the format index that callers pass to GetCodecFormat, so reordering rows
// renumbers the formats.
const CodecFormat kWmaFormats[] = {
    {0x161, 44100, 2, 128000, 5945}, {0x161, 44100, 2, 64000, 2973},  {0x161, 44100, 2, 96000, 4458},
    {0x161, 44100, 2, 160000, 7431}, {0x161, 48000, 2, 192000, 8916}, {0x161, 44100, 1, 48000, 2230},
    {0x161, 22050, 1, 32000, 1486},  {0x161, 22050, 2, 32000, 1486},
};
const CodecFormat kProFormats[] = {
    {0x162, 44100, 2, 128000, 5945},
    {0x162, 48000, 2, 192000, 8916},
};
struct Codec {
    const CodecFormat *formats;
    DWORD count;
};
// The 0x162 codec comes first on purpose of the index: codec 0 is not the 0x161 one, so a caller
// that takes the first codec without reading its tag gets the wrong format.
const Codec kCodecs[] = {
    {kProFormats, sizeof kProFormats / sizeof kProFormats[0]},
    {kWmaFormats, sizeof kWmaFormats / sizeof kWmaFormats[0]},
};
const DWORD kCodecCount = sizeof kCodecs / sizeof kCodecs[0];
const BYTE kCodecSpecific[10] = {0x00, 0x88, 0x00, 0x00, 0x0f, 0x00, 0x00, 0x00, 0x00, 0x00};

// Turns a table row into stream settings. The row {0x161, 44100, 2, 128000, 5945} becomes a stream
// of 128000 bits per second whose wave format says 16000 bytes per second and block align 5945.
// The stream number is not set here.
StreamSettings formatStream(const CodecFormat &format) {
    WAVEFORMATEX wave{};
    wave.wFormatTag = format.tag;
    wave.nChannels = format.channels;
    wave.nSamplesPerSec = format.rate;
    wave.nAvgBytesPerSec = format.bitrate / 8;
    wave.nBlockAlign = format.blockAlign;
    wave.wBitsPerSample = 16;
    // Must equal the size of the array passed below, since audioMediaType copies cbSize bytes from
    // it.
    wave.cbSize = sizeof kCodecSpecific;
    StreamSettings stream;
    stream.type = WMMEDIATYPE_Audio;
    stream.bitrate = format.bitrate;
    stream.mediaType = audioMediaType(wave, kCodecSpecific);
    return stream;
}

// Lengths count characters with the terminating null, so "abc" needs 4. A null out asks for the
// length alone; a buffer that is too small gets an error and leaves both *length and the buffer
// unchanged.
HRESULT copyName(const std::wstring &name, WCHAR *out, DWORD *length) {
    if (!length) return E_POINTER;
    DWORD needed = static_cast<DWORD>(name.size() + 1);
    if (!out) {
        *length = needed;
        return S_OK;
    }
    if (*length < needed) return NS_E_SDK_BUFFERTOOSMALL;
    // c_str() ends in a null, which is why needed characters, one more than size(), can be copied.
    std::memcpy(out, name.c_str(), needed * sizeof(WCHAR));
    *length = needed;
    return S_OK;
}

// The same rule for the methods whose length is a WORD: the value is widened for copyName and
// written back afterwards, unchanged if copyName failed.
HRESULT copyShortName(const std::wstring &name, WCHAR *out, WORD *length) {
    if (!length) return E_POINTER;
    DWORD wide = *length;
    HRESULT hr = copyName(name, out, &wide);
    *length = static_cast<WORD>(wide);
    return hr;
}

}  // namespace

// Gives one line of key=value text, ending with the media type's own description, or "not-audio"
// when it holds no wave format.
std::string describeStream(const StreamSettings &stream) {
    char head[128];
    std::snprintf(head, sizeof head, "number=%u bitrate=%lu audio=%d ", stream.number,
                  static_cast<unsigned long>(stream.bitrate), IsEqualGUID(stream.type, WMMEDIATYPE_Audio) ? 1 : 0);
    return head + std::string("name=") + utf8(stream.name.c_str()) + " connection=" + utf8(stream.connection.c_str()) +
           " " + stream.mediaType.describe();
}

HRESULT STDMETHODCALLTYPE StreamConfig::GetStreamType(GUID *type) {
    return guarded([&]() -> HRESULT {
        if (!type) return E_POINTER;
        *type = settings_.type;
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE StreamConfig::GetStreamNumber(WORD *number) {
    return guarded([&]() -> HRESULT {
        if (!number) return E_POINTER;
        *number = settings_.number;
        return S_OK;
    });
}

// Takes any number, 0 included; it is AddStream that refuses 0.
HRESULT STDMETHODCALLTYPE StreamConfig::SetStreamNumber(WORD number) {
    return guarded([&]() -> HRESULT {
        if (HRESULT hr = injectedResult("SetStreamNumber")) return hr;
        settings_.number = number;
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE StreamConfig::GetStreamName(WCHAR *name, WORD *length) {
    return guarded([&]() -> HRESULT { return copyShortName(settings_.name, name, length); });
}

HRESULT STDMETHODCALLTYPE StreamConfig::SetStreamName(LPCWSTR_WMSDK_TYPE_SAFE name) {
    return guarded([&]() -> HRESULT {
        if (HRESULT hr = injectedResult("SetStreamName")) return hr;
        if (!name) return E_POINTER;
        settings_.name = name;
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE StreamConfig::GetConnectionName(WCHAR *name, WORD *length) {
    return guarded([&]() -> HRESULT { return copyShortName(settings_.connection, name, length); });
}

HRESULT STDMETHODCALLTYPE StreamConfig::SetConnectionName(LPCWSTR_WMSDK_TYPE_SAFE name) {
    return guarded([&]() -> HRESULT {
        if (HRESULT hr = injectedResult("SetConnectionName")) return hr;
        if (!name) return E_POINTER;
        settings_.connection = name;
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE StreamConfig::GetBitrate(DWORD *bitrate) {
    return guarded([&]() -> HRESULT {
        if (!bitrate) return E_POINTER;
        *bitrate = settings_.bitrate;
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE StreamConfig::SetBitrate(DWORD bitrate) {
    return guarded([&]() -> HRESULT {
        if (HRESULT hr = injectedResult("SetBitrate")) return hr;
        settings_.bitrate = bitrate;
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE StreamConfig::GetBufferWindow(DWORD *window) {
    return guarded([&]() -> HRESULT {
        if (!window) return E_POINTER;
        *window = settings_.bufferWindow;
        return S_OK;
    });
}

// Has no injected fault, unlike the other setters of this class.
HRESULT STDMETHODCALLTYPE StreamConfig::SetBufferWindow(DWORD window) {
    return guarded([&]() -> HRESULT {
        settings_.bufferWindow = window;
        return S_OK;
    });
}

// A stream whose media type was never set answers NS_E_INVALID_REQUEST, even to a plain size
// query, because copyOut checks that before the buffer.
HRESULT STDMETHODCALLTYPE StreamConfig::GetMediaType(WM_MEDIA_TYPE *type, DWORD *size) {
    return guarded([&]() -> HRESULT {
        if (HRESULT hr = injectedResult("GetMediaType")) return hr;
        return settings_.mediaType.copyOut(type, size);
    });
}

HRESULT STDMETHODCALLTYPE StreamConfig::SetMediaType(WM_MEDIA_TYPE *type) {
    return guarded([&]() -> HRESULT {
        // Named apart from InputMediaProps::SetMediaType, which asks as "SetMediaType", so a test
        // can fail either one and their @N call counts stay separate.
        if (HRESULT hr = injectedResult("StreamSetMediaType")) return hr;
        if (!type) return E_POINTER;
        if (type->cbFormat && !type->pbFormat) return E_INVALIDARG;
        settings_.mediaType.assign(*type);
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE Profile::GetVersion(WMT_VERSION *version) {
    return guarded([&]() -> HRESULT {
        if (!version) return E_POINTER;
        *version = version_;
        return S_OK;
    });
}

// Needs no guard: copyName only copies into the caller's buffer and allocates nothing.
HRESULT STDMETHODCALLTYPE Profile::GetName(WCHAR *name, DWORD *length) { return copyName(name_, name, length); }

HRESULT STDMETHODCALLTYPE Profile::SetName(const WCHAR *name) {
    return guarded([&]() -> HRESULT {
        if (HRESULT hr = injectedResult("SetName")) return hr;
        if (!name) return E_POINTER;
        name_ = name;
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE Profile::GetStreamCount(DWORD *count) {
    return guarded([&]() -> HRESULT {
        if (!count) return E_POINTER;
        *count = static_cast<DWORD>(streams_.size());
        return S_OK;
    });
}

// The index is the position in order of adding, from 0, and not the stream number. Each successful
// call makes a new StreamConfig that the caller must release.
HRESULT STDMETHODCALLTYPE Profile::GetStream(DWORD index, IWMStreamConfig **config) {
    return guarded([&]() -> HRESULT {
        if (index >= streams_.size()) return E_INVALIDARG;
        return createInto<StreamConfig>(config, streams_[index]);
    });
}

HRESULT STDMETHODCALLTYPE Profile::AddStream(IWMStreamConfig *config) {
    return guarded([&]() -> HRESULT {
        if (HRESULT hr = injectedResult("AddStream")) return hr;
        if (!config) return E_POINTER;
        // Only our own stream configs can be taken apart; the profile keeps a
        // copy of the settings, as the real runtime does.
        IWMMediaProps *props = nullptr;
        if (FAILED(config->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void **>(&props)))) return E_INVALIDARG;
        StreamConfig *ours = static_cast<StreamConfig *>(props);
        StreamSettings settings = ours->settings();
        // Balances the reference from QueryInterface. The settings are copied out before it, and
        // the checks come after it, so a refused stream leaks no reference.
        props->Release();
        // A stream from CreateNewStream fails here until SetMediaType has been called on it.
        if (settings.number == 0 || settings.mediaType.empty()) return NS_E_INVALID_REQUEST;
        streams_.push_back(settings);
        return S_OK;
    });
}

// Only the type is filled in; number, bitrate and media type are for the caller to set.
HRESULT STDMETHODCALLTYPE Profile::CreateNewStream(REFGUID type, IWMStreamConfig **config) {
    return guarded([&]() -> HRESULT {
        if (HRESULT hr = injectedResult("CreateNewStream")) return hr;
        if (!IsEqualGUID(type, WMMEDIATYPE_Audio)) return E_INVALIDARG;
        StreamSettings settings;
        settings.type = type;
        return createInto<StreamConfig>(config, settings);
    });
}

HRESULT STDMETHODCALLTYPE ProfileManager::CreateEmptyProfile(WMT_VERSION version, IWMProfile **profile) {
    return guarded([&]() -> HRESULT {
        if (HRESULT hr = injectedResult("CreateEmptyProfile")) return hr;
        return createInto<Profile>(profile, version);
    });
}

// A type other than audio is no error here: the count is 0 with S_OK, whereas GetCodecFormatCount
// and GetCodecFormat answer E_INVALIDARG for it.
HRESULT STDMETHODCALLTYPE ProfileManager::GetCodecInfoCount(REFGUID type, DWORD *count) {
    return guarded([&]() -> HRESULT {
        if (HRESULT hr = injectedResult("GetCodecInfoCount")) return hr;
        if (!count) return E_POINTER;
        *count = IsEqualGUID(type, WMMEDIATYPE_Audio) ? kCodecCount : 0;
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE ProfileManager::GetCodecFormatCount(REFGUID type, DWORD codec, DWORD *count) {
    return guarded([&]() -> HRESULT {
        if (HRESULT hr = injectedResult("GetCodecFormatCount")) return hr;
        if (!count) return E_POINTER;
        if (!IsEqualGUID(type, WMMEDIATYPE_Audio) || codec >= kCodecCount) return E_INVALIDARG;
        *count = kCodecs[codec].count;
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE ProfileManager::GetCodecFormat(REFGUID type, DWORD codec, DWORD format,
                                                         IWMStreamConfig **config) {
    return guarded([&]() -> HRESULT {
        if (HRESULT hr = injectedResult("GetCodecFormat")) return hr;
        // The codec is checked before its count is read, so kCodecs is not indexed out of range.
        // Codec 0 has two formats, so format 2 is refused there, while codec 1 accepts 0 to 7.
        if (!IsEqualGUID(type, WMMEDIATYPE_Audio) || codec >= kCodecCount || format >= kCodecs[codec].count)
            return E_INVALIDARG;
        // Codec 1, format 1 gives the 0x161 stereo stream at 44100 Hz and 64000 bits per second.
        return createInto<StreamConfig>(config, formatStream(kCodecs[codec].formats[format]));
    });
}

}  // namespace wmvdouble

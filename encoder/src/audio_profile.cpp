/*
 * Builds the profile in two stages: a walk through the listed audio codec formats keeps a copy of
 * the best format block in a byte vector, then a new stream is configured from that copy and added
 * to an empty profile. Each runtime call that fails ends the work at once with its own result. The
 * caller's pointer is written only after the last step has succeeded, so a half-built profile
 * never gets out.
 */
#include "encoder/audio_profile.h"

#include "mediaruntime/com_ptr.h"

#include <cstring>
#include <new>
#include <vector>

namespace encoder {

namespace {

const WCHAR kProfileName[] = WTEXT("Custom Profile");
const WCHAR kStreamName[] = WTEXT("Audio Stream");
const WCHAR kConnectionName[] = WTEXT("Audio");
const WORD kStreamNumber = 1;

// Growing a vector may throw; the search reports that as E_OUTOFMEMORY.
bool assignZeros(std::vector<BYTE> &bytes, std::size_t size) {
    try {
        bytes.assign(size, 0);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// The unsigned subtraction wraps, and the signed reading turns a format below the wish into a
// small negative number. For a wanted 128000 bit/s, 15969 bytes/s gives 127752, a difference of
// -248, and passes; 16032 bytes/s gives 128256, a difference of 256, and fails.
bool matches(const WAVEFORMATEX &format, const AudioProfileRequest &request) {
    // The difference is taken in 32 bits and read as signed.
    const int32_t difference = static_cast<int32_t>(format.nAvgBytesPerSec * 8u - request.bitrate);
    return difference > -250 && difference < 250 && format.nSamplesPerSec == request.sampleRate &&
           format.nChannels == request.channels && format.wFormatTag == request.formatTag;
}

// The media type of one listed codec format, fetched by size then data into
// a buffer of that size; pbFormat points into the same buffer.
HRESULT fetchFormatMediaType(IWMCodecInfo *codecs, DWORD codec, DWORD format, std::vector<BYTE> &buffer) {
    ComPtr<IWMMediaProps> props;
    {
        // The configuration is needed only to reach its media properties, so its reference ends
        // with this block while props keeps its own.
        ComPtr<IWMStreamConfig> config;
        HRESULT hr = codecs->GetCodecFormat(WMMEDIATYPE_Audio, codec, format, config.put());
        if (FAILED(hr)) return hr;
        hr = config->QueryInterface(IID_IWMMediaProps, props.putVoid());
        if (FAILED(hr)) return hr;
    }
    DWORD size = 0;
    // Without a buffer the call only reports the size needed.
    HRESULT hr = props->GetMediaType(nullptr, &size);
    if (FAILED(hr)) return hr;
    // At least a whole WM_MEDIA_TYPE is allocated, even for a smaller reported size, so that
    // reading the fixed fields stays inside the buffer. Refilling the buffer also ends the life of
    // the previous format's pbFormat.
    if (!assignZeros(buffer, size < sizeof(WM_MEDIA_TYPE) ? sizeof(WM_MEDIA_TYPE) : size)) return E_OUTOFMEMORY;
    return props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE *>(buffer.data()), &size);
}

// A media type is trusted only as far as its own buffer reaches.
bool holdsWaveFormat(const WM_MEDIA_TYPE &type, const std::vector<BYTE> &buffer) {
    if (type.pbFormat == nullptr || type.cbFormat < sizeof(WAVEFORMATEX)) return false;
    const BYTE *begin = buffer.data();
    const BYTE *end = begin + buffer.size();
    // The two pointer checks come first so that the subtraction cannot go negative, and the length
    // is compared with the space left instead of being added to the pointer. With a 100-byte
    // buffer and pbFormat at offset 80, a cbFormat of 20 fits and 21 does not.
    return type.pbFormat >= begin && type.pbFormat <= end && type.cbFormat <= std::size_t(end - type.pbFormat);
}

// Walks every audio codec format; leaves the best match's format block in
// best, or answers why there is none.
HRESULT findBestFormat(IWMCodecInfo *codecs, const AudioProfileRequest &request, std::vector<BYTE> &best) {
    DWORD codecCount = 0;
    HRESULT hr = codecs->GetCodecInfoCount(WMMEDIATYPE_Audio, &codecCount);
    if (FAILED(hr)) return hr;
    // One buffer serves all formats in turn, which is why a match has to be copied into best
    // before the next fetch.
    std::vector<BYTE> mediaType;
    for (DWORD codec = 0; codec < codecCount; ++codec) {
        DWORD formatCount = 0;
        hr = codecs->GetCodecFormatCount(WMMEDIATYPE_Audio, codec, &formatCount);
        if (FAILED(hr)) return hr;
        for (DWORD format = 0; format < formatCount; ++format) {
            hr = fetchFormatMediaType(codecs, codec, format, mediaType);
            // One unreadable format ends the whole search, even when an earlier one already
            // matched.
            if (FAILED(hr)) return hr;
            const auto &type = *reinterpret_cast<const WM_MEDIA_TYPE *>(mediaType.data());
            if (type.formattype != WMFORMAT_WaveFormatEx || !holdsWaveFormat(type, mediaType)) return E_FAIL;
            WAVEFORMATEX wave;
            // Copied out because the format block may start at any byte offset, where a
            // WAVEFORMATEX could be misaligned.
            std::memcpy(&wave, type.pbFormat, sizeof wave);
            if (!matches(wave, request)) continue;
            if (!best.empty()) {
                WAVEFORMATEX current;
                std::memcpy(&current, best.data(), sizeof current);
                // Only a strictly smaller alignment is passed over: of matches with 1024, 2048 and
                // 2048 the third is kept.
                if (wave.nBlockAlign < current.nBlockAlign) continue;
            }
            // The whole block is kept, including the codec's own bytes behind the WAVEFORMATEX,
            // since the stream type needs them too.
            if (!assignZeros(best, type.cbFormat)) return E_OUTOFMEMORY;
            std::memcpy(best.data(), type.pbFormat, type.cbFormat);
        }
    }
    // An empty vector can stand for "no match" because a stored block holds at least a full
    // WAVEFORMATEX.
    return best.empty() ? NS_E_AUDIO_CODEC_NOT_INSTALLED : S_OK;
}

// The stream's media type: the chosen format block behind the usual fields.
WM_MEDIA_TYPE streamMediaType(std::vector<BYTE> &format) {
    WAVEFORMATEX wave;
    std::memcpy(&wave, format.data(), sizeof wave);
    WM_MEDIA_TYPE type{};
    type.majortype = WMMEDIATYPE_Audio;
    type.subtype = WMMEDIASUBTYPE_PCM;
    // Audio subtypes made from a format tag differ from the PCM one in Data1 only, so tag 0x0161
    // gives a GUID starting 00000161.
    type.subtype.Data1 = wave.wFormatTag;  // {0000XXXX-0000-0010-8000-00AA00389B71}
    type.bFixedSizeSamples = TRUE;
    type.bTemporalCompression = FALSE;
    type.lSampleSize = wave.nBlockAlign;
    type.formattype = WMFORMAT_WaveFormatEx;
    type.pUnk = nullptr;
    // 18 is the size of the WAVEFORMATEX itself; with a cbSize of 10 the block counts 28 bytes,
    // which the caller must have made available.
    type.cbFormat = wave.cbSize + 18u;
    type.pbFormat = format.data();
    return type;
}

HRESULT addAudioStream(IWMProfile *profile, std::vector<BYTE> &format) {
    WAVEFORMATEX wave;
    std::memcpy(&wave, format.data(), sizeof wave);
    // cbSize may promise more codec bytes than the runtime handed over; the
    // copy is padded so that the stream type never points past its end.
    if (format.size() < wave.cbSize + 18u) {
        try {
            format.resize(wave.cbSize + 18u, 0);
        } catch (const std::bad_alloc &) {
            return E_OUTOFMEMORY;
        }
    }
    // Built after the padding, because a resize may move the bytes that pbFormat points at.
    WM_MEDIA_TYPE type = streamMediaType(format);

    ComPtr<IWMStreamConfig> stream;
    HRESULT hr = profile->CreateNewStream(WMMEDIATYPE_Audio, stream.put());
    if (FAILED(hr)) return hr;
    if (FAILED(hr = stream->SetStreamNumber(kStreamNumber))) return hr;
    if (FAILED(hr = stream->SetStreamName(kStreamName))) return hr;
    if (FAILED(hr = stream->SetConnectionName(kConnectionName))) return hr;
    // The rate comes from the chosen format, not from the request: 16003 bytes/s is set as 128024
    // even if 128000 was wanted.
    if (FAILED(hr = stream->SetBitrate(wave.nAvgBytesPerSec * 8u))) return hr;
    ComPtr<IWMMediaProps> props;
    if (FAILED(hr = stream->QueryInterface(IID_IWMMediaProps, props.putVoid()))) return hr;
    if (FAILED(hr = props->SetMediaType(&type))) return hr;
    // Added last, when number, names, bitrate and media type are all in place.
    return profile->AddStream(stream.get());
}

HRESULT addBestAudioStream(IWMProfileManager *manager, IWMProfile *profile, const AudioProfileRequest &request) {
    ComPtr<IWMCodecInfo> codecs;
    HRESULT hr = manager->QueryInterface(IID_IWMCodecInfo, codecs.putVoid());
    if (FAILED(hr)) return hr;
    std::vector<BYTE> best;
    hr = findBestFormat(codecs.get(), request, best);
    if (FAILED(hr)) return hr;
    // A successful search leaves at least a full WAVEFORMATEX in best, which addAudioStream relies
    // on when it copies the header out.
    return addAudioStream(profile, best);
}

}  // namespace

HRESULT buildAudioProfile(const AudioProfileRequest *request, IWMProfile **profile,
                          ProfileManagerFactory createManager) {
    if (request == nullptr || profile == nullptr || createManager == nullptr) return E_INVALIDARG;
    ComPtr<IWMProfileManager> manager;
    HRESULT hr = createManager(manager.put());
    if (FAILED(hr)) return hr;
    // A factory may report success and still deliver no object, so the pointer is checked as well
    // as the result.
    if (!manager) return E_FAIL;
    ComPtr<IWMProfile> built;
    if (FAILED(hr = manager->CreateEmptyProfile(WMT_VER_7_0, built.put()))) return hr;
    if (!built) return E_FAIL;
    if (FAILED(hr = built->SetName(kProfileName))) return hr;
    if (FAILED(hr = addBestAudioStream(manager.get(), built.get(), *request))) return hr;
    *profile = built.detach();
    // This is the success code of AddStream, passed on as it came; the writer session accepts
    // nothing but S_OK.
    return hr;
}

}  // namespace encoder

/*
 * The one-stream audio profile of an encode: the runtime's codec format that
 * best fits the request, wrapped in a new custom profile.
 *
 * A format matches when its format tag, sample rate and channel count equal
 * the request and its bitrate (nAvgBytesPerSec x 8) lies within 249 bit/s of
 * the wanted one. Of the matching formats the one with the largest block
 * alignment wins; of equal alignments the one listed later.
 */
#ifndef ENCODER_AUDIO_PROFILE_H
#define ENCODER_AUDIO_PROFILE_H

#include "mediaruntime/wmsdk.h"

namespace encoder {

constexpr DWORD kWmaFormatTag = 0x0161;

struct AudioProfileRequest {
    DWORD formatTag;
    DWORD bitrate;     // bits per second
    DWORD sampleRate;  // Hz
    DWORD channels;
};

typedef HRESULT(WINAPI *ProfileManagerFactory)(IWMProfileManager **manager);

/* On success *profile holds a new profile with one reference for the
 * caller. On failure *profile is left as it was and the result says why:
 * E_INVALIDARG for a missing argument, NS_E_AUDIO_CODEC_NOT_INSTALLED when
 * no format matches, E_FAIL for a codec format that is not a WAVEFORMATEX,
 * E_OUTOFMEMORY, or the failing runtime call's own result. The factory is
 * the runtime's WMCreateProfileManager unless a test puts its own. */
HRESULT buildAudioProfile(const AudioProfileRequest *request, IWMProfile **profile,
                          ProfileManagerFactory createManager = WMCreateProfileManager);

}  // namespace encoder

#endif

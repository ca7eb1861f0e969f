// The audio codec formats this runtime can write: every sample rate,
// channel count and bitrate that libavcodec's WMA encoders accept, measured
// once per process by opening the encoder for each combination.
#ifndef MEDIARUNTIME_FFMPEG_CODEC_CATALOGUE_H
#define MEDIARUNTIME_FFMPEG_CODEC_CATALOGUE_H

#include "media_type.h"

#include <string>
#include <vector>

namespace mediaruntime {

// One format exactly as the encoder will write it.
struct CodecFormat {
    WORD formatTag = 0;
    DWORD sampleRate = 0;
    WORD channels = 0;
    DWORD bitrate = 0;     // bits per second; nAvgBytesPerSec is bitrate / 8
    WORD blockAlign = 0;   // bytes of one encoded frame (one packet)
    int frameSamples = 0;  // PCM frames per encoded frame
    std::vector<BYTE> extradata;

    WAVEFORMATEX waveFormat() const;
    MediaType mediaType() const;
};

struct Codec {
    WORD formatTag = 0;
    std::string encoderName;  // libavcodec's name
    std::vector<CodecFormat> formats;
};

// The catalogue, built on first use (thread-safe) and kept for the process.
const std::vector<Codec> &codecCatalogue();

// The catalogue entry with exactly this format tag, rate, channel count and
// average bytes per second; null when there is none.
const CodecFormat *findCodecFormat(const WAVEFORMATEX &format);
// libavcodec's encoder name for a format tag; null for a tag we cannot write.
const char *encoderNameOf(WORD formatTag);

// Silences FFmpeg's own log for the process: the runtime reports through
// its results, and the programs using it keep standard error for their own
// messages (a refused frame at a low bitrate would print a line per frame).
void silenceFfmpegLog();

}  // namespace mediaruntime

#endif

// The ASF file being written: libavformat's muxer writing through our own
// file handle, then the header completed with the attributes.
#ifndef MEDIARUNTIME_FFMPEG_ASF_ASF_OUTPUT_H
#define MEDIARUNTIME_FFMPEG_ASF_ASF_OUTPUT_H

#include "asf/header_writer.h"
#include "codec_catalogue.h"

#include <cstdio>
#include <string>

struct AVCodecContext;
struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

namespace mediaruntime {

// Codec frames per media object: as many as fit in a data packet of about
// 3200 bytes, the muxer's usual size. Each data packet then holds one
// object as its only payload, behind 26 bytes of packet and payload
// headers: a few tenths of a percent of the file instead of the several
// percent that one payload per frame costs.
int framesPerObject(WORD blockAlign);
// The data packet size that holds one media object of that many bytes
// with no padding.
int packetSizeFor(size_t objectBytes);

class AsfOutput {
public:
    AsfOutput() = default;
    // An unfinished file is closed as it is; the caller decides its fate.
    ~AsfOutput();
    AsfOutput(const AsfOutput &) = delete;
    AsfOutput &operator=(const AsfOutput &) = delete;

    // Creates (or truncates) the file; NS_E_FILE_OPEN_FAILED when it cannot,
    // or when the name is taken by anything but a regular file.
    HRESULT open(const std::string &path, const AVCodecContext *codec, size_t objectBytes);
    // One media object of whole codec frames; firstSample counts PCM frames
    // from the start, samples is how many the object holds.
    HRESULT write(const BYTE *object, size_t size, long long firstSample, int samples);
    HRESULT finish(const asf::HeaderCompletion &completion);

private:
    static int writeBytes(void *opaque, uint8_t *bytes, int count);
    static int64_t seekTo(void *opaque, int64_t offset, int whence);
    HRESULT startMuxer(const AVCodecContext *codec, size_t objectBytes);
    void close();

    std::string path_;
    std::FILE *file_ = nullptr;
    bool writeFailed_ = false;
    AVIOContext *io_ = nullptr;
    AVFormatContext *muxer_ = nullptr;
    AVPacket *packet_ = nullptr;
    int sampleRate_ = 0;
};

}  // namespace mediaruntime

#endif

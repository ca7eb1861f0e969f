// Reading a written file back the way other software does: FFmpeg for the
// audio, TagLib for the attributes, and the few header fields neither
// shows.
#ifndef TESTS_MEDIARUNTIME_WRITER_READ_BACK_H
#define TESTS_MEDIARUNTIME_WRITER_READ_BACK_H

#include <cstdint>
#include <string>
#include <vector>

struct DecodedAudio {
    bool opened = false;
    int sampleRate = 0;
    int channels = 0;
    int formatTag = 0;
    int blockAlign = 0;
    long long streamBitrate = 0;
    double durationSeconds = 0;               // as FFmpeg's demuxer reports it
    std::vector<std::vector<float>> samples;  // per channel, everything decoded
};

DecodedAudio decodeWithFfmpeg(const std::string &path);

struct HeaderFields {
    bool found = false;
    uint64_t fileSize = 0;
    uint64_t playDuration = 0;  // 100 ns, preroll included
    uint64_t prerollMs = 0;
};

// The file properties object, found by its id in the file's first bytes.
HeaderFields readFileProperties(const std::string &path);

#endif

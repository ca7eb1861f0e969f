// Reads a written WMA file back with FFmpeg and TagLib, independently of
// the runtime that wrote it.
#ifndef TESTS_ENCODER_MEDIA_READBACK_H
#define TESTS_ENCODER_MEDIA_READBACK_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace readback {

struct StreamFacts {
    bool opened = false;
    int audioStreams = 0;
    std::string codec;  // FFmpeg's codec name, e.g. "wmav2"
    int sampleRate = 0;
    int channels = 0;
    std::int64_t bitrate = 0;
    double durationSeconds = 0;
    std::int64_t decodedFrames = 0;  // per channel, after decoding everything
};
StreamFacts probe(const std::string &path);

// One attribute as TagLib reads it: its type name ("string", "dword",
// "bool", "qword", "word", "bytes", "guid") and value as text.
struct Attribute {
    std::string type;
    std::string value;
};
struct Tags {
    bool opened = false;
    std::string title, author, copyright, description;  // TagLib's own fields
    unsigned track = 0;
    std::map<std::string, std::vector<Attribute>> attributes;
};
Tags readTags(const std::string &path);

// A steady tone as FFmpeg decodes it, per channel, over the decoded audio's
// second half-second to its last half-second: the amplitude of the best
// fitting sine at the frequency (full scale 1.0, no gain fitted), the ratio
// of that sine to the rest in dB, and the samples beyond full scale.
struct ToneLevel {
    double amplitude = 0;
    double snrDb = 0;
    long beyondFullScale = 0;
};
std::vector<ToneLevel> measureTone(const std::string &path, double frequency);

}  // namespace readback

#endif

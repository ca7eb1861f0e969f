/*
 * Turns a written audio file into plain values a test can compare: stream facts, tags, and how
 * closely each channel holds a steady sine. Stream facts and tone levels both come from a fresh
 * decode through the same helper, while tags are read by TagLib directly from the file. No state
 * is kept between calls, so they may come in either order and on different files. Failure shows in
 * the result and not as an error: a false opened flag, a frame count of -1 or an empty list.
 */
#include "media_readback.h"

#include "testsupport/decoded_audio.h"

#include <taglib/asffile.h>
#include <taglib/asftag.h>

#include <cmath>

namespace readback {

StreamFacts probe(const std::string &path) {
    const testsupport::DecodedAudio audio = testsupport::decodeAudioFile(path);
    StreamFacts facts;
    facts.opened = audio.opened;
    facts.audioStreams = audio.audioStreams;
    facts.codec = audio.codec;
    facts.sampleRate = audio.sampleRate;
    facts.channels = audio.channels;
    facts.bitrate = audio.streamBitrate;
    facts.durationSeconds = audio.durationSeconds;
    // -1 marks audio that was found but not decoded, apart from a file without audio streams,
    // where the count stays 0.
    if (audio.audioStreams > 0) facts.decodedFrames = audio.decoded ? audio.frames() : -1;
    return facts;
}

namespace {

std::string typeName(TagLib::ASF::Attribute::AttributeTypes type) {
    switch (type) {
    case TagLib::ASF::Attribute::UnicodeType:
        return "string";
    case TagLib::ASF::Attribute::BytesType:
        return "bytes";
    case TagLib::ASF::Attribute::BoolType:
        return "bool";
    case TagLib::ASF::Attribute::DWordType:
        return "dword";
    case TagLib::ASF::Attribute::QWordType:
        return "qword";
    case TagLib::ASF::Attribute::WordType:
        return "word";
    case TagLib::ASF::Attribute::GuidType:
        return "guid";
    }
    return "?";
}

std::string valueText(const TagLib::ASF::Attribute &a) {
    switch (a.type()) {
    case TagLib::ASF::Attribute::UnicodeType:
        return a.toString().to8Bit(true);
    case TagLib::ASF::Attribute::BoolType:
        return a.toBool() ? "true" : "false";
    case TagLib::ASF::Attribute::DWordType:
        return std::to_string(a.toUInt());
    case TagLib::ASF::Attribute::QWordType:
        return std::to_string(a.toULongLong());
    case TagLib::ASF::Attribute::WordType:
        return std::to_string(a.toUShort());
    // Bytes and GUIDs give no text, so their type name is what tells them from an empty string.
    default:
        return "";
    }
}

}  // namespace

Tags readTags(const std::string &path) {
    Tags tags;
    TagLib::ASF::File file(path.c_str());
    if (!file.isValid() || file.tag() == nullptr) return tags;
    tags.opened = true;
    TagLib::ASF::Tag *tag = file.tag();
    tags.title = tag->title().to8Bit(true);
    tags.author = tag->artist().to8Bit(true);
    tags.copyright = tag->copyright().to8Bit(true);
    tags.description = tag->comment().to8Bit(true);
    tags.track = tag->track();
    for (const auto &entry : tag->attributeListMap()) {
        // One name can hold several attributes; they stay in TagLib's order, so a test can check
        // their number too.
        auto &list = tags.attributes[entry.first.to8Bit(true)];
        for (const auto &a : entry.second) list.push_back(Attribute{typeName(a.type()), valueText(a)});
    }
    return tags;
}

std::vector<ToneLevel> measureTone(const std::string &path, double frequency) {
    const testsupport::DecodedAudio audio = testsupport::decodeAudioFile(path);
    std::vector<ToneLevel> levels;
    if (!audio.decoded) return levels;
    const std::size_t from = static_cast<std::size_t>(audio.sampleRate / 2);
    for (const std::vector<float> &x : audio.samples) {
        ToneLevel level;
        // One channel that is too short empties the whole result. At 44100 Hz from is 22050, so
        // 66150 samples (1.5 s) are needed, which leaves at least half a second to measure.
        if (x.size() < 3 * from) return {};
        const std::size_t to = x.size() - from;
        double sine = 0, cosine = 0;
        for (std::size_t n = from; n < to; ++n) {
            const double phase = 2 * M_PI * frequency * static_cast<double>(n) / audio.sampleRate;
            sine += x[n] * std::sin(phase);
            cosine += x[n] * std::cos(phase);
        }
        const double count = static_cast<double>(to - from);
        // Twice the mean product with sine and cosine gives the two parts of the tone. For 0.4 *
        // sin(phase + p) they are 0.4 * cos(p) and 0.4 * sin(p), so hypot gives 0.4 whatever delay
        // the codec added.
        const double a = 2 * sine / count, b = 2 * cosine / count;
        level.amplitude = std::hypot(a, b);
        double tone = 0, rest = 0;
        for (std::size_t n = from; n < to; ++n) {
            const double phase = 2 * M_PI * frequency * static_cast<double>(n) / audio.sampleRate;
            const double fitted = a * std::sin(phase) + b * std::cos(phase);
            tone += fitted * fitted;
            rest += (x[n] - fitted) * (x[n] - fitted);
        }
        // The small constant keeps the division defined when the fit leaves no remainder.
        level.snrDb = 10 * std::log10(tone / (rest + 1e-30));
        // Counts over the whole channel, with the two ends the fit skips; exactly 1.0 is not
        // beyond.
        for (float v : x) level.beyondFullScale += std::fabs(v) > 1.0f;
        levels.push_back(level);
    }
    return levels;
}

}  // namespace readback

#include "media_readback.h"

#include "testsupport/decoded_audio.h"

#include <taglib/asffile.h>
#include <taglib/asftag.h>

namespace readback {

StreamFacts Probe(const std::string &path) {
    const testsupport::DecodedAudio audio = testsupport::decodeAudioFile(path);
    StreamFacts facts;
    facts.opened = audio.opened;
    facts.audioStreams = audio.audioStreams;
    facts.codec = audio.codec;
    facts.sampleRate = audio.sampleRate;
    facts.channels = audio.channels;
    facts.bitrate = audio.streamBitrate;
    facts.durationSeconds = audio.durationSeconds;
    if (audio.audioStreams > 0) facts.decodedFrames = audio.decoded ? audio.frames() : -1;
    return facts;
}

namespace {

std::string TypeName(TagLib::ASF::Attribute::AttributeTypes type) {
    switch (type) {
    case TagLib::ASF::Attribute::UnicodeType: return "string";
    case TagLib::ASF::Attribute::BytesType: return "bytes";
    case TagLib::ASF::Attribute::BoolType: return "bool";
    case TagLib::ASF::Attribute::DWordType: return "dword";
    case TagLib::ASF::Attribute::QWordType: return "qword";
    case TagLib::ASF::Attribute::WordType: return "word";
    case TagLib::ASF::Attribute::GuidType: return "guid";
    }
    return "?";
}

std::string ValueText(const TagLib::ASF::Attribute &a) {
    switch (a.type()) {
    case TagLib::ASF::Attribute::UnicodeType: return a.toString().to8Bit(true);
    case TagLib::ASF::Attribute::BoolType: return a.toBool() ? "true" : "false";
    case TagLib::ASF::Attribute::DWordType: return std::to_string(a.toUInt());
    case TagLib::ASF::Attribute::QWordType: return std::to_string(a.toULongLong());
    case TagLib::ASF::Attribute::WordType: return std::to_string(a.toUShort());
    default: return "";
    }
}

}  // namespace

Tags ReadTags(const std::string &path) {
    Tags tags;
    TagLib::ASF::File file(path.c_str());
    if (!file.isValid() || file.tag() == nullptr) return tags;
    tags.opened = true;
    TagLib::ASF::Tag *tag = file.tag();
    tags.title = tag->title().to8Bit(true);
    tags.author = tag->artist().to8Bit(true);
    tags.copyright = tag->copyright().to8Bit(true);
    tags.description = tag->comment().to8Bit(true);
    for (const auto &entry : tag->attributeListMap()) {
        auto &list = tags.attributes[entry.first.to8Bit(true)];
        for (const auto &a : entry.second) list.push_back(Attribute{TypeName(a.type()), ValueText(a)});
    }
    return tags;
}

}  // namespace readback

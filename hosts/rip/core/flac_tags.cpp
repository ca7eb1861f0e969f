/*
 * Replaces the ripper's own tags in a FLAC file through TagLib and leaves fields under other names
 * in place. Names are checked before the file is opened, so a bad one changes nothing, and nothing
 * reaches the disk until save().
 */
#include "ripcore/flac_tags.h"

#include <taglib/flacfile.h>
#include <taglib/xiphcomment.h>

#include "ripcore/text_utf8.h"

namespace ripcore {

namespace {

// The names vorbisComments() gives, whether or not this track has them.
const char *const kOurFields[] = {"TITLE", "ARTIST", "ALBUM", "TRACKNUMBER", "TRACKTOTAL",
                                  "DATE",  "GENRE",  "ISRC",  "COMMENT"};

// Printable ASCII without '=', as Vorbis comment names are.
bool isVorbisName(const std::string &name) {
    if (name.empty()) return false;
    for (char c : name)
        if (c < 0x20 || c > 0x7D || c == '=') return false;
    return true;
}

}  // namespace

bool writeFlacTags(const std::string &path, const VorbisComments &comments, std::string &error) {
    for (const auto &field : comments) {
        if (!isVorbisName(field.first)) {
            error = "\"" + field.first + "\" is not a Vorbis comment name";
            return false;
        }
    }
    // False skips reading the audio properties, which tagging does not need.
    TagLib::FLAC::File file(path.c_str(), false);
    if (!file.isValid()) {
        error = "cannot tag " + path + ": not a FLAC file, or it cannot be read";
        return false;
    }
    if (file.readOnly()) {
        error = "cannot tag " + path + ": the file cannot be written";
        return false;
    }
    // True creates the comment block if there is none; the file object owns it.
    TagLib::Ogg::XiphComment *tags = file.xiphComment(true);
    // Removed even when no new value comes, so no stale tag stays. The adds below do not replace,
    // so a repeated name keeps all its values.
    for (const char *name : kOurFields) tags->removeFields(name);
    for (const auto &field : comments)
        tags->addField(field.first, TagLib::String(asUtf8(field.second), TagLib::String::UTF8), false);
    if (!file.save()) {
        error = "cannot tag " + path + ": saving failed";
        return false;
    }
    return true;
}

}  // namespace ripcore

// Tags a FLAC file with a track's Vorbis comments (through TagLib).
#ifndef RIPCORE_FLAC_TAGS_H
#define RIPCORE_FLAC_TAGS_H

#include <string>

#include "ripcore/tag_texts.h"

namespace ripcore {

// Sets `comments` as the file's Vorbis comments. The fields vorbisComments()
// can give (TITLE ... COMMENT) that are not in `comments` are removed, so
// that tagging a file again leaves no stale value; other fields and the
// audio stay as they are. The file is changed in place: tag it before it
// takes its final name. False with the reason in `error` when the file is
// no FLAC file, a field name is not a Vorbis name, or it cannot be saved.
bool writeFlacTags(const std::string &path, const VorbisComments &comments, std::string &error);

}  // namespace ripcore

#endif

// A track's metadata as the output formats store it: the nine tag texts
// of the WMA encoder program, and Vorbis comments for FLAC.
#ifndef RIPCORE_TAG_TEXTS_H
#define RIPCORE_TAG_TEXTS_H

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "ripcore/disc_metadata.h"

namespace ripcore {

// In the encoder's order: title, author, album title, year, genre,
// description (the comment), copyright, promotion URL, encoded-by; the last
// three are left empty. The track number goes beside them in the request.
// A track the disc does not have gets the album's texts alone.
std::array<std::string, 9> encoderTagTexts(const DiscMetadata &disc, int trackNumber);

using VorbisComments = std::vector<std::pair<std::string, std::string>>;

// TITLE, ARTIST, ALBUM, TRACKNUMBER, TRACKTOTAL, DATE, GENRE, ISRC, COMMENT,
// in that order; a field with no value is left out.
VorbisComments vorbisComments(const DiscMetadata &disc, int trackNumber);

}  // namespace ripcore

#endif

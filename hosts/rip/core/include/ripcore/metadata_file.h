// A metadata file (--metadata FILE): album and track values in JSON, set by
// the user over what the disc and its cue sheet say. The format:
//
//   {
//     "album": "...", "artist": "...", "year": "1997" or 1997, "genre": "...",
//     "comment": "...", "catalog": "0123456789012",
//     "tracks": [ {"number": 1, "title": "...", "artist": "...", "isrc": "USRC17607839"}, ... ]
//   }
//
// Every field may be left out, and null is the same as left out. A track
// without "number" is the one after the entry before it (1 for the first).
#ifndef RIPCORE_METADATA_FILE_H
#define RIPCORE_METADATA_FILE_H

#include <string>

#include "ripcore/disc_metadata.h"

namespace ripcore {

// False with the reason in `error` for text that is not such a file: not
// JSON (with its line), a field not known, given twice or of the wrong type
// (named as "tracks[2].title"), a malformed ISRC or catalogue number, a
// track number outside 1..99 or given twice.
bool parseMetadataJson(const std::string &text, MetadataLayer &layer, std::string &error);

// The same for the file at `path` (at most 1 MiB).
bool readMetadataFile(const std::string &path, MetadataLayer &layer, std::string &error);

}  // namespace ripcore

#endif

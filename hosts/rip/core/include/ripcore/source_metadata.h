// What a CD or an image says about itself beyond its table of contents:
// CD-Text (album and track titles, performers, genre, message), the
// catalogue number, the tracks' ISRCs and pre-emphasis flags, the starts
// of the tracks' pregaps; for a cue sheet also its own text (cue_metadata.h).
#ifndef RIPCORE_SOURCE_METADATA_H
#define RIPCORE_SOURCE_METADATA_H

#include <map>
#include <string>
#include <vector>

#include "ripcore/disc_metadata.h"

struct _CdIo;  // libcdio's CdIo_t

namespace ripcore {

struct SourceMetadata {
    MetadataLayer fields;
    std::map<int, int> pregapStarts;    // track number -> LSN of its INDEX 00, where the source has one
    std::vector<std::string> warnings;  // what could not be read, for the report; the rip goes on
};

// Through libcdio, on a source it has open. `withText`: take CD-Text's
// texts too (a cue sheet's are read from the sheet instead, as libcdio
// takes them for Latin-1). The CD-Text block in English is preferred,
// else the first one.
SourceMetadata metadataFromCdio(::_CdIo *cdio, bool withText);

// Opens `source` (a drive or an image) through libcdio and reads it; a
// cue sheet's own text is added over libcdio's values. Never fails: what
// cannot be read is named in `warnings`.
SourceMetadata readSourceMetadata(const std::string &source);

}  // namespace ripcore

#endif

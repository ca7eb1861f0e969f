// Everything a rip knows of its disc for tags, names and the cue sheet,
// gathered in one call: the source's CD-Text, codes and cue sheet text, the
// user's metadata file, the user's options, merged as disc_metadata.h says.
#ifndef RIPCORE_RIP_METADATA_H
#define RIPCORE_RIP_METADATA_H

#include <map>
#include <string>
#include <vector>

#include "ripcore/disc_metadata.h"

namespace ripcore {

struct RipMetadataRequest {
    std::string metadataFile;  // --metadata FILE, or empty
    AlbumFields options;       // --album, --artist, --year, --genre, --comment
};

struct RipMetadata {
    DiscMetadata disc;
    std::map<int, int> pregapStarts;    // track number -> LSN of its INDEX 00
    std::vector<std::string> warnings;  // what the source's own values lacked; the rip goes on
};

// `audioTracks`: the numbers of the disc's audio tracks. What the source
// cannot tell is a warning; false with the reason only for a metadata file
// that cannot be read, is refused, or names a track the disc does not have.
bool gatherRipMetadata(const std::string &source, const std::vector<int> &audioTracks,
                       const RipMetadataRequest &request, RipMetadata &metadata, std::string &error);

}  // namespace ripcore

#endif

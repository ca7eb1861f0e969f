// The identifiers metadata services know a disc by: the FreeDB (CDDB) disc
// ID and the MusicBrainz disc ID with its lookup address. The MusicBrainz
// values come from libdiscid.
#ifndef RIPCORE_DISC_IDS_H
#define RIPCORE_DISC_IDS_H

#include <cstdint>
#include <string>

#include "ripcore/disc_toc.h"

namespace ripcore {

// The FreeDB disc ID: the digit sums of each track's start in whole seconds
// from the start of the disc (mod 255), the playing time in seconds, the
// track count, data tracks included. The table must be usable
// (isUsableToc).
std::uint32_t freedbDiscId(const DiscToc &toc);

// Eight lower-case hexadecimal digits, as the databases write the ID.
std::string hex8(std::uint32_t value);

struct MusicBrainzDisc {
    std::string discId;     // 28 characters, e.g. "9AQWqQ0eCCwktwPPrIUIYkUw2Uo-"
    std::string lookupUrl;  // the web page that finds (or lets a user attach) the release
};

// The MusicBrainz disc ID covers the first session: an enhanced CD's data
// tracks at the end are left out, its audio ending 11400 sectors before the
// first of them. False with the reason in `error` when the table is refused.
bool musicBrainzDisc(const DiscToc &toc, MusicBrainzDisc &disc, std::string &error);

}  // namespace ripcore

#endif

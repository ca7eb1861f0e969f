// The titles, performers and codes a cue sheet gives, read from the sheet's
// text. libcdio reads a sheet's positions (and its TITLE, PERFORMER, ISRC
// and CATALOG lines), but it takes every text for Latin-1, so that UTF-8
// titles come out garbled, it keeps no REM DATE or REM GENRE, and it gives
// nothing at all for a sheet with a byte-order mark or a command it does not
// know. This small reader exists for those values alone; where a track is
// on the disc stays libcdio's to say.
#ifndef RIPCORE_CUE_METADATA_H
#define RIPCORE_CUE_METADATA_H

#include <string>
#include <vector>

#include "ripcore/disc_metadata.h"

namespace ripcore {

// Lines are UTF-8, and a line that is not valid UTF-8 is read as Latin-1;
// a UTF-8 byte-order mark and CRLF or CR line ends are read. Before the
// first TRACK: TITLE (album), PERFORMER (artist), REM DATE (year), REM GENRE,
// CATALOG; after it, for that track: TITLE, PERFORMER, ISRC, FLAGS (PRE).
// Values may be quoted or not. Odd lines (a command not known, a quote
// left open, a malformed code) are read as far as they go and named with
// their line number in `warnings`. False with the line number in `error`
// for what is no cue sheet: a NUL byte, a UTF-16 sheet, more than 1 MiB, a
// TRACK without a number from 1 to 99 or out of order.
bool parseCueMetadata(const std::string &text, MetadataLayer &layer, std::vector<std::string> &warnings,
                      std::string &error);

// The same for the sheet at `path`; a file that cannot be read is an error.
bool readCueMetadata(const std::string &path, MetadataLayer &layer, std::vector<std::string> &warnings,
                     std::string &error);

}  // namespace ripcore

#endif

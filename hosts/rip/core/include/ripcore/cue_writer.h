// The cue sheet of a rip (DIR/disc.cue): the ripped files, one FILE per
// track, with each track's pregap at the end of the file before it (where
// a player that plays the files in order hears it), and what is known of
// the disc: catalogue number, titles, performers, ISRCs, pre-emphasis.
#ifndef RIPCORE_CUE_WRITER_H
#define RIPCORE_CUE_WRITER_H

#include <string>
#include <vector>

#include "ripcore/disc_metadata.h"

namespace ripcore {

struct CueTrackFile {
    int number = 0;
    int start = 0;         // LSN of the track's INDEX 01: its file starts there
    int pregapStart = -1;  // LSN of its INDEX 00, when it has a pregap; -1 when not
    std::string file;      // the file's name beside the sheet; empty for a track not ripped
};

struct CueSheetFiles {
    // The disc's audio tracks, ascending; each file runs to the next track's start.
    std::vector<CueTrackFile> tracks;
    // The file of the audio before track 1 (from LSN 0 to its start), when
    // it was ripped; otherwise that gap is written as a PREGAP of silence.
    std::string hiddenTrackFile;
};

// A count of sectors as a cue sheet writes it: MM:SS:FF, 75 frames a second.
std::string cueTime(int sectors);

// The sheet's text. A track's pregap goes into the file before it only when
// that file was ripped. Texts are quoted, with '"' written as '\'' (cue
// sheets have no escape); UTF-8 without a byte-order mark, "\n" line ends.
// Files are of type WAVE, as for WAV and FLAC alike.
std::string cueSheetText(const DiscMetadata &disc, const CueSheetFiles &files);

// Writes the text to `path` through "<path>.part", so that a sheet that
// cannot be written completely leaves nothing. False with the reason.
bool writeCueSheet(const std::string &path, const DiscMetadata &disc, const CueSheetFiles &files, std::string &error);

}  // namespace ripcore

#endif

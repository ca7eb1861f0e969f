// The names of the ripped files, from a template (--name) and the disc's
// metadata, made safe for any file system the files may be copied to.
#ifndef RIPCORE_TRACK_NAMING_H
#define RIPCORE_TRACK_NAMING_H

#include <string>
#include <vector>

#include "ripcore/disc_metadata.h"

namespace ripcore {

// track01, track02, ...
constexpr const char kDefaultNameTemplate[] = "track%n";

// Fields: %n the track number in two digits, %t the title, %a the track's
// artist, %A the album, %y the year, %g the genre, %% a percent sign. False
// with the reason for an unknown field, a '%' at the end, a '/' (the files
// go into one folder; -o chooses it) or an empty template.
bool checkNameTemplate(const std::string &pattern, std::string &error);

// The file name, without extension, of each of `tracks` (0 stands for the
// audio before track 1), in order. The template is filled in, then made
// safe (safeFileName); a name that comes out empty is "trackNN". A name
// that clashes with an earlier one, ignoring case, gets " (2)", " (3)", ...
// `pattern` must have passed checkNameTemplate.
std::vector<std::string> trackFileNames(const std::string &pattern, const DiscMetadata &disc,
                                        const std::vector<int> &tracks);

// `name` with what file systems refuse or mishandle replaced by '_': '/',
// '\', ':', '*', '?', '"', '<', '>', '|' and control characters; spaces and
// dots at both ends dropped; a device name of Windows (CON, NUL, COM1, ...)
// given a '_'; cut to at most 200 bytes, whole characters, so that an
// extension and a ".part" still fit. May come out empty.
std::string safeFileName(const std::string &name);

}  // namespace ripcore

#endif

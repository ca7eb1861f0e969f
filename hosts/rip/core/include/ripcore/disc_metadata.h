// What is known about a disc and its tracks for tags, file names and the
// cue sheet, and how the sources of it are merged: the disc's own CD-Text
// and codes, a cue sheet, a metadata file, the command line, each one
// overriding the ones before it field by field.
#ifndef RIPCORE_DISC_METADATA_H
#define RIPCORE_DISC_METADATA_H

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ripcore {

struct AlbumMetadata {
    std::string album;
    std::string artist;
    std::string year;  // a year or a date, as the source writes it
    std::string genre;
    std::string comment;
    std::string catalog;  // the disc's catalogue number (MCN, UPC/EAN), 13 digits
};

struct TrackMetadata {
    int number = 0;
    std::string title;
    std::string artist;  // the track's own, else the album's
    std::string isrc;    // 12 letters and digits
    bool preEmphasis = false;
};

struct DiscMetadata {
    AlbumMetadata album;
    std::vector<TrackMetadata> tracks;  // every audio track of the disc, ascending
    int trackTotal() const { return static_cast<int>(tracks.size()); }
    // Null for a number the disc does not have.
    const TrackMetadata *track(int number) const;
};

// What one source says. An unset field leaves what the sources before it
// said; a field set to "" clears it.
struct AlbumFields {
    std::optional<std::string> album, artist, year, genre, comment, catalog;
};

struct TrackFields {
    std::optional<std::string> title, artist, isrc;
    std::optional<bool> preEmphasis;
};

struct MetadataLayer {
    AlbumFields album;
    std::map<int, TrackFields> tracks;  // by track number
};

// Merges `layers`, the weakest first, over the disc's audio track numbers.
// A track's artist is the strongest one given for that track, else the
// album's artist. A source whose track artist is its own album artist
// (CD-Text often repeats it per track) gives no artist of its own for that
// track, so that a stronger album artist (--artist) reaches it too.
// Every text is made valid single-line UTF-8 (cleanTagText).
DiscMetadata mergeMetadata(const std::vector<int> &audioTracks, const std::vector<const MetadataLayer *> &layers);

// False, naming the first one, when `layer` speaks of a track that is not
// among `audioTracks` (a metadata file written for another disc).
bool layerFitsDisc(const MetadataLayer &layer, const std::vector<int> &audioTracks, std::string &error);

// True for 12 characters: 2 letters, 3 letters or digits, 7 digits
// (e.g. "USRC17607839").
bool isValidIsrc(const std::string &isrc);
// True for 13 digits.
bool isValidCatalog(const std::string &catalog);

}  // namespace ripcore

#endif

/*
 * Merges metadata layers into one record for a disc and checks the codes it carries. Layers are
 * applied in the order given, so a later one overrides an earlier one field by field, and absent
 * fields change nothing. Tracks come from the disc's audio track list, not from the layers;
 * layerFitsDisc() is the separate check that a layer names no other track.
 */
#include "ripcore/disc_metadata.h"

#include <algorithm>
#include <cctype>

#include "ripcore/text_utf8.h"

namespace ripcore {

namespace {

void take(std::string &value, const std::optional<std::string> &field) {
    // A field that is present counts even if cleaning leaves it empty, so a later layer can blank
    // an earlier value.
    if (field) value = cleanTagText(*field);
}

void mergeAlbum(AlbumMetadata &album, const AlbumFields &fields) {
    take(album.album, fields.album);
    take(album.artist, fields.artist);
    take(album.year, fields.year);
    take(album.genre, fields.genre);
    take(album.comment, fields.comment);
    take(album.catalog, fields.catalog);
}

// The track's own artist in this layer: none when it only repeats the
// layer's album artist.
std::optional<std::string> ownArtist(const MetadataLayer &layer, const TrackFields &track) {
    // Compared after cleaning, so differences that cleaning removes do not make an artist the
    // track's own.
    if (!track.artist || (layer.album.artist && cleanTagText(*track.artist) == cleanTagText(*layer.album.artist)))
        return std::nullopt;
    return track.artist;
}

// Tests the half-open range [from, to), which must lie within the text; callers check the size
// first.
bool allOf(const std::string &text, std::size_t from, std::size_t to, int (*test)(int)) {
    return std::all_of(text.begin() + static_cast<long>(from), text.begin() + static_cast<long>(to),
                       [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

int isUpperAlnum(int c) { return std::isdigit(c) || std::isupper(c); }

}  // namespace

const TrackMetadata *DiscMetadata::track(int number) const {
    // The pointer leads into `tracks` and is valid only until that list changes.
    for (const TrackMetadata &t : tracks)
        if (t.number == number) return &t;
    return nullptr;
}

DiscMetadata mergeMetadata(const std::vector<int> &audioTracks, const std::vector<const MetadataLayer *> &layers) {
    DiscMetadata disc;
    // The album is merged completely before any track, because tracks fall back on its final
    // artist.
    for (const MetadataLayer *layer : layers) mergeAlbum(disc.album, layer->album);
    for (int number : audioTracks) {
        TrackMetadata track;
        track.number = number;
        std::optional<std::string> artist;
        for (const MetadataLayer *layer : layers) {
            const auto found = layer->tracks.find(number);
            if (found == layer->tracks.end()) continue;
            const TrackFields &fields = found->second;
            take(track.title, fields.title);
            take(track.isrc, fields.isrc);
            if (fields.preEmphasis) track.preEmphasis = *fields.preEmphasis;
            // If one layer names X for the track and a later one only repeats its own album
            // artist, X stays.
            if (auto own = ownArtist(*layer, fields)) artist = own;
        }
        track.artist = artist ? cleanTagText(*artist) : disc.album.artist;
        // An own artist that cleans to nothing also falls back to the album's.
        if (track.artist.empty()) track.artist = disc.album.artist;
        disc.tracks.push_back(track);
    }
    return disc;
}

bool layerFitsDisc(const MetadataLayer &layer, const std::vector<int> &audioTracks, std::string &error) {
    for (const auto &entry : layer.tracks) {
        if (std::find(audioTracks.begin(), audioTracks.end(), entry.first) == audioTracks.end()) {
            error = "track " + std::to_string(entry.first) + " is not an audio track of this disc";
            return false;
        }
    }
    return true;
}

bool isValidIsrc(const std::string &isrc) {
    return isrc.size() == 12 && allOf(isrc, 0, 2, isupper) && allOf(isrc, 2, 5, isUpperAlnum) &&
           allOf(isrc, 5, 12, isdigit);
}

bool isValidCatalog(const std::string &catalog) { return catalog.size() == 13 && allOf(catalog, 0, 13, isdigit); }

}  // namespace ripcore

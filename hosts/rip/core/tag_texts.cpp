/*
 * Turns the disc's metadata into the tag lists encoders take, one by fixed position and one by
 * name. Both go through trackOrEmpty, so a track without metadata still gets its number and the
 * album's artist.
 */
#include "ripcore/tag_texts.h"

namespace ripcore {

namespace {

TrackMetadata trackOrEmpty(const DiscMetadata &disc, int trackNumber) {
    if (const TrackMetadata *track = disc.track(trackNumber)) return *track;
    TrackMetadata none;
    none.number = trackNumber;
    none.artist = disc.album.artist;
    return none;
}

}  // namespace

std::array<std::string, 9> encoderTagTexts(const DiscMetadata &disc, int trackNumber) {
    const TrackMetadata track = trackOrEmpty(disc, trackNumber);
    // Position carries the meaning here, so empty texts keep their slot.
    return {track.title, track.artist, disc.album.album, disc.album.year, disc.album.genre, disc.album.comment, "", "",
            ""};
}

VorbisComments vorbisComments(const DiscMetadata &disc, int trackNumber) {
    const TrackMetadata track = trackOrEmpty(disc, trackNumber);
    const VorbisComments all = {
        {"TITLE", track.title},
        {"ARTIST", track.artist},
        {"ALBUM", disc.album.album},
        {"TRACKNUMBER", trackNumber > 0 ? std::to_string(trackNumber) : ""},
        {"TRACKTOTAL", disc.trackTotal() > 0 ? std::to_string(disc.trackTotal()) : ""},
        {"DATE", disc.album.year},
        {"GENRE", disc.album.genre},
        {"ISRC", track.isrc},
        {"COMMENT", disc.album.comment},
    };
    // Named fields can be left out, so empty ones are dropped: track number 0, for instance,
    // yields no TRACKNUMBER at all.
    VorbisComments given;
    for (const auto &field : all)
        if (!field.second.empty()) given.push_back(field);
    return given;
}

}  // namespace ripcore

/*
 * Gathers disc and track metadata for a source path, first from what libcdio reports and then, for
 * a cue sheet, from the sheet itself laid over it. Both passes fill the same kind of layer, in
 * which a field nobody supplied stays unset. Neither pass is fatal: a source that cannot be opened
 * or a sheet that cannot be read adds a warning, and whatever the other pass found is still
 * returned.
 */
#include "ripcore/source_metadata.h"

#include <cdio/cdio.h>
#include <cdio/cdtext.h>
#include <cdio/logging.h>
#include <cstdlib>
#include <strings.h>

#include "ripcore/cue_metadata.h"

namespace ripcore {

namespace {

void takeText(std::optional<std::string> &field, const cdtext_t *cdtext, cdtext_field_t key, track_t track) {
    const char *text = cdtext_get_const(cdtext, key, track);
    // A missing or empty text leaves the field as it was, so "unset" stays distinct from a value.
    if (text && *text) field = text;
}

// libcdio hands out a copy to free, or null.
std::string takeOwned(char *text) {
    std::string value = text ? text : "";
    std::free(text);
    return value;
}

void selectLanguage(cdtext_t *cdtext) {
    // English if the disc has it, otherwise its first language block; the reads that follow use
    // the selected one.
    if (!cdtext_select_language(cdtext, CDTEXT_LANGUAGE_ENGLISH)) cdtext_set_language_index(cdtext, 0);
}

void readCdText(cdtext_t *cdtext, int first, int last, MetadataLayer &layer) {
    selectLanguage(cdtext);
    // Track 0 stands for the disc as a whole in CD-Text.
    takeText(layer.album.album, cdtext, CDTEXT_FIELD_TITLE, 0);
    takeText(layer.album.artist, cdtext, CDTEXT_FIELD_PERFORMER, 0);
    takeText(layer.album.comment, cdtext, CDTEXT_FIELD_MESSAGE, 0);
    takeText(layer.album.genre, cdtext, CDTEXT_FIELD_GENRE, 0);
    const cdtext_genre_t genre = cdtext_get_genre(cdtext);
    // The numeric genre code is only a fallback: a genre given as text wins.
    if (!layer.album.genre && genre != CDTEXT_GENRE_UNUSED && genre != CDTEXT_GENRE_UNDEFINED)
        layer.album.genre = cdtext_genre2str(genre);
    for (int t = first; t <= last; ++t) {
        TrackFields &track = layer.tracks[t];
        takeText(track.title, cdtext, CDTEXT_FIELD_TITLE, static_cast<track_t>(t));
        takeText(track.artist, cdtext, CDTEXT_FIELD_PERFORMER, static_cast<track_t>(t));
    }
}

// libcdio's own warnings would go to stderr; the last one is kept for the
// warning of a source it cannot open.
std::string g_cdioMessage;

void keepCdioMessage(cdio_log_level_t level, const char message[]) {
    if (level >= CDIO_LOG_WARN) g_cdioMessage = message;
}

CdIo_t *openQuietly(const std::string &path, std::string &message) {
    g_cdioMessage.clear();
    // The log handler is process-wide, so the previous one goes back as soon as the open returns,
    // whether it worked or not.
    const cdio_log_handler_t previous = cdio_log_set_handler(keepCdioMessage);
    CdIo_t *cdio = cdio_open(path.c_str(), DRIVER_UNKNOWN);
    cdio_log_set_handler(previous);
    message = g_cdioMessage;
    return cdio;
}

bool isCueSheet(const std::string &path) {
    // The length test comes first, as stepping back four characters from the end of a shorter path
    // would leave the string.
    return path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".cue") == 0;
}

// Values a cue sheet gives stand over libcdio's.
void overlay(MetadataLayer &base, const MetadataLayer &top) {
    const auto put = [](auto &to, const auto &from) {
        if (from) to = from;
    };
    put(base.album.album, top.album.album);
    put(base.album.artist, top.album.artist);
    put(base.album.year, top.album.year);
    put(base.album.genre, top.album.genre);
    put(base.album.comment, top.album.comment);
    put(base.album.catalog, top.album.catalog);
    for (const auto &entry : top.tracks) {
        // Creates the track if libcdio gave none, so a sheet's titles survive even when libcdio
        // could not open it.
        TrackFields &track = base.tracks[entry.first];
        put(track.title, entry.second.title);
        put(track.artist, entry.second.artist);
        put(track.isrc, entry.second.isrc);
        put(track.preEmphasis, entry.second.preEmphasis);
    }
}

}  // namespace

SourceMetadata metadataFromCdio(::_CdIo *cdio, bool withText) {
    SourceMetadata source;
    MetadataLayer &layer = source.fields;
    const int first = cdio_get_first_track_num(cdio);
    const int count = cdio_get_num_tracks(cdio);
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK) return source;
    // Track numbers need not start at 1: first 3 with 10 tracks gives last 12.
    const int last = first + count - 1;
    const std::string mcn = takeOwned(cdio_get_mcn(cdio));
    if (isValidCatalog(mcn)) layer.album.catalog = mcn;
    for (int t = first; t <= last; ++t) {
        const track_t number = static_cast<track_t>(t);
        if (cdio_get_track_format(cdio, number) != TRACK_FORMAT_AUDIO) continue;
        TrackFields &track = layer.tracks[t];
        const std::string isrc = takeOwned(cdio_get_track_isrc(cdio, number));
        if (isValidIsrc(isrc)) track.isrc = isrc;
        // Set only on a definite yes; "no" and "unknown" both leave the field unset.
        if (cdio_get_track_preemphasis(cdio, number) == CDIO_TRACK_FLAG_TRUE) track.preEmphasis = true;
        const lsn_t pregap = cdio_get_track_pregap_lsn(cdio, number);
        // Kept only when it lies before the track's own start: with the track at 15000, a pregap
        // at 14850 is recorded and one at 15000 is not.
        if (pregap != CDIO_INVALID_LSN && pregap >= 0 && pregap < cdio_get_track_lsn(cdio, number))
            source.pregapStarts[t] = pregap;
    }
    if (!withText) return source;
    if (cdtext_t *cdtext = cdio_get_cdtext(cdio)) readCdText(cdtext, first, last, layer);
    return source;
}

SourceMetadata readSourceMetadata(const std::string &path) {
    SourceMetadata source;
    const bool sheet = isCueSheet(path);
    std::string message;
    if (CdIo_t *cdio = openQuietly(path, message)) {
        // For a cue sheet libcdio's CD-Text is left out, as the titles come from the sheet below;
        // codes, pre-emphasis and pregaps are still taken.
        source = metadataFromCdio(cdio, !sheet);
        cdio_destroy(cdio);
    } else {
        source.warnings.push_back("no CD-Text or codes: libcdio cannot open " + path +
                                  (message.empty() ? "" : " (" + message + ")"));
    }
    if (!sheet) return source;
    MetadataLayer cue;
    std::string error;
    if (readCueMetadata(path, cue, source.warnings, error))
        overlay(source.fields, cue);
    else
        source.warnings.push_back("the cue sheet's titles are not used: " + error);
    return source;
}

}  // namespace ripcore

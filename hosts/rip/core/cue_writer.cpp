/*
 * Builds a cue sheet for a rip with one file per track and writes it to disk. cueSheetText() puts
 * the album lines first, then decides for each ripped track where its FILE line goes relative to
 * TRACK and INDEX 00, since an index refers to the FILE line above it. SheetText only appends, so
 * the order of calls is the order in the sheet. writeCueSheet() goes through a temporary file.
 */
#include "ripcore/cue_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ripcore {

namespace {

// A quote inside the text would end the value early for a reader such as CueLine::value(), so it
// becomes an apostrophe.
std::string quoted(std::string text) {
    for (char &c : text)
        if (c == '"') c = '\'';
    return "\"" + text + "\"";
}

class SheetText {
public:
    explicit SheetText(const DiscMetadata &disc) : disc_(disc) {}

    void line(const std::string &indent, const std::string &command, const std::string &value) {
        // An empty value drops the whole line. Quoted values are never empty, as they hold at
        // least the two quotes, so callers test the bare text first.
        if (!value.empty()) text_ += indent + command + " " + value + "\n";
    }
    void file(const std::string &name) { line("", "FILE", quoted(name) + " WAVE"); }

    void album() {
        const AlbumMetadata &a = disc_.album;
        if (!a.genre.empty()) line("", "REM GENRE", quoted(a.genre));
        line("", "REM DATE", a.year.find(' ') == std::string::npos ? a.year : quoted(a.year));
        if (!a.comment.empty()) line("", "REM COMMENT", quoted(a.comment));
        if (isValidCatalog(a.catalog)) line("", "CATALOG", a.catalog);
        if (!a.artist.empty()) line("", "PERFORMER", quoted(a.artist));
        if (!a.album.empty()) line("", "TITLE", quoted(a.album));
    }

    void track(int number) {
        char head[32];
        std::snprintf(head, sizeof head, "%02d AUDIO", number);
        line("  ", "TRACK", head);
        const TrackMetadata *t = disc_.track(number);
        // A track without metadata still gets its TRACK line, and the caller adds its indexes.
        if (!t) return;
        if (!t->title.empty()) line("    ", "TITLE", quoted(t->title));
        if (!t->artist.empty()) line("    ", "PERFORMER", quoted(t->artist));
        if (isValidIsrc(t->isrc)) line("    ", "ISRC", t->isrc);
        if (t->preEmphasis) line("    ", "FLAGS", "PRE");
    }

    void index(int which, int sectors) { line("    ", which == 0 ? "INDEX 00" : "INDEX 01", cueTime(sectors)); }

    const std::string &text() const { return text_; }

private:
    const DiscMetadata &disc_;
    std::string text_;
};

}  // namespace

// Minutes, seconds and sectors at 75 sectors a second: 10000 gives 02:13:25.
std::string cueTime(int sectors) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", sectors / (75 * 60), sectors / 75 % 60, sectors % 75);
    return text;
}

std::string cueSheetText(const DiscMetadata &disc, const CueSheetFiles &files) {
    SheetText sheet(disc);
    sheet.album();
    const CueTrackFile *previous = nullptr;  // the track before, when its file was ripped
    for (const CueTrackFile &t : files.tracks) {
        if (t.file.empty()) {
            // The next track's INDEX 00 would have to point into this missing file, so it must not
            // find a previous one.
            previous = nullptr;
            continue;
        }
        const bool first = &t == &files.tracks.front();
        // Audio before track 1 (a mixed-mode disc's first audio track starts
        // after its data track instead: no gap of its own).
        const bool hiddenGap = first && t.number == 1 && t.start > 0;
        if (hiddenGap && !files.hiddenTrackFile.empty()) {
            sheet.file(files.hiddenTrackFile);
            sheet.track(t.number);
            // The hidden audio is track 1's pregap: INDEX 00 starts its own file, and INDEX 01
            // follows in the track's file.
            sheet.index(0, 0);
            sheet.file(t.file);
        } else if (!first && previous && t.pregapStart >= previous->start && t.pregapStart < t.start) {
            sheet.track(t.number);
            // The pregap sits at the end of the previous file, so its time counts from that file's
            // start. With the previous start at 1000 and the pregap at 5000, INDEX 00 is 4000
            // sectors in, 00:53:25.
            sheet.index(0, t.pregapStart - previous->start);
            sheet.file(t.file);
        } else {
            sheet.file(t.file);
            sheet.track(t.number);
            if (hiddenGap) sheet.line("    ", "PREGAP", cueTime(t.start));
        }
        sheet.index(1, 0);
        previous = &t;
    }
    return sheet.text();
}

bool writeCueSheet(const std::string &path, const DiscMetadata &disc, const CueSheetFiles &files, std::string &error) {
    const std::string text = cueSheetText(disc, files);
    const std::string part = path + ".part";
    std::FILE *out = std::fopen(part.c_str(), "wb");
    bool ok = out && std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // Buffered data may fail to reach the disk only here, so the close counts as part of the
    // write.
    if (out && std::fclose(out) != 0) ok = false;
    // Renaming last keeps an existing sheet intact until the new one is complete.
    if (ok && std::rename(part.c_str(), path.c_str()) == 0) return true;
    error = "cannot write the cue sheet " + path + ": " + std::strerror(errno);
    std::remove(part.c_str());
    return false;
}

}  // namespace ripcore

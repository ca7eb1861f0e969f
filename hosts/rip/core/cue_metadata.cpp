/*
 * Turns cue sheet text into one MetadataLayer. parseCueMetadata() refuses whole texts it cannot
 * read, then splitLines() cuts the rest into numbered lines that CueReader takes in file order.
 * The reader remembers the current track, so the same command fills album fields before the first
 * TRACK and track fields after it. Doubtful lines add a warning and reading goes on; a bad TRACK
 * line ends it and empties the layer.
 */
#include "ripcore/cue_metadata.h"

#include <algorithm>
#include <cctype>

#include "ripcore/small_file.h"
#include "ripcore/text_utf8.h"

namespace ripcore {

namespace {

// Both the file read and the parser use this limit; in the parser a text of exactly 1048576 bytes
// still passes.
constexpr std::size_t kMaxSheetBytes = 1 << 20;

// The cast matters: toupper() is undefined for negative values, and bytes of non-ASCII text can be
// negative as plain char.
std::string upper(std::string text) {
    for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// One line split into its command and what follows it.
struct CueLine {
    int number = 0;
    std::string text;  // valid UTF-8, without its line end
    // Next unread byte. word() and value() both move it forward only, so the order in which they
    // are called decides what each gets.
    std::size_t pos = 0;

    void skipBlanks() {
        while (pos < text.size() && isBlank(text[pos])) ++pos;
    }
    // The next word, up to a blank.
    std::string word() {
        // At the line's end this returns an empty word, which callers take as "nothing left".
        skipBlanks();
        const std::size_t start = pos;
        while (pos < text.size() && !isBlank(text[pos])) ++pos;
        return text.substr(start, pos - start);
    }
    // A quoted value, or the rest of the line. `open` is set when a quote
    // is not closed (the value then runs to the line's end).
    std::string value(bool &open) {
        skipBlanks();
        open = false;
        if (pos < text.size() && text[pos] == '"') {
            // A quote that is the last character finds no partner and gives an empty value with
            // `open` set; pos + 1 is then text.size(), which substr() still accepts.
            const std::size_t close = text.find('"', pos + 1);
            open = close == std::string::npos;
            const std::size_t end = open ? text.size() : close;
            // For "AB" with its quotes at 0 and 3, this takes 2 characters from position 1.
            std::string v = text.substr(pos + 1, end - pos - 1);
            pos = open ? end : end + 1;
            return v;
        }
        std::string v = text.substr(pos);
        pos = text.size();
        while (!v.empty() && isBlank(v.back())) v.pop_back();
        return v;
    }
};

std::vector<CueLine> splitLines(const std::string &text) {
    std::vector<CueLine> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        lines.push_back({static_cast<int>(lines.size()) + 1, asUtf8(text.substr(start, end - start))});
        // Steps over the LF of a CRLF pair, which would otherwise count as a line of its own.
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
        start = end + 1;
    }
    return lines;
}

// Holds references, so the layer and the warnings must outlive the reader.
class CueReader {
public:
    CueReader(MetadataLayer &layer, std::vector<std::string> &warnings) : layer_(layer), warnings_(warnings) {}

    // False with the reason in error_ for a line that ends the reading.
    bool line(CueLine &line) {
        // Set before anything else, since the helpers read on from this line and put its number in
        // their messages.
        line_ = &line;
        const std::string command = upper(line.word());
        if (command.empty()) return true;
        // TRACK is the one command that can end the reading.
        if (command == "TRACK") return track();
        if (command == "TITLE")
            text(track_ ? track_->title : layer_.album.album);
        else if (command == "PERFORMER")
            text(track_ ? track_->artist : layer_.album.artist);
        else if (command == "REM")
            remark();
        else if (command == "CATALOG")
            code(layer_.album.catalog, isValidCatalog, "CATALOG");
        else if (command == "ISRC" && track_)
            code(track_->isrc, isValidIsrc, "ISRC");
        else if (command == "FLAGS" && track_)
            flags();
        else if (!isKnownCommand(command))
            warn("unknown command " + command + ", ignored");
        return true;
    }

    const std::string &error() const { return error_; }

private:
    static bool isKnownCommand(const std::string &command) {
        // ISRC and FLAGS are listed because line() falls through to this check when they come
        // before the first TRACK; there they are skipped without a warning.
        static const char *const known[] = {"FILE",     "INDEX",    "PREGAP",  "POSTGAP",    "SONGWRITER",
                                            "COMPOSER", "ARRANGER", "MESSAGE", "CDTEXTFILE", "DISC_ID",
                                            "UPC_EAN",  "ISRC",     "FLAGS"};
        for (const char *k : known)
            if (command == k) return true;
        return false;
    }

    void warn(const std::string &what) { warnings_.push_back("line " + std::to_string(line_->number) + ": " + what); }

    std::string value() {
        bool open = false;
        std::string v = line_->value(open);
        if (open) warn("no closing quote; the text runs to the line's end");
        return v;
    }

    void text(std::optional<std::string> &field) {
        // A value that is empty after cleaning leaves the field as it was, so it cannot blank what
        // another layer supplies. With repeated commands the last non-empty one counts.
        std::string v = cleanTagText(value());
        if (!v.empty()) field = v;
    }

    void remark() {
        // These go to the album even after a TRACK line. Other remarks are skipped silently, as
        // REM is free text.
        const std::string what = upper(line_->word());
        if (what == "DATE")
            text(layer_.album.year);
        else if (what == "GENRE")
            text(layer_.album.genre);
    }

    void code(std::optional<std::string> &field, bool (*valid)(const std::string &), const char *name) {
        const std::string v = cleanTagText(value());
        if (valid(v))
            field = v;
        else
            warn(std::string("malformed ") + name + " \"" + v + "\", ignored");
    }

    void flags() {
        bool pre = false;
        for (std::string flag = line_->word(); !flag.empty(); flag = line_->word())
            if (upper(flag) == "PRE") pre = true;
        // Stored even when PRE is absent: a FLAGS line without it gives an explicit false, which
        // overrides an earlier layer in mergeMetadata(), while a track with no FLAGS line leaves
        // the field unset.
        track_->preEmphasis = pre;
    }

    bool track() {
        const std::string number = line_->word();
        int n = 0;
        // At most three digits, so stoi() can neither throw nor overflow. "007" is track 7; "1x"
        // leaves n at 0 and is refused below.
        bool digits = !number.empty() && number.size() <= 3;
        for (char c : number) digits = digits && std::isdigit(static_cast<unsigned char>(c));
        if (digits) n = std::stoi(number);
        if (n < 1 || n > 99) return fail("TRACK needs a number from 1 to 99");
        // Numbers must rise, which also refuses duplicates; gaps are allowed, and the first track
        // may have any number.
        if (n <= lastTrack_)
            return fail("track " + std::to_string(n) + " comes after track " + std::to_string(lastTrack_));
        lastTrack_ = n;
        // Creates the entry even if no field follows, so layerFitsDisc() still sees the track.
        track_ = &layer_.tracks[n];
        return true;
    }

    bool fail(const std::string &what) {
        error_ = "line " + std::to_string(line_->number) + ": " + what;
        return false;
    }

    MetadataLayer &layer_;
    std::vector<std::string> &warnings_;
    CueLine *line_ = nullptr;
    TrackFields *track_ = nullptr;
    int lastTrack_ = 0;
    std::string error_;
};

}  // namespace

bool parseCueMetadata(const std::string &text, MetadataLayer &layer, std::vector<std::string> &warnings,
                      std::string &error) {
    // Nothing from an earlier call survives in the layer. The warnings are appended to, not
    // cleared.
    layer = MetadataLayer{};
    if (text.size() > kMaxSheetBytes) {
        error = "larger than 1 MiB: not a cue sheet";
        return false;
    }
    // Tested before the NUL search, because plain text in UTF-16 is full of NUL bytes and would
    // get the less helpful message.
    if (text.compare(0, 2, "\xFF\xFE") == 0 || text.compare(0, 2, "\xFE\xFF") == 0) {
        error = "a UTF-16 cue sheet; save it as UTF-8";
        return false;
    }
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        error = "line " + std::to_string(1 + std::count(text.begin(), text.begin() + static_cast<long>(nul), '\n')) +
                ": a NUL byte: not a cue sheet";
        return false;
    }
    // A byte order mark left in place would become part of the first command and make it unknown.
    const bool bom = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
    std::vector<CueLine> lines = splitLines(bom ? text.substr(3) : text);
    CueReader reader(layer, warnings);
    for (CueLine &line : lines) {
        if (!reader.line(line)) {
            error = reader.error();
            // The caller gets no half-read sheet, though warnings gathered so far remain.
            layer = MetadataLayer{};
            return false;
        }
    }
    return true;
}

bool readCueMetadata(const std::string &path, MetadataLayer &layer, std::vector<std::string> &warnings,
                     std::string &error) {
    std::string text;
    // A failed read returns before the layer is touched.
    if (!readSmallFile(path, kMaxSheetBytes, text, error)) return false;
    if (!parseCueMetadata(text, layer, warnings, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace ripcore

// The disc's metadata from its sources: the merge rules, the cue sheet's
// text, libcdio's CD-Text and codes, the metadata file, and what the output
// formats are handed.
#include <gtest/gtest.h>

#include <fstream>

#include "ripcore/cue_metadata.h"
#include "ripcore/disc_metadata.h"
#include "ripcore/metadata_file.h"
#include "ripcore/rip_metadata.h"
#include "ripcore/source_metadata.h"
#include "ripcore/tag_texts.h"
#include "ripcore/text_utf8.h"
#include "testsupport/files.h"

namespace {

using namespace ripcore;

void writeText(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// A data file of `sectors` silent CD sectors.
void writeSilence(const std::string &path, int sectors) {
    // 2352 bytes is one raw audio sector, so the file's length alone tells libcdio how many
    // sectors the image has: 1500 sectors make 20 seconds.
    std::ofstream out(path, std::ios::binary);
    const std::string sector(2352, '\0');
    for (int i = 0; i < sectors; ++i) out << sector;
}

// One bad sequence makes the whole text count as Latin-1, and then every byte from 0x80 up becomes
// two bytes: 0x80 to 0xBF get 0xC2 in front, 0xC0 to 0xFF become 0xC3 and the byte less 0x40. So
// 0xF6 turns into C3 B6, and the pair C0 AF into C3 80 C2 AF. Valid text must come back unchanged,
// or it would be encoded twice.
TEST(Utf8Text, ValidityAndLatin1Fallback) {
    struct Case {
        std::string in;
        bool valid;
        std::string asUtf8;
    } cases[] = {
        {"plain", true, "plain"},
        {"Bj\xC3\xB6rk", true, "Bj\xC3\xB6rk"},
        {"Bj\xF6rk", false, "Bj\xC3\xB6rk"},                              // Latin-1 ö
        {"\xC0\xAF", false, "\xC3\x80\xC2\xAF"},                          // overlong '/'
        {"\xED\xA0\x80", false, "\xC3\xAD\xC2\xA0\xC2\x80"},              // a surrogate
        {"\xF4\x90\x80\x80", false, "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},  // above U+10FFFF
        {"\xE2\x82", false, "\xC3\xA2\xC2\x82"},                          // cut short
        {"\xF0\x9F\x8E\xB5", true, "\xF0\x9F\x8E\xB5"},                   // U+1F3B5
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isValidUtf8(c.in), c.valid) << c.in;
        EXPECT_EQ(asUtf8(c.in), c.asUtf8) << c.in;
    }
    // Each control character becomes one space and runs are not joined, so CR LF leaves two
    // spaces, while spaces at both ends go. The literal is split after \x7F because the "e" of
    // "end" would otherwise be read as another hex digit of the escape.
    EXPECT_EQ(cleanTagText("  two\r\nlines\tand\x7F"
                           "end  "),
              "two  lines and end");
    // The limit counts bytes, not characters. The ö fills bytes 2 and 3, so a limit of 2 would cut
    // it in half and it is dropped whole; a limit of 3 keeps it.
    EXPECT_EQ(truncateUtf8("a\xC3\xB6", 2), "a");
    EXPECT_EQ(truncateUtf8("a\xC3\xB6", 3), "a\xC3\xB6");
}

// The cue sheet, the metadata file and the options over it, as a rip merges
// them: the disc-level values go to the album and to every track without an
// artist of its own.
TEST(MergeMetadata, LaterSourcesOverrideFieldByField) {
    MetadataLayer cdText;  // repeats the album artist for every track, as CD-Text does
    cdText.album.album = "CD-Text Album";
    cdText.album.artist = "Band";
    cdText.tracks[1].title = "one";
    cdText.tracks[1].artist = "Band";
    cdText.tracks[2].artist = "Guest";
    cdText.tracks[2].isrc = "USRC17607839";
    cdText.tracks[3].preEmphasis = true;

    MetadataLayer cue;
    cue.album.album = "Cue Album";
    cue.album.year = "1999";
    cue.album.genre = "Rock";
    cue.tracks[1].title = "One";

    MetadataLayer options;
    options.album.artist = "The Band";
    // The fields are optional: an empty text is a value and overrides "Rock" from the sheet,
    // whereas a field never assigned lets the earlier layer's value through.
    options.album.genre = "";  // --genre "" clears it

    // Layers are given from weakest to strongest. Track 1's title goes from "one" to "One" because
    // the sheet comes after the CD-Text, while its ISRC-like neighbours that no later layer sets
    // keep what the CD-Text gave.
    const DiscMetadata disc = mergeMetadata({1, 2, 3}, {&cdText, &cue, &options});
    EXPECT_EQ(disc.album.album, "Cue Album");
    EXPECT_EQ(disc.album.artist, "The Band");
    EXPECT_EQ(disc.album.year, "1999");
    EXPECT_EQ(disc.album.genre, "");
    ASSERT_EQ(disc.trackTotal(), 3);
    EXPECT_EQ(disc.track(1)->title, "One");
    EXPECT_EQ(disc.track(1)->artist, "The Band") << "a per-track copy of the album artist follows --artist";
    EXPECT_EQ(disc.track(2)->artist, "Guest") << "a track's own artist stays";
    EXPECT_EQ(disc.track(2)->isrc, "USRC17607839");
    EXPECT_EQ(disc.track(3)->artist, "The Band");
    EXPECT_TRUE(disc.track(3)->preEmphasis);
    EXPECT_FALSE(disc.track(1)->preEmphasis);
    // A number that is not on the disc gives a null pointer, so callers have to check before they
    // use the result. The checks above may dereference it because tracks 1 to 3 were in the list
    // handed to mergeMetadata.
    EXPECT_EQ(disc.track(4), nullptr);

    MetadataLayer file;
    file.tracks[5].title = "not on this disc";
    std::string error;
    // A layer may cover fewer tracks than the disc has, as the sheet with track 1 alone does. It
    // may not name a track outside the list, and the error then gives the number.
    EXPECT_TRUE(layerFitsDisc(cue, {1, 2, 3}, error));
    EXPECT_FALSE(layerFitsDisc(file, {1, 2, 3}, error));
    EXPECT_NE(error.find("track 5"), std::string::npos) << error;
}

TEST(MergeMetadata, TextsBecomeCleanUtf8) {
    MetadataLayer layer;
    // A lone 0xE9 at the end of the text is an unfinished UTF-8 sequence, so the Latin-1 reading
    // applies and gives C3 A9.
    layer.album.album = "Caf\xE9";  // Latin-1, as a command line in such a locale gives it
    layer.tracks[1].title = "First\nline";
    const DiscMetadata disc = mergeMetadata({1}, {&layer});
    EXPECT_EQ(disc.album.album, "Caf\xC3\xA9");
    EXPECT_EQ(disc.track(1)->title, "First line");
}

TEST(TagTexts, EncoderOrderAndVorbisFields) {
    MetadataLayer layer;
    // The values stand in the order album, artist, year, genre, comment, catalogue. The catalogue
    // number is expected in neither output below.
    layer.album = {"Album", "Artist", "2001-02-03", "Jazz", "Remaster", "0123456789012"};
    layer.tracks[2].title = "Two";
    layer.tracks[2].isrc = "GBAYE0000001";
    // The layer has an entry for track 2 alone, yet the total is 3: it comes from the list of
    // track numbers, not from the tracks that have texts.
    const DiscMetadata disc = mergeMetadata({1, 2, 3}, {&layer});

    // The encoder takes its texts by position: title, artist, album, year, genre, comment, then
    // three that stay empty here. Track 2 has no artist of its own, so the album's stands in its
    // place. Swapping two positions would put a text under the wrong tag without a compile error.
    const std::array<std::string, 9> expected = {"Two", "Artist", "Album", "2001-02-03", "Jazz", "Remaster",
                                                 "",    "",       ""};
    EXPECT_EQ(encoderTagTexts(disc, 2), expected);
    const VorbisComments two = {{"TITLE", "Two"},     {"ARTIST", "Artist"},     {"ALBUM", "Album"},
                                {"TRACKNUMBER", "2"}, {"TRACKTOTAL", "3"},      {"DATE", "2001-02-03"},
                                {"GENRE", "Jazz"},    {"ISRC", "GBAYE0000001"}, {"COMMENT", "Remaster"}};
    EXPECT_EQ(vorbisComments(disc, 2), two);

    // With no layers at all, merging still yields the track list, so the track number and the
    // total are the two fields left to write.
    const DiscMetadata bare = mergeMetadata({1}, {});
    const VorbisComments onlyNumbers = {{"TRACKNUMBER", "1"}, {"TRACKTOTAL", "1"}};
    EXPECT_EQ(vorbisComments(bare, 1), onlyNumbers) << "empty values are left out";
}

// An ISRC is accepted only in its bare form of 12 characters: the refused ones are lower case,
// hyphenated, one short, led by a digit, or ended by a letter. A catalogue number is 13 digits,
// and one more, one fewer or a letter at the end is refused.
TEST(IsrcAndCatalog, Shapes) {
    EXPECT_TRUE(isValidIsrc("USRC17607839"));
    EXPECT_TRUE(isValidIsrc("GBAYE0000001"));
    for (const char *bad : {"", "usrc17607839", "US-RC1-76-07839", "USRC1760783", "1SRC17607839", "USRC1760783X"})
        EXPECT_FALSE(isValidIsrc(bad)) << bad;
    EXPECT_TRUE(isValidCatalog("0123456789012"));
    for (const char *bad : {"", "012345678901", "01234567890123", "012345678901A"})
        EXPECT_FALSE(isValidCatalog(bad)) << bad;
}

// What a sheet is expected to give: album, artist, year, genre, catalogue,
// and per track "title|artist|isrc|pre".
struct CueCase {
    const char *name;
    std::string sheet;
    std::string album, artist, year, genre, catalog;
    // Each entry starts with the track number and a colon, as describeTracks writes it, so
    // "2:-|Guest|-|pre" would be track 2 with an artist and pre-emphasis but no title or ISRC.
    std::vector<std::string> tracks;
    std::vector<std::string> warningLines;  // each warning's start, in order
};

// The dash keeps a field that was never set apart from one set to an empty text, which would show
// as nothing. The layers treat the two differently when they are merged.
std::string describe(const std::optional<std::string> &v) { return v ? *v : "-"; }

std::vector<std::string> describeTracks(const MetadataLayer &layer) {
    std::vector<std::string> out;
    for (const auto &entry : layer.tracks) {
        const TrackFields &t = entry.second;
        // Pre-emphasis is optional as well, but here unset and false both print as a dash; only a
        // set true prints "pre".
        out.push_back(std::to_string(entry.first) + ":" + describe(t.title) + "|" + describe(t.artist) + "|" +
                      describe(t.isrc) + "|" + (t.preEmphasis && *t.preEmphasis ? "pre" : "-"));
    }
    return out;
}

TEST(CueMetadata, ReadsWhatSheetsHold) {
    // A command before the first TRACK line fills the album and one after it fills that track, so
    // TITLE and PERFORMER mean different fields by their place. Text is decoded line by line: a
    // Latin-1 line does not change how its UTF-8 neighbours are read. A malformed line costs a
    // warning and its own value, except that an unclosed quote keeps its text. An empty TITLE
    // leaves the field unset without a warning.
    const CueCase cases[] = {
        {"usual sheet",
         "REM GENRE \"Hip Hop\"\nREM DATE 1999\nREM COMMENT \"ExactAudioCopy v1.6\"\nCATALOG 0724384960650\n"
         "PERFORMER \"Bj\xC3\xB6rk\"\nTITLE \"Homogenic\"\nFILE \"disc.bin\" BINARY\n"
         "  TRACK 01 AUDIO\n    TITLE \"Hunter\"\n    ISRC GBAAA9700012\n    INDEX 01 00:00:00\n"
         "  TRACK 02 AUDIO\n    TITLE \"J\xC3\xB3ga\"\n    PERFORMER \"Guest\"\n    FLAGS DCP PRE\n"
         "    INDEX 00 03:20:00\n    INDEX 01 03:22:00\n",
         "Homogenic",
         "Bj\xC3\xB6rk",
         "1999",
         "Hip Hop",
         "0724384960650",
         {"1:Hunter|-|GBAAA9700012|-", "2:J\xC3\xB3ga|Guest|-|pre"},
         {}},
        {"byte-order mark and CRLF line ends",
         "\xEF\xBB\xBFTITLE \"Album\"\r\nFILE \"a.bin\" BINARY\r\n  TRACK 01 AUDIO\r\n    TITLE \"One\"\r\n",
         "Album",
         "-",
         "-",
         "-",
         "-",
         {"1:One|-|-|-"},
         {}},
        {"CR line ends, lower-case commands",
         "title \"Album\"\rtrack 001 audio\r  performer \"Someone\"\r",
         "Album",
         "-",
         "-",
         "-",
         "-",
         {"1:-|Someone|-|-"},
         {}},
        {"a Latin-1 line among UTF-8 lines",
         "TITLE \"Caf\xE9\"\nPERFORMER \"Bj\xC3\xB6rk\"\nTRACK 01 AUDIO\nTITLE \"\xC9t\xE9\"\n",
         "Caf\xC3\xA9",
         "Bj\xC3\xB6rk",
         "-",
         "-",
         "-",
         {"1:\xC3\x89t\xC3\xA9|-|-|-"},
         {}},
        {"values without quotes",
         "TITLE Two words here\nREM GENRE Rock\nTRACK 01 AUDIO\n TITLE  Spaced out  \n",
         "Two words here",
         "-",
         "-",
         "Rock",
         "-",
         {"1:Spaced out|-|-|-"},
         {}},
        {"odd lines are named and passed over",
         "TITLE \"Album\"\nFOO bar\nPERFORMER \"Open quote\nCATALOG 12345\nTRACK 01 AUDIO\nISRC bad\nTITLE \"\"\n",
         "Album",
         "Open quote",
         "-",
         "-",
         "-",
         {"1:-|-|-|-"},
         {"line 2: unknown command FOO", "line 3: no closing quote", "line 4: malformed CATALOG",
          "line 6: malformed ISRC"}},
        {"no TITLE lines at all",
         "FILE \"disc.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
         "-",
         "-",
         "-",
         "-",
         "-",
         {"1:-|-|-|-"},
         {}},
    };
    for (const CueCase &c : cases) {
        SCOPED_TRACE(c.name);
        MetadataLayer layer;
        std::vector<std::string> warnings;
        std::string error;
        // An odd line must not make the parse fail: the sheet with four warnings has to return
        // true here too.
        ASSERT_TRUE(parseCueMetadata(c.sheet, layer, warnings, error)) << error;
        EXPECT_EQ(describe(layer.album.album), c.album);
        EXPECT_EQ(describe(layer.album.artist), c.artist);
        EXPECT_EQ(describe(layer.album.year), c.year);
        EXPECT_EQ(describe(layer.album.genre), c.genre);
        EXPECT_EQ(describe(layer.album.catalog), c.catalog);
        EXPECT_FALSE(layer.album.comment) << "REM COMMENT names the ripping program, not the album";
        EXPECT_EQ(describeTracks(layer), c.tracks);
        // The counts must agree before the loop, which uses one index for both lists. Searching
        // backwards from position 0 can match only at the very start, so each warning is compared
        // by its beginning and the rest of its wording stays free.
        ASSERT_EQ(warnings.size(), c.warningLines.size());
        for (std::size_t i = 0; i < warnings.size(); ++i)
            EXPECT_EQ(warnings[i].rfind(c.warningLines[i], 0), 0u) << warnings[i];
    }
}

TEST(CueMetadata, RefusesWhatIsNoCueSheet) {
    // Unlike odd lines, these end the reading. Track numbers must rise strictly, so a repeated 1
    // is refused like a step back from 2 to 1. The text with a NUL is built with its length, 16,
    // because a plain literal would end at the NUL. The last sheet is 1,048,577 bytes, one more
    // than 1 MiB.
    const struct {
        std::string sheet;
        std::string error;
    } cases[] = {
        {"TITLE \"x\"\nTRACK AUDIO\n", "line 2: TRACK needs a number"},
        {"TRACK 100 AUDIO\n", "line 1: TRACK needs a number"},
        {"TRACK 02 AUDIO\nTRACK 01 AUDIO\n", "line 2: track 1 comes after track 2"},
        {"TRACK 01 AUDIO\r\nTRACK 01 AUDIO\r\n", "line 2: track 1 comes after track 1"},
        {std::string("TITLE \"x\"\nTI\0LE\n", 16), "line 2: a NUL byte"},
        {"\xFF\xFET\0I\0", "a UTF-16 cue sheet"},
        {std::string((1 << 20) + 1, ' '), "larger than 1 MiB"},
    };
    for (const auto &c : cases) {
        MetadataLayer layer;
        std::vector<std::string> warnings;
        std::string error;
        EXPECT_FALSE(parseCueMetadata(c.sheet, layer, warnings, error)) << c.error;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        // In the third and fourth cases a good TRACK line comes before the bad one. The layer must
        // still be empty, so a refused sheet leaves no half-read track list with the caller.
        EXPECT_TRUE(layer.tracks.empty());
    }
}

// Sheets of random pieces of cue syntax and random bytes: never a crash
// (the sanitizer build runs this too), and what is read is in range and
// valid UTF-8.
TEST(CueMetadata, ArbitraryInputIsReadOrRefused) {
    // The two bytes of ö are separate pieces, so they can meet as a valid character or stand alone
    // as a broken one. Likewise 100 is one past the highest track number, and quotes and line ends
    // can fall anywhere.
    const char *const pieces[] = {
        "TRACK ",       "01",    "99",       "100",       " AUDIO", "TITLE ",       "PERFORMER ",   "REM ", "DATE ",
        "GENRE ",       "ISRC ", "CATALOG ", "FLAGS PRE", "\"",     "\n",           "\r\n",         "\r",   " ",
        "\xEF\xBB\xBF", "\xC3",  "\xB6",     "\xFF",      "x",      "USRC17607839", "0123456789012"};
    // The fixed seed gives the same 3000 sheets on every run, so a failure can be repeated. The
    // generator wraps at 64 bits, and its low bits repeat after short periods; the shift by 33
    // keeps only the upper 31.
    std::uint64_t state = 12345;
    const auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>(state >> 33);
    };
    for (int run = 0; run < 3000; ++run) {
        std::string sheet;
        for (std::size_t n = next() % 40; n > 0; --n) {
            // About one step in eight adds a single byte from 1 to 255. Zero is left out because a
            // NUL byte gets a sheet refused, which would end many runs before the other rules are
            // reached.
            if (next() % 8 == 0)
                sheet += static_cast<char>(next() % 255 + 1);
            else
                sheet += pieces[next() % (sizeof pieces / sizeof pieces[0])];
        }
        MetadataLayer layer;
        std::vector<std::string> warnings;
        std::string error;
        // A refusal is a correct outcome as long as it says why. The checks on the fields apply
        // only to sheets that were accepted.
        if (!parseCueMetadata(sheet, layer, warnings, error)) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        for (const auto &entry : layer.tracks) {
            EXPECT_TRUE(entry.first >= 1 && entry.first <= 99);
            for (const auto *text : {&entry.second.title, &entry.second.artist, &entry.second.isrc}) {
                // An unset field passes; a set one must be valid UTF-8 whatever bytes the sheet
                // held, since broken text is to be converted on reading.
                EXPECT_TRUE(!*text || isValidUtf8(**text));
            }
        }
        for (const auto *text : {&layer.album.album, &layer.album.artist, &layer.album.year, &layer.album.genre}) {
            EXPECT_TRUE(!*text || isValidUtf8(**text));
        }
        MetadataLayer json;
        // The same text then goes through the JSON reader. Its answer is not looked at: the point
        // is that it returns at all on such input.
        parseMetadataJson(sheet, json, error);
    }
}

// libcdio's side on an image: codes, flags and pregaps come from it, the
// texts of a cue sheet from the sheet (libcdio would read UTF-8 as Latin-1).
TEST(SourceMetadata, CueImageThroughLibcdioAndTheSheet) {
    testsupport::TempDir dir("srcmeta");
    writeSilence(dir.path("disc.bin"), 1500);
    writeText(dir.path("disc.cue"),
              "REM DATE 1997\nREM GENRE Electronic\nCATALOG 0724384960650\nPERFORMER \"Bj\xC3\xB6rk\"\n"
              "TITLE \"Homogenic\"\nFILE \"disc.bin\" BINARY\n"
              "  TRACK 01 AUDIO\n    TITLE \"Hunter\"\n    ISRC GBAAA9700012\n    INDEX 01 00:00:00\n"
              "  TRACK 02 AUDIO\n    TITLE \"J\xC3\xB3ga\"\n    FLAGS PRE\n    INDEX 00 00:08:00\n"
              "    INDEX 01 00:10:00\n");
    const SourceMetadata source = readSourceMetadata(dir.path("disc.cue"));
    // The text after << is evaluated only when the check fails, that is when there is a warning to
    // show, so front() is not called on an empty list.
    EXPECT_TRUE(source.warnings.empty()) << source.warnings.front();
    const DiscMetadata disc = mergeMetadata({1, 2}, {&source.fields});
    EXPECT_EQ(disc.album.album, "Homogenic");
    EXPECT_EQ(disc.album.artist, "Bj\xC3\xB6rk");
    EXPECT_EQ(disc.album.year, "1997");
    EXPECT_EQ(disc.album.genre, "Electronic");
    EXPECT_EQ(disc.album.catalog, "0724384960650");
    EXPECT_EQ(disc.track(1)->title, "Hunter");
    EXPECT_EQ(disc.track(1)->isrc, "GBAAA9700012");
    EXPECT_EQ(disc.track(2)->title, "J\xC3\xB3ga");
    // Track 2 has no PERFORMER line; its artist is the album's, filled in by the merge.
    EXPECT_EQ(disc.track(2)->artist, "Bj\xC3\xB6rk");
    EXPECT_FALSE(disc.track(1)->preEmphasis);
    EXPECT_TRUE(disc.track(2)->preEmphasis);
    // INDEX 00 at 00:08:00 is 8 x 75 = 600 sectors, counted from the start of the image. Track 1
    // has no INDEX 00 and must have no entry at all, not one with 0.
    const std::map<int, int> pregaps = {{2, 600}};
    EXPECT_EQ(source.pregapStarts, pregaps);
}

TEST(SourceMetadata, CdTextOfATocImage) {
    testsupport::TempDir dir("srcmeta");
    writeSilence(dir.path("disc.bin"), 1500);
    const std::string bin = dir.path("disc.bin");
    // Each track takes 10 seconds of the same data file, the second from 00:10:00 on, so the two
    // use up exactly its 1500 sectors. The FILE lines carry the full path from the temporary
    // folder.
    writeText(dir.path("disc.toc"),
              "CD_DA\nCD_TEXT {\n  LANGUAGE_MAP { 0 : EN }\n  LANGUAGE 0 {\n    TITLE \"Toc Album\"\n"
              "    PERFORMER \"Toc Artist\"\n    MESSAGE \"Liner note\"\n  }\n}\n"
              "TRACK AUDIO\nISRC \"USRC17607839\"\nCD_TEXT {\n  LANGUAGE 0 {\n    TITLE \"First\"\n"
              "    PERFORMER \"Toc Artist\"\n  }\n}\nFILE \"" +
                  bin +
                  "\" 0 00:10:00\n"
                  "TRACK AUDIO\nPRE_EMPHASIS\nCD_TEXT {\n  LANGUAGE 0 {\n    TITLE \"Second\"\n"
                  "    PERFORMER \"Guest\"\n  }\n}\nFILE \"" +
                  bin + "\" 00:10:00 00:10:00\n");
    const SourceMetadata source = readSourceMetadata(dir.path("disc.toc"));
    EXPECT_TRUE(source.warnings.empty()) << source.warnings.front();
    MetadataLayer options;
    // The disc and track 1 both name "Toc Artist". Track 1's text therefore counts as a copy of
    // the album artist and follows the correction, while "Guest" on track 2 differs and stays.
    options.album.artist = "Corrected Artist";
    const DiscMetadata disc = mergeMetadata({1, 2}, {&source.fields, &options});
    EXPECT_EQ(disc.album.album, "Toc Album");
    EXPECT_EQ(disc.album.comment, "Liner note");
    EXPECT_EQ(disc.track(1)->title, "First");
    EXPECT_EQ(disc.track(1)->artist, "Corrected Artist");
    EXPECT_EQ(disc.track(1)->isrc, "USRC17607839");
    EXPECT_EQ(disc.track(2)->title, "Second");
    EXPECT_EQ(disc.track(2)->artist, "Guest");
    EXPECT_TRUE(disc.track(2)->preEmphasis);
}

// readSourceMetadata returns its result directly, with no success flag, so the warnings are the
// one place where a missing file or a bad sheet shows.
TEST(SourceMetadata, UnreadableSourcesAreWarningsOnly) {
    testsupport::TempDir dir("srcmeta");
    EXPECT_FALSE(readSourceMetadata(dir.path("missing.cue")).warnings.empty());
    writeSilence(dir.path("disc.bin"), 300);
    // The first three lines are sound and the fourth has no track number, which the sheet reader
    // refuses. Its message is looked for in the last warning, so others may come before it.
    writeText(dir.path("disc.cue"), "FILE \"disc.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK XX AUDIO\n");
    const SourceMetadata source = readSourceMetadata(dir.path("disc.cue"));
    ASSERT_FALSE(source.warnings.empty());
    EXPECT_NE(source.warnings.back().find("line 4"), std::string::npos) << source.warnings.back();
}

// The whole chain a rip runs: the sheet, then the file, then the options.
TEST(GatherRipMetadata, SheetThenFileThenOptions) {
    testsupport::TempDir dir("gather");
    writeSilence(dir.path("disc.bin"), 1500);
    writeText(dir.path("disc.cue"),
              "REM DATE 1997\nREM GENRE Pop\nPERFORMER \"Sheet Artist\"\nTITLE \"Sheet Album\"\n"
              "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
              "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 00 00:08:00\n    INDEX 01 00:10:00\n");
    // The file sets just the album title and track 2's title. Everything else checked below has to
    // come through from the sheet, apart from the year, where the option's 1998 replaces 1997.
    writeText(dir.path("meta.json"), R"({"album": "File Album", "tracks": [{"number": 2, "title": "Zwei"}]})");
    RipMetadataRequest request;
    request.metadataFile = dir.path("meta.json");
    request.options.year = "1998";
    RipMetadata rip;
    std::string error;
    ASSERT_TRUE(gatherRipMetadata(dir.path("disc.cue"), {1, 2}, request, rip, error)) << error;
    EXPECT_TRUE(rip.warnings.empty());
    EXPECT_EQ(rip.disc.album.album, "File Album");
    EXPECT_EQ(rip.disc.album.artist, "Sheet Artist");
    EXPECT_EQ(rip.disc.album.year, "1998");
    EXPECT_EQ(rip.disc.album.genre, "Pop");
    EXPECT_EQ(rip.disc.track(1)->title, "One");
    EXPECT_EQ(rip.disc.track(2)->title, "Zwei");
    EXPECT_EQ(rip.disc.track(2)->artist, "Sheet Artist");
    EXPECT_EQ(rip.pregapStarts, (std::map<int, int>{{2, 600}}));

    // A track that the disc lacks stops the gathering with an error instead of being dropped, and
    // so does a misspelt key in the next file. The reason names the track or the field's full
    // path, with list positions counted from 0.
    writeText(dir.path("other.json"), R"({"tracks": [{"number": 7, "title": "Seven"}]})");
    request.metadataFile = dir.path("other.json");
    EXPECT_FALSE(gatherRipMetadata(dir.path("disc.cue"), {1, 2}, request, rip, error));
    EXPECT_NE(error.find("track 7 is not an audio track"), std::string::npos) << error;
    writeText(dir.path("bad.json"), R"({"tracks": [{"titel": "x"}]})");
    request.metadataFile = dir.path("bad.json");
    EXPECT_FALSE(gatherRipMetadata(dir.path("disc.cue"), {1, 2}, request, rip, error));
    EXPECT_NE(error.find("\"tracks[0].titel\""), std::string::npos) << error;
}

TEST(MetadataFile, ReadsAlbumAndTracks) {
    const std::string text = R"({
      "album": "Homogenic", "artist": "Bj\u00f6rk", "year": 1997, "genre": "Electronic",
      "comment": null, "catalog": "0724384960650",
      "tracks": [
        {"title": "Hunter", "isrc": "GBAAA9700012"},
        {"title": "J\u00f3ga", "artist": "Guest"},
        {"number": 5, "title": "Five"},
        {"title": "Six"}
      ]
    })";
    MetadataLayer layer;
    std::string error;
    ASSERT_TRUE(parseMetadataJson(text, layer, error)) << error;
    EXPECT_EQ(layer.album.album, std::optional<std::string>("Homogenic"));
    EXPECT_EQ(layer.album.artist, std::optional<std::string>("Bj\xC3\xB6rk"));
    // A whole number for the year is turned into text; a text such as a full date, below, is kept
    // as written.
    EXPECT_EQ(layer.album.year, std::optional<std::string>("1997"));
    EXPECT_FALSE(layer.album.comment);
    EXPECT_EQ(describeTracks(layer), (std::vector<std::string>{"1:Hunter|-|GBAAA9700012|-", "2:J\xC3\xB3ga|Guest|-|-",
                                                               "5:Five|-|-|-", "6:Six|-|-|-"}));

    MetadataLayer date;
    ASSERT_TRUE(parseMetadataJson(R"({"year": "1997-09-22"})", date, error)) << error;
    EXPECT_EQ(date.album.year, std::optional<std::string>("1997-09-22"));

    testsupport::TempDir dir("metafile");
    writeText(dir.path("meta.json"), text);
    MetadataLayer fromFile;
    ASSERT_TRUE(readMetadataFile(dir.path("meta.json"), fromFile, error)) << error;
    // Reading from disk must give the same tracks as parsing the text directly, and a file that
    // cannot be opened is named in the error.
    EXPECT_EQ(describeTracks(fromFile), describeTracks(layer));
    EXPECT_FALSE(readMetadataFile(dir.path("none.json"), fromFile, error));
    EXPECT_NE(error.find("none.json"), std::string::npos) << error;
}

TEST(MetadataFile, RefusesNamingTheField) {
    // After track 99 the next number would be 100, so an entry without a number is refused as
    // missing one. A key given twice is an error, even with another key between, rather than the
    // later value winning. A raw 0xFF byte is refused here, with no Latin-1 fallback as for cue
    // sheets. The missing colon is on the text's third line, which the message has to name.
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {R"({"titel": "x"})", "field \"titel\" is not known"},
        {R"({"tracks": [{"title": "a"}, {"name": "b"}]})", "field \"tracks[1].name\" is not known"},
        {R"({"album": 5})", "field \"album\" must be text"},
        {R"({"year": true})", "field \"year\" must be text or a whole number"},
        {R"({"year": -3})", "field \"year\" must be text or a whole number"},
        {R"({"catalog": "12"})", "field \"catalog\" must be 13 digits"},
        {R"({"tracks": {"title": "a"}})", "field \"tracks\" must be a list"},
        {R"({"tracks": ["a"]})", "field \"tracks[0]\" must be an object"},
        {R"({"tracks": [{"number": 0}]})", "field \"tracks[0].number\" must be a whole number from 1 to 99"},
        {R"({"tracks": [{"number": 1.5}]})", "field \"tracks[0].number\" must be a whole number from 1 to 99"},
        {R"({"tracks": [{"number": 2}, {"number": 2}]})", "field \"tracks[1].number\" gives track 2 a second time"},
        {R"({"tracks": [{"number": 99}, {}]})", "field \"tracks[1].number\" is missing"},
        {R"({"tracks": [{"isrc": "US-RC1-76-07839"}]})", "field \"tracks[0].isrc\" must be 12 letters and digits"},
        {R"({"tracks": [{"title": ["a"]}]})", "field \"tracks[0].title\" must be text"},
        {R"(["album"])", "the file must hold one JSON object"},
        {R"({"album": "a", "album": "b"})", "field \"album\" is given twice in one object"},
        {R"({"tracks": [{"title": "a", "isrc": "USRC17607839", "title": "b"}]})", "field \"title\" is given twice"},
        {"{\n  \"album\": \"x\",\n  \"artist\" \"y\"\n}", "not JSON: parse error at line 3"},
        {"{\"album\": \"\xFF\"}", "not JSON: parse error at line 1"},
        {"", "not JSON"},
    };
    for (const auto &c : cases) {
        MetadataLayer layer;
        std::string error;
        EXPECT_FALSE(parseMetadataJson(c.text, layer, error)) << c.text;
        // Only the start is compared, so the detail that follows, such as the parser's own account
        // of a syntax error, may change without breaking the test.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " -> " << error;
    }
}

}  // namespace

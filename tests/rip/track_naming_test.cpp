// File names from --name templates: fields filled in, what file systems
// refuse replaced, clashes told apart; every name made here is created on
// disk with its extension and ".part".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "ripcore/track_naming.h"
#include "testsupport/files.h"

namespace {

using namespace ripcore;

// Builds a disc with tracks numbered from 1 in the order given. An empty artist is left unset
// instead of being stored as empty, so the album's artist can stand in: "%a" gives "AC_DC" for
// such a track.
DiscMetadata disc(const std::vector<std::pair<std::string, std::string>> &titlesAndArtists) {
    MetadataLayer layer;
    // The colon and the slash are there on purpose, so that album fields have to be cleaned as
    // well as titles.
    layer.album = {"Album: Part 1", "AC/DC", "1980", "Rock", "", ""};
    std::vector<int> numbers;
    for (std::size_t i = 0; i < titlesAndArtists.size(); ++i) {
        const int number = static_cast<int>(i) + 1;
        numbers.push_back(number);
        layer.tracks[number].title = titlesAndArtists[i].first;
        if (!titlesAndArtists[i].second.empty()) layer.tracks[number].artist = titlesAndArtists[i].second;
    }
    return mergeMetadata(numbers, {&layer});
}

TEST(TrackNaming, TemplatesFilledInAndMadeSafe) {
    // When nothing is left of a title, the default name with the track's number takes its place.
    // In the row of clashes the fourth title, "Intro (2)", meets the "intro (2)" made for the
    // second track, so it gets a number of its own and becomes "Intro (2) (2)".
    const struct {
        const char *name;
        std::string pattern;
        std::vector<std::pair<std::string, std::string>> tracks;
        std::vector<std::string> expected;
    } cases[] = {
        {"default", kDefaultNameTemplate, {{"a", ""}, {"b", ""}}, {"track01", "track02"}},
        {"every field",
         "%n %t %a %A %y %g 100%%",
         {{"Hells Bells", ""}},
         {"01 Hells Bells AC_DC Album_ Part 1 1980 Rock 100%"}},
        {"refused characters",
         "%n - %t",
         {{"What? <Why> \"Who\" a\\b|c*d", "Guest"}, {"Tab\there", ""}},
         {"01 - What_ _Why_ _Who_ a_b_c_d", "02 - Tab here"}},
        {"dots and spaces at the ends",
         "%t",
         {{" ...Intro. ", ""}, {"..", ""}, {"   ", ""}},
         {"Intro", "track02", "track03"}},
        {"empty title", "%t", {{"", ""}}, {"track01"}},
        {"Windows device names",
         "%t",
         {{"CON", ""}, {"nul.txt", ""}, {"Com7", ""}, {"console", ""}},
         {"CON_", "nul.txt_", "Com7_", "console"}},
        {"clashes, also in case",
         "%t",
         {{"Intro", ""}, {"intro", ""}, {"Intro", ""}, {"Intro (2)", ""}},
         {"Intro", "intro (2)", "Intro (3)", "Intro (2) (2)"}},
        {"Latin-1 made UTF-8", "%t", {{"Caf\xE9", ""}}, {"Caf\xC3\xA9"}},
    };
    testsupport::TempDir dir("naming");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        ASSERT_TRUE(checkNameTemplate(c.pattern, error)) << error;
        std::vector<int> numbers;
        for (std::size_t i = 1; i <= c.tracks.size(); ++i) numbers.push_back(static_cast<int>(i));
        const std::vector<std::string> names = trackFileNames(c.pattern, disc(c.tracks), numbers);
        EXPECT_EQ(names, c.expected);
        for (const std::string &name : names) {
            const std::string path = dir.path(name + ".flac.part");
            // O_EXCL makes the open fail if the path already exists. Each file is removed again
            // before the next name is tried, so clashes within a row are caught by the comparison
            // above, not here.
            const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
            EXPECT_GE(fd, 0) << path;
            if (fd >= 0) close(fd);
            unlink(path.c_str());
        }
    }
}

TEST(TrackNaming, LongNamesAreCutAtWholeCharacters) {
    std::string title;
    for (int i = 0; i < 150; ++i) title += "\xC3\xB6";  // 300 bytes
    const std::vector<std::string> names = trackFileNames("%n %t", disc({{title, ""}}), {1});
    ASSERT_EQ(names.size(), 1u);
    // The prefix and 196 bytes of title make 199 bytes; one more character of two bytes would make
    // 201.
    EXPECT_EQ(names[0], "01 " + title.substr(0, 196)) << "3 bytes of prefix and 98 whole characters";
    // Number 0 has no entry in the metadata and still has to give a name.
    EXPECT_EQ(trackFileNames("%n", disc({}), {0}), std::vector<std::string>{"00"}) << "the audio before track 1";
}

TEST(TrackNaming, RefusedTemplates) {
    // An empty template, a path separator, an unknown field, a lone percent sign at the end, and a
    // field in the wrong case, since "%t" is valid and "%T" is not.
    for (const char *pattern : {"", "%n/%t", "%n %x", "100%", "%T"}) {
        // Declared afresh for each template, so a message left from the one before cannot satisfy
        // the check.
        std::string error;
        EXPECT_FALSE(checkNameTemplate(pattern, error)) << pattern;
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace

/*
 * Checks the launcher's text and memory helpers with tables of inputs and expected results. The
 * text helpers cut the program name off a command line, strip the quotes from a path and compare
 * the start of a text without regard to case. The drop block helpers work as a pair: the size is
 * asked for first, the caller provides that much memory, and the fill then writes into it. No
 * window or process is needed, since each function depends on its arguments alone.
 */
#include "launcher/drop_block.h"
#include "launcher/launch_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using launcher::argumentsAfterProgramName;
using launcher::dropBlockSize;
using launcher::fillDropBlock;
using launcher::hasPrefixIgnoringAsciiCase;
using launcher::unquotedPath;

struct CommandLineCase {
    const char *commandLine;
    const char *arguments;
};

// A token that opens with a quote ends at the next quote, even with no blank after it, and without
// a closing quote it takes the whole line. Quotes further inside a token have no meaning. Blanks
// after the arguments are kept.
TEST(ArgumentsAfterProgramName, SkipsTheProgramTokenAndTheBlanksAfterIt) {
    const CommandLineCase cases[] = {
        {"burnlaunch.exe x.wav", "x.wav"},
        {"burnlaunch.exe", ""},
        {"burnlaunch.exe   ", ""},
        {"burnlaunch.exe \t x.wav y", "x.wav y"},
        {"\"C:\\Program Files\\Orvanto\\burnlaunch.exe\" \"C:\\a b.wav\"", "\"C:\\a b.wav\""},
        {"\"C:\\dir\\burnlaunch.exe\"x.wav", "x.wav"},
        {"\"C:\\no closing quote x.wav", ""},
        {"C:\\dir\"with\"quote\\burnlaunch.exe rest", "rest"},
        {"\"\" after-empty-name", "after-empty-name"},
        {"", ""},
        {"prog.exe trailing  ", "trailing  "},
    };
    for (const CommandLineCase &c : cases)
        EXPECT_STREQ(argumentsAfterProgramName(c.commandLine), c.arguments) << "[" << c.commandLine << "]";
}

struct UnquoteCase {
    const char *text;
    const char *path;
};

// The closing quote goes only if an opening one went and it is the very last character. At most
// one of each is dropped, so doubled quotes keep the inner pair. A lone quote counts as the
// opening one and leaves an empty path.
TEST(UnquotedPath, DropsAnOpeningQuoteAndThenAClosingOne) {
    const UnquoteCase cases[] = {
        {"\"C:\\a b.wav\"", "C:\\a b.wav"},
        {"\"C:\\open.wav", "C:\\open.wav"},
        {"C:\\close.wav\"", "C:\\close.wav\""},
        {"\"C:\\x.wav\" more", "C:\\x.wav\" more"},
        {"\"\"C:\\double.wav\"\"", "\"C:\\double.wav\""},
        {"  spaced  ", "  spaced  "},
        {"\"", ""},
        {"\"\"", ""},
        {"plain", "plain"},
    };
    for (const UnquoteCase &c : cases) EXPECT_EQ(unquotedPath(c.text), c.path) << "[" << c.text << "]";
}

struct PrefixCase {
    const char *text;
    const char *prefix;
    bool matches;
};

// Upper and lower case letters differ by 0x20 in ASCII, but so do '[' (0x5B) and '{' (0x7B), so
// ignoring that bit everywhere would match too much. An empty prefix matches any text.
TEST(HasPrefixIgnoringAsciiCase, FoldsOnlyTheLettersAToZ) {
    const PrefixCase cases[] = {
        {"TMainform", "TMainform", true},
        {"TMainformOrv", "TMainform", true},
        {"tmainformX", "TMainform", true},
        {"TMAINFORM", "TMainform", true},
        {"TMainfor", "TMainform", false},
        {"", "TMainform", false},
        {"XTMainform", "TMainform", false},
        {"anything", "", true},
        // Characters that differ from a letter of the prefix only in the
        // case bit are not letters and must not match.
        {"Orvanto \r Audio", "Orvanto - Audio", false},
        {"[", "{", false},
        {"@", "`", false},
        {"\xc9", "\xe9", false},
        {"Orvanto - Audio CD Creator", "Orvanto - Audio CD Creator", true},
        {"Orvanto - Audio CD Creato", "Orvanto - Audio CD Creator", false},
    };
    for (const PrefixCase &c : cases)
        EXPECT_EQ(hasPrefixIgnoringAsciiCase(c.text, c.prefix), c.matches)
            << "[" << c.text << "] vs [" << c.prefix << "]";
}

// The block starts out full of 0xAA, so a byte that fillDropBlock forgets to write, the zeros
// included, shows up in the comparison.
std::vector<unsigned char> blockFor(const std::string &path) {
    std::vector<unsigned char> block(dropBlockSize(path.size()), 0xAA);
    fillDropBlock(block.data(), path.data(), path.size());
    return block;
}

// The size is 20 bytes of header, the path and 4 zeros: the 8 characters of C:\a.wav make 32
// bytes.
TEST(DropBlock, HoldsTheHeaderThePathAndFourZeros) {
    for (const std::string &path : {std::string(), std::string("C:\\a.wav"), std::string(300, 'x')}) {
        std::vector<unsigned char> block = blockFor(path);
        ASSERT_EQ(block.size(), path.size() + 24);
        // This is the layout of the Windows DROPFILES structure, whose first field says where the
        // file list starts, here 20 in little-endian order. The other 16 bytes are zero, which
        // also marks the path as single-byte text.
        const unsigned char fileListOffset[] = {20, 0, 0, 0};
        EXPECT_EQ(std::vector<unsigned char>(block.begin(), block.begin() + 4),
                  std::vector<unsigned char>(fileListOffset, fileListOffset + 4));
        EXPECT_EQ(std::vector<unsigned char>(block.begin() + 4, block.begin() + 20), std::vector<unsigned char>(16, 0));
        EXPECT_EQ(std::string(block.begin() + 20, block.begin() + 20 + path.size()), path);
        EXPECT_EQ(std::vector<unsigned char>(block.end() - 4, block.end()), std::vector<unsigned char>(4, 0));
    }
}

// The size adds 24 to the length. SIZE_MAX - 24 just fits, while SIZE_MAX - 23 would wrap round to
// 0. Returning 0 as the refusal is unambiguous, because even an empty path needs 24 bytes.
TEST(DropBlock, SizeThatWouldOverflowIsRefused) {
    EXPECT_EQ(dropBlockSize(SIZE_MAX), 0u);
    EXPECT_EQ(dropBlockSize(SIZE_MAX - 23), 0u);
    EXPECT_EQ(dropBlockSize(SIZE_MAX - 24), SIZE_MAX);
}

}  // namespace

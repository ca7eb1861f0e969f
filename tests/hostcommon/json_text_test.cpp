// JSON strings as the reports write them: escapes, UTF-8 passed through,
// bytes that are not UTF-8 replaced, and Python's strict parser as the judge
// that the result is JSON and means the text.
#include "hostcommon/json_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "testsupport/child_process.h"
#include "testsupport/files.h"

namespace {

using hostcommon::jsonString;

TEST(JsonText, EscapesQuotesBackslashesAndControlCharacters) {
    const struct {
        const char *what;
        std::string text;
        std::string json;
    } cases[] = {
        {"plain", "plain", "\"plain\""},
        {"empty", "", "\"\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line break, tab, return", "line\nbreak\ttab\r", "\"line\\u000abreak\\u0009tab\\u000d\""},
        {"other controls", std::string("\x01\x1f\0z", 4), "\"\\u0001\\u001f\\u0000z\""},
        {"DEL and slash stay", "\x7f/", "\"\x7f/\""},
        {"two-byte UTF-8", "Se\xC3\xB1or", "\"Se\xC3\xB1or\""},
        {"three-byte UTF-8 and U+2028", "\xE2\x82\xAC \xE2\x80\xA8", "\"\xE2\x82\xAC \xE2\x80\xA8\""},
        {"four-byte UTF-8, the highest code point", "\xF0\x9F\x8E\xB5\xF4\x8F\xBF\xBF",
         "\"\xF0\x9F\x8E\xB5\xF4\x8F\xBF\xBF\""},
        {"Latin-1 byte", "Se\xF1or", "\"Se\xEF\xBF\xBDor\""},
        {"stray continuation byte", "a\x80z", "\"a\xEF\xBF\xBDz\""},
        {"cut sequence at the end", "ab\xE2\x82", "\"ab\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"cut sequence before ASCII", "\xE2\x82z", "\"\xEF\xBF\xBD\xEF\xBF\xBDz\""},
        {"overlong slash", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"overlong three-byte", "\xE0\x80\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"bytes never in UTF-8", "\xFE\xFF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(jsonString(c.text), c.json);
    }
}

// Every single byte and a few sequences, each written as a JSON string and
// read back by Python's json module (strict: raw control characters and
// bytes that are not UTF-8 are refused): what comes back is the text, with
// U+FFFD where a byte was not UTF-8.
TEST(JsonText, PythonReadsBackWhatWasWritten) {
    const std::string python = "/usr/bin/python3";
    if (!testsupport::fileExists(python)) GTEST_SKIP() << "no " << python;
    testsupport::TempDir dir("json");
    ASSERT_TRUE(dir.made());
    std::string array = "[";
    std::string expected;  // one line per string: its code points in hex
    auto add = [&](const std::string &text, const std::string &codePoints) {
        array += (array.size() > 1 ? "," : "") + jsonString(text);
        expected += codePoints + "\n";
    };
    char hex[16];
    for (int byte = 0; byte < 256; ++byte) {
        std::snprintf(hex, sizeof hex, "%x", byte < 0x80 ? byte : 0xfffd);
        add(std::string(1, static_cast<char>(byte)), hex);
    }
    add("\xC3\xB1\xE2\x82\xAC\xF0\x9F\x8E\xB5", "f1 20ac 1f3b5");
    add("\"\\\n", "22 5c a");
    add("\xED\xBF\xBF", "fffd fffd fffd");
    array += "]";
    { std::ofstream(dir.path("in.json"), std::ios::binary) << array; }
    const std::string script =
        "import json, sys\n"
        "for s in json.load(open(sys.argv[1], encoding='utf-8', errors='strict')):\n"
        "    print(' '.join('%x' % ord(ch) for ch in s))\n";
    const pid_t pid = testsupport::startProgram({python, "-c", script, dir.path("in.json")}, dir.path("out.txt"),
                                                dir.path("err.txt"));
    const testsupport::ExitStatus status = testsupport::waitForExit(pid);
    ASSERT_TRUE(status.exited && status.code == 0) << testsupport::readFile(dir.path("err.txt"));
    EXPECT_EQ(testsupport::readFile(dir.path("out.txt")), expected);
}

}  // namespace

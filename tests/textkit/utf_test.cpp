// textkit's conversions against glibc's iconv for well-formed text, and
// against the replacement rule for damaged text.
#include "textkit/utf.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <random>
#include <string>

namespace {

using textkit::isValidUtf16;
using textkit::isValidUtf8;
using textkit::latin1ToUtf8;
using textkit::utf16ToUtf8;
using textkit::utf8ToUtf16;

// What iconv makes of `input`, or "" with `ok` false when it refuses it.
std::string iconvConvert(const char *to, const char *from, const std::string &input, bool &ok) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ok = false;
        return "";
    }
    // Four bytes per input byte is more than the conversions here need (Latin-1 to UTF-8 at most
    // doubles, UTF-8 to UTF-16 too), so a failure means refused input, not a full buffer.
    std::string out(input.size() * 4 + 16, '\0');
    char *in = const_cast<char *>(input.data());
    size_t inLeft = input.size();
    char *o = &out[0];
    size_t outLeft = out.size();
    // A sequence cut off at the end also makes iconv return -1, so truncated text counts as
    // refused.
    ok = iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1) && inLeft == 0;
    iconv_close(cd);
    // outLeft is the unused tail. After a refusal, what was converted before the bad byte remains,
    // so callers must go by ok.
    out.resize(out.size() - outLeft);
    return out;
}

// Low byte first whatever the machine's own order, to match UTF-16LE: U+20AC gives AC 20.
std::string bytesOf(const std::u16string &text) {
    std::string bytes;
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// The reverse of bytesOf. An odd last byte is dropped, and writing the bound as i + 1 keeps an
// empty string from wrapping the unsigned size.
std::u16string unitsOf(const std::string &utf16le) {
    std::u16string text;
    // Without the unsigned char casts a byte such as 0xE9 would be sign-extended and spoil the
    // high half of the unit.
    for (size_t i = 0; i + 1 < utf16le.size(); i += 2)
        text += static_cast<char16_t>(static_cast<unsigned char>(utf16le[i]) |
                                      static_cast<unsigned char>(utf16le[i + 1]) << 8);
    return text;
}

// The UTF-8 of one code point, by iconv from UTF-32.
std::string referenceUtf8(char32_t code) {
    std::string utf32le;
    // Four bytes, lowest first: 0x1F600 becomes 00 F6 01 00. Naming the byte order in the encoding
    // also means that no byte order mark is expected or written.
    for (int shift = 0; shift < 32; shift += 8) utf32le += static_cast<char>((code >> shift) & 0xFF);
    bool ok = false;
    std::string utf8 = iconvConvert("UTF-8", "UTF-32LE", utf32le, ok);
    EXPECT_TRUE(ok) << std::hex << code;
    return utf8;
}

const std::u16string kFffd(1, u'\uFFFD');

// The values sit on both sides of each change in UTF-8 length (0x7F and 0x80, 0x7FF and 0x800,
// 0xFFFF and 0x10000) and on both edges of the surrogate gap, 0xD7FF and 0xE000.
TEST(Utf, CodePointsAtEveryLengthBoundaryMatchIconv) {
    const char32_t codes[] = {0x0,    0x1,    0x7F,   0x80,    0x7FF,   0x800,   0xD7FF,
                              0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0xFFFFF, 0x10FFFF};
    for (char32_t code : codes) {
        SCOPED_TRACE(testing::Message() << std::hex << "U+" << static_cast<uint32_t>(code));
        const std::string utf8 = referenceUtf8(code);
        bool ok = false;
        const std::u16string utf16 = unitsOf(iconvConvert("UTF-16LE", "UTF-8", utf8, ok));
        // Stops here when the reference itself failed, since comparing against its output would
        // then mean nothing.
        ASSERT_TRUE(ok);
        EXPECT_EQ(utf8ToUtf16(utf8), utf16);
        EXPECT_EQ(utf16ToUtf8(utf16), utf8);
        EXPECT_TRUE(isValidUtf8(utf8));
        EXPECT_TRUE(isValidUtf16(utf16));
    }
}

TEST(Utf, RandomWellFormedTextMatchesIconvBothWays) {
    std::mt19937 random(12);
    // The range is short by the 0x800 surrogates, which are stepped over below: a draw of 0xD800
    // becomes 0xE000, and the largest draw, 0x10F7FF, becomes 0x10FFFF.
    std::uniform_int_distribution<uint32_t> anyCode(0, 0x10FFFF - 0x800);
    for (int round = 0; round < 200; ++round) {
        std::string utf8;
        for (int k = 0; k < 50; ++k) {
            char32_t code = anyCode(random);
            if (code >= 0xD800) code += 0x800;  // no surrogates in UTF-32
            // Masking after the shift is harmless, as a value up to 0x7FF cannot be a surrogate.
            // In every fourth round all characters thus take one or two bytes.
            if (round % 4 == 0) code &= 0x7FF;  // some text mostly of short forms
            utf8 += referenceUtf8(code);
        }
        bool ok = false;
        const std::u16string utf16 = unitsOf(iconvConvert("UTF-16LE", "UTF-8", utf8, ok));
        ASSERT_TRUE(ok);
        ASSERT_EQ(utf8ToUtf16(utf8), utf16);
        ASSERT_EQ(utf16ToUtf8(utf16), utf8);
    }
}

TEST(Utf, EmptyTextAndEmbeddedNulsPassThrough) {
    EXPECT_EQ(utf8ToUtf16(""), u"");
    EXPECT_EQ(utf16ToUtf8(u""), "");
    // A default string_view has a null data pointer, unlike the empty literal above, so the
    // conversion has to cope with both.
    EXPECT_EQ(utf8ToUtf16(std::string_view()), u"");
    EXPECT_EQ(utf16ToUtf8(std::u16string_view()), "");
    EXPECT_EQ(latin1ToUtf8(""), "");
    // The length is given because a plain literal would end at its first NUL. The five bytes are
    // a, NUL, the two bytes of U+00E9 and NUL, which make four UTF-16 units.
    const std::string withNuls("a\0\xC3\xA9\0", 5);
    const std::u16string wideWithNuls(u"a\0\u00E9\0", 4);
    EXPECT_EQ(utf8ToUtf16(withNuls), wideWithNuls);
    EXPECT_EQ(utf16ToUtf8(wideWithNuls), withNuls);
    EXPECT_TRUE(isValidUtf8(withNuls));
    EXPECT_TRUE(isValidUtf16(wideWithNuls));
}

// A surrogate without its partner is replaced alone, and the unit after it is looked at afresh, so
// it can still start or form a good character.
TEST(Utf, LoneSurrogatesBecomeOneReplacementEach) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::u16string in;
        std::string out;
    } cases[] = {
        {{0xD800}, fffd},                                       // high at the end
        {{0xDC00}, fffd},                                       // low alone
        {{u'a', 0xDBFF, u'b'}, "a" + fffd + "b"},               // high before a non-surrogate
        {{0xDC00, 0xD800}, fffd + fffd},                        // a pair the wrong way round
        {{0xD800, 0xD800, 0xDC00}, fffd + "\xF0\x90\x80\x80"},  // the second high pairs
        {{0xD83D, 0xDE00, 0xDE00}, "\xF0\x9F\x98\x80" + fffd},  // a pair, then a low
        {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},                 // the last pair: U+10FFFF
        {{0xD800, 0}, fffd + std::string(1, '\0')},             // high before a NUL
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(bytesOf(c.in).size());
        EXPECT_EQ(utf16ToUtf8(c.in), c.out);
        // Whatever the damage in the input, the output must be well-formed UTF-8.
        EXPECT_TRUE(isValidUtf8(utf16ToUtf8(c.in)));
    }
    EXPECT_FALSE(isValidUtf16(std::u16string{0xD800}));
    EXPECT_FALSE(isValidUtf16(std::u16string{0xDC00, 0xD800}));
    EXPECT_FALSE(isValidUtf16(std::u16string{u'a', 0xDFFF}));
    EXPECT_TRUE(isValidUtf16(u"\uFFFD"));  // the replacement itself is no error
}

// The replacement is per byte, not per broken sequence: E6 97 at the end gives two U+FFFD, where a
// decoder that replaces a whole cut sequence at once would give one. Decoding resumes at the very
// next byte, so in C3 C3 A9 only the first byte is lost and U+00E9 survives.
TEST(Utf, EachByteThatStartsNoWellFormedSequenceBecomesOneReplacement) {
    struct Case {
        const char *name;
        std::string in;
        std::u16string out;
    } cases[] = {
        {"continuation alone", "\x80", kFffd},
        {"invalid lead bytes", "\xC0\xC1\xF5\xFF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong 3-byte NUL", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"overlong 4-byte", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"cut at the end", "a\xE6\x97", u"a\uFFFD\uFFFD"},
        {"cut 4-byte at the end", "\xF0\x9F\x98", u"\uFFFD\uFFFD\uFFFD"},
        {"cut before ASCII",
         "\xE6\x97"
         "b",
         u"\uFFFD\uFFFDb"},
        {"cut before a good one", "\xC3\xC3\xA9", u"\uFFFD\u00E9"},
        {"cut before NUL", std::string("\xC3\0", 2), std::u16string(u"\uFFFD\0", 2)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8ToUtf16(c.in), c.out);
        EXPECT_FALSE(isValidUtf8(c.in));
        bool iconvAccepts = true;
        iconvConvert("UTF-16LE", "UTF-8", c.in, iconvAccepts);
        EXPECT_FALSE(iconvAccepts);  // the reference agrees the text is broken
    }
}

// Each Latin-1 byte is the code point of the same value, so no input can be refused; bytes from
// 0x80 up take two bytes in UTF-8.
TEST(Utf, Latin1BytesMatchIconv) {
    std::string all;
    for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
    bool ok = false;
    EXPECT_EQ(latin1ToUtf8(all), iconvConvert("UTF-8", "ISO-8859-1", all, ok));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(isValidUtf8(latin1ToUtf8(all)));
}

TEST(Utf, LongTextConvertsWhole) {
    std::string big;
    // Each round adds 3 + 4 + 1 = 8 bytes, which become 1 + 2 + 1 = 4 units. The literal is split
    // because the a would otherwise be read as one more hex digit of the escape before it.
    for (int i = 0; i < 100000; ++i)
        big +=
            "\xE6\x97\xA5\xF0\x9F\x98\x80"
            "a";
    const std::u16string wide = utf8ToUtf16(big);
    EXPECT_EQ(wide.size(), 100000u * 4);
    EXPECT_EQ(utf16ToUtf8(wide), big);
}

// The length counts units, not characters: U+1F600 is a surrogate pair, so it adds two to the two
// letters.
TEST(Utf, Utf16LengthStopsAtTheTerminator) {
    EXPECT_EQ(textkit::utf16Length(u""), 0u);
    EXPECT_EQ(textkit::utf16Length(u"ab\U0001F600"), 4u);
    // The same count over plain uint16_t units; a lone surrogate counts like any other unit, and
    // only the zero ends the text.
    const uint16_t units[] = {0x41, 0xD800, 0};
    EXPECT_EQ(textkit::utf16Length(units), 2u);
}

}  // namespace

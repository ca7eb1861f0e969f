/*
 * Converts text between UTF-16 and UTF-8, turns Latin-1 into UTF-8, and checks whether text is
 * well formed. Two decoders hold all the rules: decodeUtf16() for surrogate pairs and
 * sequenceLength() for UTF-8. The converters decode one code point, append it in the other
 * encoding and advance by the units it took; the validators ask the same decoders, so text that
 * passes is converted without replacement. A decoding step consumes at least one unit even on
 * damaged input, which is what ends the loops. No state is kept between calls.
 */
#include "textkit/utf.h"

namespace textkit {

namespace {

bool isHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool isSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// The code point that starts at text[i] and the units it takes; false for a
// lone surrogate, which then counts as U+FFFD of one unit.
template <typename Unit>
bool decodeUtf16(std::basic_string_view<Unit> text, std::size_t i, char32_t &code, std::size_t &units) {
    const char32_t unit = static_cast<char16_t>(text[i]);
    units = 1;
    code = unit;
    if (!isSurrogate(unit)) return true;
    if (isHighSurrogate(unit) && i + 1 < text.size()) {
        const char32_t next = static_cast<char16_t>(text[i + 1]);
        if (isLowSurrogate(next)) {
            units = 2;
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // U+1F600.
            code = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
            return true;
        }
    }
    // units stays 1, so the unit after a lone high surrogate is decoded on its own: D800 0041
    // becomes U+FFFD and then "A".
    code = kReplacementCharacter;
    return false;
}

// Does not check its input: the caller must pass a code point up to U+10FFFF that is no surrogate.
// U+20AC takes the third branch and becomes E2 82 AC.
void appendUtf8(std::string &out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

template <typename Unit>
std::string toUtf8(std::basic_string_view<Unit> text) {
    std::string out;
    out.reserve(text.size());
    char32_t code;
    for (std::size_t i = 0, units = 0; i < text.size(); i += units) {
        // The result can be ignored, since code already holds U+FFFD on failure.
        decodeUtf16(text, i, code, units);
        appendUtf8(out, code);
    }
    return out;
}

// The length of the well-formed UTF-8 sequence that starts at text[i], or 0
// when none starts there (Unicode's table 3-7).
std::size_t sequenceLength(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        // Covers continuation bytes 80..BF, the leads C0 and C1 that could only begin overlong
        // forms, and F5..FF.
        return 0;
    }
    // Has to come before the reads below, which would otherwise run past the end of a cut
    // sequence.
    if (length > text.size() - i) return 0;
    // The narrowed range refuses E0 80 80 (overlong), ED A0 80 (U+D800) and F4 90 80 80
    // (U+110000).
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    return length;
}

// The code point that starts at text[i] and the bytes it takes; a byte that
// starts no well-formed sequence counts as U+FFFD of one byte.
char32_t decodeUtf8(std::string_view text, std::size_t i, std::size_t &bytes) {
    bytes = sequenceLength(text, i);
    if (bytes == 0) {
        bytes = 1;
        return kReplacementCharacter;
    }
    // Indexed by sequence length; entry 0 is never used because that case has returned above.
    static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t code = static_cast<unsigned char>(text[i]) & kLeadMask[bytes];
    for (std::size_t k = 1; k < bytes; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return code;
}

}  // namespace

std::string utf16ToUtf8(std::u16string_view text) { return toUtf8(text); }

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Enough for any input, as no sequence yields more units than it has bytes: four bytes give
    // two units, one gives one.
    out.reserve(text.size());
    for (std::size_t i = 0, bytes = 0; i < text.size(); i += bytes) {
        char32_t code = decodeUtf8(text, i, bytes);
        if (code >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper ten bits 0x3D give D83D and lower ten 0x200 give
            // DE00.
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
    return out;
}

bool isValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequenceLength(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// Goes by the decoder's result and not by the code point, so a genuine U+FFFD in the text counts
// as valid.
bool isValidUtf16(std::u16string_view text) {
    char32_t code;
    for (std::size_t i = 0, units = 0; i < text.size(); i += units)
        if (!decodeUtf16(text, i, code, units)) return false;
    return true;
}

std::string latin1ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    // The cast prevents sign extension where char is signed: E9 must arrive as U+00E9, which
    // becomes C3 A9.
    for (char c : text) appendUtf8(out, static_cast<unsigned char>(c));
    return out;
}

#if WCHAR_MAX == 0xFFFF
std::string utf16ToUtf8(std::wstring_view text) { return toUtf8(text); }
#endif

}  // namespace textkit

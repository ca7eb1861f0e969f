/* Text in the two encodings the tree meets: UTF-8 (file names on POSIX, tags,
 * journals, command lines) and UTF-16 (the media runtime's WCHAR strings).
 *
 * One rule for damaged input, in both directions:
 *   - a UTF-16 unit in D800..DFFF that is not part of a high-low pair becomes
 *     U+FFFD;
 *   - each UTF-8 byte that does not start a well-formed sequence becomes
 *     U+FFFD, and decoding resumes at the next byte. Well-formed means what
 *     Unicode's table 3-7 allows: no overlong forms, no surrogates, nothing
 *     above U+10FFFF, no cut sequences.
 * Callers that must not replace anything (a file name, a strict Win32 call)
 * ask isValidUtf8() or isValidUtf16() first and refuse the text.
 *
 * Embedded NULs are ordinary characters: the views carry their length.
 */
#ifndef TEXTKIT_UTF_H
#define TEXTKIT_UTF_H

#include <cstddef>
#include <cwchar>
#include <string>
#include <string_view>

namespace textkit {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

/* The UTF-8 form of `text`; lone surrogates become U+FFFD. */
std::string utf16ToUtf8(std::u16string_view text);

/* The UTF-16 form of `text`; each byte that starts no well-formed sequence
 * becomes U+FFFD. */
std::u16string utf8ToUtf16(std::string_view text);

/* True when `text` is well-formed UTF-8 (see above). */
bool isValidUtf8(std::string_view text);

/* True when every surrogate in `text` is part of a high-low pair. */
bool isValidUtf16(std::u16string_view text);

/* Each byte as the Latin-1 (ISO 8859-1) character of that value. */
std::string latin1ToUtf8(std::string_view text);

/* The length of a NUL-terminated string of 16-bit units, without the NUL. */
template <typename Unit>
std::size_t utf16Length(const Unit *text) {
    static_assert(sizeof(Unit) == 2, "a UTF-16 code unit has 16 bits");
    std::size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

#if WCHAR_MAX == 0xFFFF
/* Windows' wchar_t (and so its WCHAR) is a UTF-16 unit of its own type. */
std::string utf16ToUtf8(std::wstring_view text);
#endif

}  // namespace textkit

#endif

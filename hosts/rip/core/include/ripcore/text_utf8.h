// Text as the metadata keeps it: valid UTF-8 on one line. Sources that are
// not sure of their character set (cue sheets, command lines, old CD-Text)
// go through here first.
#ifndef RIPCORE_TEXT_UTF8_H
#define RIPCORE_TEXT_UTF8_H

#include "textkit/utf.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace ripcore {

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF), and each byte as the Latin-1 character of that value.
using textkit::isValidUtf8;
using textkit::latin1ToUtf8;

// `text` itself when it is valid UTF-8, else read as Latin-1.
std::string asUtf8(std::string_view text);

// asUtf8, then control characters (line ends, tabs, U+007F) become spaces
// and spaces at both ends are dropped: what a tag, a cue sheet line or a
// file name can hold.
std::string cleanTagText(std::string_view text);

// The longest start of valid UTF-8 `text` that is at most `maxBytes` long
// and does not end inside a character.
std::string truncateUtf8(const std::string &text, std::size_t maxBytes);

}  // namespace ripcore

#endif

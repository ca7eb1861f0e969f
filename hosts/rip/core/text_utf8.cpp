/*
 * Makes text valid UTF-8, tidies it for tags and shortens it without splitting a character.
 */
#include "ripcore/text_utf8.h"

namespace ripcore {

std::string asUtf8(std::string_view text) { return isValidUtf8(text) ? std::string(text) : latin1ToUtf8(text); }

std::string cleanTagText(std::string_view text) {
    std::string out = asUtf8(text);
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    const std::size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

std::string truncateUtf8(const std::string &text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // Backs up while the first byte cut off is a continuation byte: "é" (C3 A9) limited to one
    // byte becomes empty, not a stray C3.
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace ripcore

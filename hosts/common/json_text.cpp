#include "hostcommon/json_text.h"

#include <cstdio>

#include "textkit/utf.h"

namespace hostcommon {

std::string jsonString(const std::string &text) {
    // JSON text is UTF-8: a byte that starts no well-formed sequence becomes
    // U+FFFD, by the tree's one rule for damaged text.
    const std::string utf8 = textkit::isValidUtf8(text) ? text : textkit::utf16ToUtf8(textkit::utf8ToUtf16(text));
    std::string out = "\"";
    for (const char ch : utf8) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

}  // namespace hostcommon

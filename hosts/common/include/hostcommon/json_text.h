// Text as a JSON string (RFC 8259), for the programs' machine-readable
// reports.
#ifndef HOSTCOMMON_JSON_TEXT_H
#define HOSTCOMMON_JSON_TEXT_H

#include <string>

namespace hostcommon {

// The text quoted: '"' and '\' escaped, every control character below 0x20
// as \u00XX, valid UTF-8 passed through as it is. A byte that does not
// start a well-formed UTF-8 sequence (a text in another code page, a cut
// sequence) becomes U+FFFD, so the report always stays valid JSON.
std::string jsonString(const std::string &text);

}  // namespace hostcommon

#endif

/*
 * Turns one tag record into key and value pairs and prints them. entriesOf copies the text out of
 * the record's buffer, so freeTagRecord may run before the printing; the two print functions work
 * on the copied entries alone.
 */
#include "tag_printer.h"

#include "hostcommon/json_text.h"

#include <cstdlib>
#include <cstring>

namespace wmaplay {

// The buffer holds key, zero, value, zero, and so on. With "Title\0Song\0" and used 11, the key
// ends at 5, the value starts at 6, and at reaches 11, which ends the loop.
TagEntries entriesOf(const TagRecord &record) {
    TagEntries entries;
    if (record.buffer == nullptr) return entries;
    // A used count beyond the buffer is cut to its size, so the walk stays inside.
    const std::size_t used = record.used <= record.size ? record.used : record.size;
    std::size_t at = 0;
    auto nextText = [&](std::string &text) {
        const void *end = std::memchr(record.buffer + at, 0, used - at);
        if (end == nullptr) return false;
        std::size_t length = static_cast<const char *>(end) - (record.buffer + at);
        text.assign(record.buffer + at, length);
        at += length + 1;
        return true;
    };
    std::string key, value;
    while (at < used && nextText(key) && at <= used && nextText(value)) entries.emplace_back(key, value);
    return entries;
}

void freeTagRecord(TagRecord *record) {
    if (record == nullptr) return;
    // The buffer goes first, because its pointer is stored in the record.
    std::free(record->buffer);
    std::free(record);
}

void printTagsText(std::FILE *out, const std::string &file, const TagEntries &entries) {
    std::fprintf(out, "%s\n", file.c_str());
    for (const auto &entry : entries) std::fprintf(out, "  %s: %s\n", entry.first.c_str(), entry.second.c_str());
}

void printTagsJson(std::FILE *out, const std::string &file, const TagEntries &entries, const std::string &error) {
    std::fprintf(out, "  {\"file\": %s, ", hostcommon::jsonString(file).c_str());
    if (!error.empty()) std::fprintf(out, "\"error\": %s, ", hostcommon::jsonString(error).c_str());
    std::fprintf(out, "\"tags\": {");
    const char *separator = "";
    for (const auto &entry : entries) {
        std::fprintf(out, "%s%s: %s", separator, hostcommon::jsonString(entry.first).c_str(),
                     hostcommon::jsonString(entry.second).c_str());
        separator = ", ";
    }
    std::fprintf(out, "}}");
}

}  // namespace wmaplay

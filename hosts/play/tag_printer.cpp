#include "tag_printer.h"

#include <cstdlib>
#include <cstring>

namespace wmaplay {

TagEntries entriesOf(const TagRecord &record) {
    TagEntries entries;
    if (record.buffer == nullptr) return entries;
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
    std::free(record->buffer);
    std::free(record);
}

void printTagsText(std::FILE *out, const std::string &file, const TagEntries &entries) {
    std::fprintf(out, "%s\n", file.c_str());
    for (const auto &entry : entries) std::fprintf(out, "  %s: %s\n", entry.first.c_str(), entry.second.c_str());
}

std::string jsonString(const std::string &text) {
    std::string json = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': json += "\\\""; break;
            case '\\': json += "\\\\"; break;
            case '\n': json += "\\n"; break;
            case '\r': json += "\\r"; break;
            case '\t': json += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
                    json += escaped;
                } else {
                    json += static_cast<char>(c);
                }
        }
    }
    return json + "\"";
}

void printTagsJson(std::FILE *out, const std::string &file, const TagEntries &entries, const std::string &error) {
    std::fprintf(out, "  {\"file\": %s, ", jsonString(file).c_str());
    if (!error.empty()) std::fprintf(out, "\"error\": %s, ", jsonString(error).c_str());
    std::fprintf(out, "\"tags\": {");
    const char *separator = "";
    for (const auto &entry : entries) {
        std::fprintf(out, "%s%s: %s", separator, jsonString(entry.first).c_str(), jsonString(entry.second).c_str());
        separator = ", ";
    }
    std::fprintf(out, "}}");
}

}  // namespace wmaplay

// The file the stand-in writer makes instead of a WMA file, and that its
// metadata editor reads back. Line-based text, one record a line:
//
//   WMVCORE-DOUBLE 1
//   call <Method> [details]              every writer call, in order
//   attribute <stream> <name> <type> <length> <hex bytes>
//   sample <input> <time> <flags> <length>   followed by <length> raw bytes
//                                            and a newline
//   end                                  EndWriting was called
//
// Names are UTF-8. Tests write such files by hand to give the editor
// attributes, and parse the writer's files to check what a program did.
#ifndef WMVCORE_DOUBLE_JOURNAL_FORMAT_H
#define WMVCORE_DOUBLE_JOURNAL_FORMAT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace wmvdouble {

const char kJournalMagic[] = "WMVCORE-DOUBLE 1";

struct JournalAttribute {
    unsigned stream = 0;
    std::string name;
    unsigned type = 0;
    std::string value;  // the raw bytes
};

struct JournalSample {
    unsigned input = 0;
    std::uint64_t time = 0;
    unsigned flags = 0;
    std::string bytes;
};

struct Journal {
    std::vector<std::string> calls;  // "<Method> [details]"
    std::vector<JournalAttribute> attributes;
    std::vector<JournalSample> samples;
    bool ended = false;

    const JournalAttribute *attribute(const std::string &name) const {
        for (const JournalAttribute &a : attributes)
            if (a.name == name) return &a;
        return nullptr;
    }
    bool called(const std::string &method) const {
        for (const std::string &c : calls)
            if (c == method || c.compare(0, method.size() + 1, method + " ") == 0) return true;
        return false;
    }
};

inline std::string toHex(const void *data, std::size_t length) {
    static const char digits[] = "0123456789abcdef";
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    std::string hex;
    hex.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

inline bool fromHex(const std::string &hex, std::string *bytes) {
    if (hex.size() % 2) return false;
    bytes->clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        char pair[3] = {hex[i], hex[i + 1], 0};
        char *end = nullptr;
        long value = std::strtol(pair, &end, 16);
        if (*end) return false;
        bytes->push_back(static_cast<char>(value));
    }
    return true;
}

inline std::string attributeLine(unsigned stream, const std::string &name, unsigned type, const void *value,
                                 std::size_t length) {
    char head[64];
    std::snprintf(head, sizeof head, "attribute %u ", stream);
    char tail[64];
    std::snprintf(tail, sizeof tail, " %u %u ", type, static_cast<unsigned>(length));
    return head + name + tail + toHex(value, length) + "\n";
}

// Parses a whole journal; false when it is not one or is cut short.
inline bool parseJournal(const std::string &text, Journal *journal) {
    *journal = Journal();
    std::size_t at = 0;
    auto nextLine = [&](std::string *line) {
        if (at >= text.size()) return false;
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        *line = text.substr(at, end - at);
        at = end + 1;
        return true;
    };
    std::string line;
    if (!nextLine(&line) || line != kJournalMagic) return false;
    while (nextLine(&line)) {
        if (line.compare(0, 5, "call ") == 0) {
            journal->calls.push_back(line.substr(5));
        } else if (line.compare(0, 10, "attribute ") == 0) {
            JournalAttribute a;
            char name[512] = {};
            char hex[65536 * 2 + 1];
            unsigned length = 0;
            hex[0] = 0;
            int fields =
                std::sscanf(line.c_str(), "attribute %u %511s %u %u %131072s", &a.stream, name, &a.type, &length, hex);
            if (fields < 4) return false;
            a.name = name;
            if (fields == 5 && !fromHex(hex, &a.value)) return false;
            if (a.value.size() != length) return false;
            journal->attributes.push_back(a);
        } else if (line.compare(0, 7, "sample ") == 0) {
            JournalSample s;
            unsigned long long time = 0;
            unsigned length = 0;
            if (std::sscanf(line.c_str(), "sample %u %llu %u %u", &s.input, &time, &s.flags, &length) != 4)
                return false;
            if (text.size() - at < length + 1) return false;
            s.time = time;
            s.bytes = text.substr(at, length);
            at += length + 1;
            journal->samples.push_back(s);
        } else if (line == "end") {
            journal->ended = true;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace wmvdouble

#endif

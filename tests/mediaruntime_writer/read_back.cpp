/*
 * Scans a file's first 64 KiB for a 16-byte id and reads three integers at fixed offsets from it.
 */
#include "read_back.h"

#include <cstring>
#include <fstream>
#include <vector>

HeaderFields readFileProperties(const std::string &path) {
    static const unsigned char kId[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                          0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> head(64 * 1024);
    in.read(reinterpret_cast<char *>(head.data()), static_cast<std::streamsize>(head.size()));
    // If the file can't be opened this leaves head empty, so found stays false.
    head.resize(static_cast<size_t>(in.gcount()));
    HeaderFields fields;
    auto le64 = [&](size_t at) {
        uint64_t value = 0;
        // Least significant byte comes first: 34 12 and six zeros give 0x1234.
        for (int i = 7; i >= 0; --i) value = value << 8 | head[at + static_cast<size_t>(i)];
        return value;
    };
    // Reads end at at + 88, within the 104 bytes checked.
    for (size_t at = 0; at + 104 <= head.size(); ++at) {
        if (std::memcmp(&head[at], kId, 16) != 0) continue;
        fields.found = true;
        fields.fileSize = le64(at + 40);
        fields.playDuration = le64(at + 64);
        fields.prerollMs = le64(at + 80);
        break;
    }
    return fields;
}

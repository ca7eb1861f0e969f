/*
 * Reads at most a bounded number of bytes into a string, reporting failure as false plus a
 * message.
 */
#include "ripcore/small_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace ripcore {

bool readSmallFile(const std::string &path, std::size_t maxBytes, std::string &text, std::string &error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // One byte beyond the limit, so a caller can tell an oversized file by text.size() > maxBytes.
    text.assign(maxBytes + 1, '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad()) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace ripcore

/*
 * Whole-file reads, an existence check and a temporary folder whose empty path means it was never
 * made.
 */
#include "testsupport/files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace testsupport {

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

bool fileExists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

TempDir::TempDir(const std::string &prefix) {
    std::string pattern = "/tmp/" + prefix + ".XXXXXX";
    // mkdtemp overwrites the six X's in place, so it needs a writable buffer; on failure path_
    // stays empty.
    if (::mkdtemp(&pattern[0]) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ignored;  // a folder a test already removed is fine
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace testsupport

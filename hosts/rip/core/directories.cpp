/*
 * Creates a directory and its missing parents, shortest path first: "a/b" makes "a", then "a/b".
 */
#include "ripcore/directories.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace ripcore {

bool makeDirectories(const std::string &path, std::string &error) {
    // Starting at 1 keeps a leading slash from giving an empty first part.
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            error = "cannot make directory " + part + ": " + std::strerror(errno);
            return false;
        }
    }
    // EEXIST is also reported for a plain file, so the final path is checked here.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = path + " is not a directory";
        return false;
    }
    return true;
}

}  // namespace ripcore

#ifndef RIPCORE_DIRECTORIES_H
#define RIPCORE_DIRECTORIES_H

#include <string>

namespace ripcore {

// Makes `path` and any missing parents, like "mkdir -p". False with a
// message in `error` when that fails or `path` is not a directory.
bool makeDirectories(const std::string &path, std::string &error);

}  // namespace ripcore

#endif

// Files for tests: a private temporary folder, whole-file reads.
#ifndef TESTSUPPORT_FILES_H
#define TESTSUPPORT_FILES_H

#include <string>

namespace testsupport {

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::string &path);

bool fileExists(const std::string &path);

// A new empty folder under /tmp, removed with all it holds at destruction.
class TempDir {
public:
    explicit TempDir(const std::string &prefix = "test");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    bool made() const { return !path_.empty(); }
    const std::string &path() const { return path_; }
    std::string path(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace testsupport

#endif

// The shared test files, read in place from the folder beside the checkout
// (../shared/fixtures). A test that reads them first asserts that they are
// there, so that a checkout without them fails with the folder named
// instead of reading on into empty files. Header-only: it needs gtest.
#ifndef TESTSUPPORT_FIXTURES_H
#define TESTSUPPORT_FIXTURES_H

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <string>

namespace testsupport {

// Success when `folder` exists and holds at least one file named *.wma.
inline testing::AssertionResult wmaFixturesIn(const std::string &folder) {
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return testing::AssertionFailure() << "the fixture folder " << folder << " is missing (" << std::strerror(errno)
                                           << "): the shared WMA test files are expected there";
    }
    bool found = false;
    while (dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".wma") == 0) found = true;
    }
    closedir(dir);
    if (!found) return testing::AssertionFailure() << "the fixture folder " << folder << " holds no .wma file";
    return testing::AssertionSuccess();
}

}  // namespace testsupport

#endif

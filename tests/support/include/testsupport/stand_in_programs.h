// Stand-ins for our programs, for tests of what their hosts do when they
// misbehave.
#ifndef TESTSUPPORT_STAND_IN_PROGRAMS_H
#define TESTSUPPORT_STAND_IN_PROGRAMS_H

#include <string>

namespace testsupport {

// Writes, at path, an encoder program that reads the base name, creates
// the output file as a writer would, answers ready, and is killed before
// it could finish or clean up. Returns path.
std::string writeDyingEncoder(const std::string &path);

}  // namespace testsupport

#endif

// Text rules of the page launcher: where its argument starts, how it is
// unquoted, and how window captions and class names are matched.
#ifndef LAUNCHER_LAUNCH_TEXT_H
#define LAUNCHER_LAUNCH_TEXT_H

#include <string>

namespace launcher {

// The text after the program name of a whole command line, with the blanks
// (spaces and tabs) between them skipped. The program name is read the way
// Windows reads it: when it starts with a double quote it runs to the next
// double quote, otherwise to the first blank.
const char *argumentsAfterProgramName(const char *commandLine);

// Drops a leading double quote and then, only when there was one, a
// trailing double quote of what remains; nothing else changes.
std::string unquotedPath(const char *text);

// True when `text` begins with `prefix`: exactly strlen(prefix) characters
// are compared, A to Z without regard to case, every other character as it
// is. A shorter text does not match.
bool hasPrefixIgnoringAsciiCase(const char *text, const char *prefix);

}  // namespace launcher

#endif

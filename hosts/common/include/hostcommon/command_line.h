// What every host program does alike on its command line: options parsed
// with getopt_long and its errors told in the program's own words, help on
// standard output with exit status 0, usage errors as one line on standard
// error with exit status 2, --version, and the files found next to the
// program.
//
// Messages start with the program's own name, never with the path it was
// started by, so a program run through a link or from another folder says
// the same.
#ifndef HOSTCOMMON_COMMAND_LINE_H
#define HOSTCOMMON_COMMAND_LINE_H

#include <getopt.h>

#include <string>

namespace hostcommon {

constexpr int kExitUsage = 2;

// getopt_long's value for --version in every program's table; above the
// range of option letters, below the programs' own long-only values.
constexpr int kVersionOption = 200;
extern const option kVersionLongOption;

// The project's version, the same for every program.
const char *projectVersion();

// "<program> <version>" on standard output.
void printVersion(const char *program);

// "<program>: <message>" and "Try '<program> --help'." on standard error;
// returns kExitUsage.
int usageError(const char *program, const std::string &message);

// What went wrong when getopt_long returned '?' or ':' (the short options
// starting with ':' and opterr 0, so getopt itself prints nothing), in
// words: "unknown option --loud", "option -o needs a value". With the long
// option table, an abbreviation of several options is called ambiguous.
std::string optionError(int result, char **argv, const option *longOptions = nullptr);

// The folder that holds this program's file (links resolved); "." when it
// cannot be told.
std::string programDirectory();

// programDirectory() + "/" + name: the default place of a file installed
// with the programs (PELDRIN, glamber.so, mustral.so).
std::string besideThisProgram(const std::string &name);

}  // namespace hostcommon

#endif

// The encoding options every host that drives PELDRIN offers, parsed alike:
// --bitrate/-b, --rate/-r, --channels/-c.
#ifndef HOSTCOMMON_ENCODING_OPTIONS_H
#define HOSTCOMMON_ENCODING_OPTIONS_H

#include <getopt.h>

#include <cstdint>
#include <string>

#include "hostcommon/peldrin_process.h"

namespace hostcommon {

// For getopt_long: the short letters, and the long entries (three, ending
// with no terminator, to be copied into a host's own table).
extern const char kEncodingShortOptions[];
constexpr int kEncodingOptionCount = 3;
extern const option kEncodingLongOptions[kEncodingOptionCount];

// The lines of --help that describe them.
extern const char kEncodingHelp[];

// A decimal number without sign, at most max.
bool parseUnsigned(const char *text, unsigned long long max, unsigned long long &value);

enum class OptionResult { NotOurs, Applied, BadValue };

// Applies getopt's letter c with its argument to the settings.
OptionResult applyEncodingOption(int c, const char *text, EncodeSettings &settings);

}  // namespace hostcommon

#endif

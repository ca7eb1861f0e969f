/*
 * Gives hosts the getopt_long entries and help text for the encoding options, then turns each
 * letter and its argument into a 32-bit field of EncodeSettings.
 */
#include "hostcommon/encoding_options.h"

#include <cerrno>
#include <cstdlib>

namespace hostcommon {

const char kEncodingShortOptions[] = "b:r:c:";

const option kEncodingLongOptions[kEncodingOptionCount] = {
    {"bitrate", required_argument, nullptr, 'b'},
    {"rate", required_argument, nullptr, 'r'},
    {"channels", required_argument, nullptr, 'c'},
};

const char kEncodingHelp[] =
    "Encoding (a codec format within 249 bit/s of the bitrate must exist):\n"
    "  -b, --bitrate BITS    bits per second (default 128000)\n"
    "  -r, --rate HZ         sample rate of the encoded audio (default 44100)\n"
    "  -c, --channels N      channel count of the encoded audio (default 2)\n";

bool parseUnsigned(const char *text, unsigned long long max, unsigned long long &value) {
    // strtoull would skip leading blanks and wrap "-1" to a huge value, so the first character
    // must be a digit.
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char *end = nullptr;
    // strtoull sets errno on overflow but never clears it; a stale error would reject good input.
    errno = 0;
    value = std::strtoull(text, &end, 10);
    // "44100x" fails because end stops at the x; value is overwritten even then.
    return errno == 0 && *end == '\0' && value <= max;
}

OptionResult applyEncodingOption(int c, const char *text, EncodeSettings &settings) {
    std::uint32_t *field = c == 'b'   ? &settings.bitrate
                           : c == 'r' ? &settings.sampleRate
                           : c == 'c' ? &settings.channels
                                      : nullptr;
    if (field == nullptr) return OptionResult::NotOurs;
    unsigned long long value = 0;
    // The limit keeps the narrowing cast lossless: 4294967296 gives BadValue and leaves the
    // setting unchanged, while 0 is accepted.
    if (!parseUnsigned(text, 0xFFFFFFFFull, value)) return OptionResult::BadValue;
    *field = static_cast<std::uint32_t>(value);
    return OptionResult::Applied;
}

}  // namespace hostcommon

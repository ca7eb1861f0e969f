// A rip's log: lines of text, sealed by a last line that holds the SHA-256
// of everything above it, so that a log changed afterwards can be told
// from the one the rip wrote.
#ifndef RIPCORE_RIP_LOG_H
#define RIPCORE_RIP_LOG_H

#include <string>

namespace ripcore {

// The start of the sealing line; 64 lower-case hexadecimal digits and a
// line end follow.
constexpr const char kLogSealPrefix[] = "Log checksum (SHA-256 of the lines above): ";

class RipLog {
public:
    // Adds one line. A line end inside `line` starts a new line; "\r" is
    // dropped, so the log has "\n" line ends only.
    void add(const std::string &line);
    // The lines and the sealing line.
    std::string sealed() const;

private:
    std::string text_;
};

enum class LogSeal {
    Intact,   // the sealing line matches the text above it
    Changed,  // it does not: the text or the line was changed
    Missing,  // the text does not end with a sealing line
};

LogSeal checkLogSeal(const std::string &logText);

// Writes the sealed log to `path` (replacing a file there). False with a
// message in `error` when it cannot be written completely.
bool writeLogFile(const std::string &path, const RipLog &log, std::string &error);

}  // namespace ripcore

#endif

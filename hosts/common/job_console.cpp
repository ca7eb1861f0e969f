/*
 * Keeps printed lines and one progress bar from garbling each other by taking the same lock for
 * both. Once the bar has been finished, later updates are dropped and printed lines no longer
 * erase it.
 */
#include "hostcommon/job_console.h"

#include <cmath>

namespace hostcommon {

void JobConsole::say(FILE *stream, const std::string &line) {
    std::lock_guard<std::mutex> guard(lock_);
    if (bar_.visible() && !finished_) std::fputs("\r\x1b[K", stderr);
    std::fputs(line.c_str(), stream);
    std::fflush(stream);
}

void JobConsole::update(std::uint64_t done, const std::string &note) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!finished_) bar_.update(done, note);
}

void JobConsole::finish(const std::string &note) {
    std::lock_guard<std::mutex> guard(lock_);
    bar_.finish(note);
    finished_ = true;
}

std::string jobProgressNote(const JobCounts &c) {
    std::string note = "read " + std::to_string(c.read) + "/" + std::to_string(c.tracks) + ", encoded " +
                       std::to_string(c.encoded) + ", checked " + std::to_string(c.checked);
    // Both values must be positive, as the speed is their quotient and then a divisor. With 200 of
    // 600 seconds done in 10, the speed is 20.0x and the remaining 400 take 0:20.
    if (c.elapsedSeconds <= 0 || c.audioSecondsDone <= 0) return note;
    const double speed = c.audioSecondsDone / c.elapsedSeconds;
    char text[64];
    std::snprintf(text, sizeof text, ", %.1fx real time", speed);
    note += text;
    const double left = std::max(0.0, c.audioSeconds - c.audioSecondsDone) / speed;
    const long seconds = std::lround(left);
    std::snprintf(text, sizeof text, ", %ld:%02ld left", seconds / 60, seconds % 60);
    return note + text;
}

}  // namespace hostcommon

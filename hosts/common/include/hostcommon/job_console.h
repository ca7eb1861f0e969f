// One terminal line of progress for a job of many parts, shared with the
// lines the parts print as they complete: a printed line clears the
// progress line, the next update draws it again. Safe from any thread.
// Also the text of a whole-job progress line (tracks read, encoded and
// checked, speed as a multiple of real time, time left).
#ifndef HOSTCOMMON_JOB_CONSOLE_H
#define HOSTCOMMON_JOB_CONSOLE_H

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "hostcommon/progress_bar.h"

namespace hostcommon {

class JobConsole {
public:
    JobConsole(std::string label, std::uint64_t total) : bar_(std::move(label), total) {}

    // Prints the line (with its newline) on stream and flushes it at once,
    // so that a caller reading the output follows along.
    void say(FILE *stream, const std::string &line);
    void update(std::uint64_t done, const std::string &note);
    void finish(const std::string &note);

private:
    std::mutex lock_;
    ProgressBar bar_;
    bool finished_ = false;
};

struct JobCounts {
    int tracks = 0;
    int read = 0, encoded = 0, checked = 0;
    double audioSeconds = 0;      // of the whole job
    double audioSecondsDone = 0;  // read so far
    double elapsedSeconds = 0;
};

// "read 5/15, encoded 3, checked 2, 12.3x real time, 0:41 left"; the speed
// and time left once there is something to go by.
std::string jobProgressNote(const JobCounts &counts);

}  // namespace hostcommon

#endif

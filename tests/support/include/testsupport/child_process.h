// Running another program of ours as a user or host would: its arguments,
// its output captured in files, its exit status.
#ifndef TESTSUPPORT_CHILD_PROCESS_H
#define TESTSUPPORT_CHILD_PROCESS_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// Starts args[0] with args; standard output and error go to the named
// files (created or truncated), or stay ours when a name is empty.
// Returns the process id, or -1 when it could not start.
pid_t startProgram(std::vector<std::string> args, const std::string &stdoutPath, const std::string &stderrPath);

struct ExitStatus {
    bool exited = false;  // false: killed by a signal, or never started
    int code = 0;         // exit code, 0..255
    int signal = 0;       // the signal that ended it
};

// Waits for a process from startProgram; a pid of -1 reports "not exited".
ExitStatus waitForExit(pid_t pid);

}  // namespace testsupport

#endif

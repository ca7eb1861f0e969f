/*
 * Starts a program, with its output sent to files if paths are given, and later collects how it
 * ended; the pid from the first step is handed to the second, which also reaps the child.
 */
#include "testsupport/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace testsupport {

pid_t startProgram(std::vector<std::string> args, const std::string &stdoutPath, const std::string &stderrPath) {
    if (args.empty()) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int flags = O_CREAT | O_WRONLY | O_TRUNC;
    if (!stdoutPath.empty()) posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), flags, 0644);
    if (!stderrPath.empty()) posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), flags, 0644);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The program is taken as a path: posix_spawn does not search PATH.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

ExitStatus waitForExit(pid_t pid) {
    ExitStatus result;
    int status = 0;
    // A pid of -1 from a failed start must not reach waitpid, which would take it as "any child".
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return result;
    result.exited = WIFEXITED(status);
    if (result.exited) result.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace testsupport

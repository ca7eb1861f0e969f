/*
 * Starts a child process through posix_spawn, turning a ChildSetup into descriptor actions and a
 * signal mask first. The posix_spawn calls return an error number instead of setting errno, so the
 * first nonzero result is passed up and becomes the caller's message, with -1 as the pid. Nothing
 * here waits for the child.
 */
#include "hostcommon/child_process.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>

extern char **environ;

namespace hostcommon {

namespace {

// posix_spawn's setup, released on every path.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;

    // File actions run in the child in the order added. With standardOutput 5 and standardError 1,
    // descriptor 1 becomes 5 first, so descriptor 2 ends up on 5 as well. Discarding takes
    // precedence over standardError.
    int describe(const ChildSetup &setup) {
        // A descriptor duplicated onto itself loses close-on-exec in the child only.
        for (int fd : setup.inherited)
            if (int failed = posix_spawn_file_actions_adddup2(&actions_, fd, fd)) return failed;
        if (setup.standardOutput >= 0)
            if (int failed = posix_spawn_file_actions_adddup2(&actions_, setup.standardOutput, 1)) return failed;
        if (setup.discardStandardError) {
            if (int failed = posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0)) return failed;
        } else if (setup.standardError >= 0) {
            if (int failed = posix_spawn_file_actions_adddup2(&actions_, setup.standardError, 2)) return failed;
        }
        sigset_t mask;
        // The mask replaces the one the child would inherit from the calling thread: empty, or
        // blocking only SIGINT, and it stays in force across exec.
        sigemptyset(&mask);
        if (setup.shieldFromInterrupts) sigaddset(&mask, SIGINT);
        posix_spawnattr_setsigmask(&attributes_, &mask);
        return posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK);
    }

    // The argv entries point into the strings of arguments, which must stay unchanged during the
    // call. argv[0] is used as a path, without a PATH search, and the list must not be empty;
    // startChild checks that.
    int spawn(pid_t &pid, const std::vector<std::string> &arguments) {
        std::vector<char *> argv;
        for (const std::string &a : arguments) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        return posix_spawn(&pid, argv[0], &actions_, &attributes_, argv.data(), environ);
    }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

}  // namespace

pid_t startChild(const std::vector<std::string> &arguments, const ChildSetup &setup, std::string &error) {
    if (arguments.empty()) {
        error = "no program to start";
        return -1;
    }
    SpawnSetup spawnSetup;
    pid_t pid = -1;
    int failed = spawnSetup.describe(setup);
    if (!failed) failed = spawnSetup.spawn(pid, arguments);
    if (failed) {
        error = "cannot start " + arguments.front() + ": " + std::strerror(failed);
        return -1;
    }
    // Before the host sends the child any work, so before it starts threads
    // of its own: they inherit this.
    if (setup.processors) sched_setaffinity(pid, sizeof *setup.processors, setup.processors);
    return pid;
}

}  // namespace hostcommon

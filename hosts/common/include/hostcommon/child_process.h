// Starting a helper program (the encoder, the player for a playback check)
// from a host that may be large and run many threads.
//
// The child is made with posix_spawn, which shares the parent's memory until
// the exec instead of copying its page tables: with a few hundred MiB of
// buffers and readers at work, a fork and the copy-on-write faults after it
// cost more than the encoding of a short track.
#ifndef HOSTCOMMON_CHILD_PROCESS_H
#define HOSTCOMMON_CHILD_PROCESS_H

#include <sched.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace hostcommon {

struct ChildSetup {
    int standardOutput = -1;  // becomes the child's fd 1; -1: the host's own
    int standardError = -1;   // becomes the child's fd 2; -1: the host's own
    bool discardStandardError = false;
    // Descriptors the child keeps under the same numbers, although they are
    // close-on-exec here (so that no other child inherits them).
    std::vector<int> inherited;
    // SIGINT stays blocked in the child: a Ctrl-C is the host's to answer,
    // by ending its children in order.
    bool shieldFromInterrupts = true;
    const cpu_set_t *processors = nullptr;  // where the child may run; null: anywhere
};

// Runs `arguments` (the program's path first). The child's pid, or -1 with
// `error` saying why (the program missing or not runnable is found here,
// before this returns).
pid_t startChild(const std::vector<std::string> &arguments, const ChildSetup &setup, std::string &error);

}  // namespace hostcommon

#endif

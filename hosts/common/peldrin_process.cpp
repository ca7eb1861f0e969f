/*
 * Runs an encoder program as a child, sends it binary requests through one pipe, reads one-byte
 * replies from another and collects its exit code and peak memory. start creates both pipes, so it
 * comes before any sending or reading. The destructor closes our ends before it waits, so that a
 * program still reading its request meets the end of it instead of blocking both sides.
 */
#include "hostcommon/peldrin_process.h"

#include "hostcommon/child_process.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <vector>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hostcommon {

namespace {

// The lowest byte goes first whatever the machine's own order: 0x0102 becomes 02 01 00 00.
void appendUint32(std::string &out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
}

// The -1 makes a second close harmless and tells send and readReply that the pipe is gone.
void closeFd(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// count processors of ours, starting at a place that moves on with every
// program started, so that parallel programs spread over all of them.
bool processorSubset(unsigned count, cpu_set_t &subset) {
    static std::atomic<unsigned> nextStart{0};
    cpu_set_t usable;
    if (count == 0 || sched_getaffinity(0, sizeof usable, &usable) != 0) return false;
    std::vector<int> ids;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &usable)) ids.push_back(cpu);
    // A share as large as the whole set limits nothing, so the caller then sets no processors.
    if (ids.empty() || count >= ids.size()) return false;
    // With 8 usable processors and a count of 3, successive programs get positions 0-2, 3-5 and
    // then 6, 7 and 0.
    const unsigned start = nextStart.fetch_add(count);
    CPU_ZERO(&subset);
    for (unsigned i = 0; i < count; ++i) CPU_SET(ids[(start + i) % ids.size()], &subset);
    return true;
}

}  // namespace

std::string requestHeader(const EncodeSettings &settings) {
    // The name field is always 261 bytes, and cutting at 260 leaves room for at least one closing
    // NUL.
    std::string header = settings.baseName.substr(0, 260);
    header.resize(261, '\0');
    appendUint32(header, settings.bitrate);
    appendUint32(header, settings.sampleRate);
    appendUint32(header, settings.channels);
    appendUint32(header, settings.track);
    std::string tags;
    for (const auto &t : settings.tags) {
        tags += t.substr(0, t.find('\0'));  // a NUL would shift every later text
        tags += '\0';
    }
    // The size includes each text's NUL: the tags "ab" and "" make 4 bytes. An empty tag still
    // takes its place, so the later ones keep their positions.
    appendUint32(header, static_cast<std::uint32_t>(tags.size()));
    return header + tags;
}

PeldrinProcess::~PeldrinProcess() {
    closeFd(requestFd_);
    closeFd(replyFd_);
    if (pid_ > 0) wait();
}

bool PeldrinProcess::start(const std::string &programPath, std::string &error, int errorFd) {
    // The pipes' far ends go to the program; ours must not leak into it.
    int request[2], reply[2];
    if (::pipe2(request, O_CLOEXEC) != 0) {
        error = std::string("cannot create a pipe: ") + std::strerror(errno);
        return false;
    }
    if (::pipe2(reply, O_CLOEXEC) != 0) {
        error = std::string("cannot create a pipe: ") + std::strerror(errno);
        ::close(request[0]);
        ::close(request[1]);
        return false;
    }
    char handles[32];
    // The program learns its descriptor numbers from this argument, in hexadecimal: 10 and 13
    // become "a d".
    std::snprintf(handles, sizeof handles, "%x %x", static_cast<unsigned>(request[0]), static_cast<unsigned>(reply[1]));
    ChildSetup setup;
    setup.inherited = {request[0], reply[1]};  // the program's ends
    setup.standardError = errorFd;
    cpu_set_t processors;
    if (processorSubset(processorLimit_, processors)) setup.processors = &processors;
    pid_ = startChild({programPath, handles}, setup, error);
    ::close(request[0]);
    ::close(reply[1]);
    // Our copies of the program's ends are closed by now; a copy of the reply end kept here would
    // stop readReply from seeing the end when the program exits.
    requestFd_ = request[1];
    replyFd_ = reply[0];
    if (pid_ < 0) {
        closeFd(requestFd_);
        closeFd(replyFd_);
        return false;
    }
    std::signal(SIGPIPE, SIG_IGN);  // a program that went away is a failed write
    return true;
}

bool PeldrinProcess::send(const void *bytes, std::size_t count) {
    const char *p = static_cast<const char *>(bytes);
    // A pipe may accept only part of the bytes, so the rest is offered again. A closed request
    // pipe skips the loop and fails unless there was nothing to send.
    while (count > 0 && requestFd_ >= 0) {
        ssize_t n = ::write(requestFd_, p, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        count -= static_cast<std::size_t>(n);
    }
    return count == 0;
}

bool PeldrinProcess::sendHeader(const EncodeSettings &settings) {
    const std::string header = requestHeader(settings);
    return send(header.data(), header.size());
}

bool PeldrinProcess::sendCode(std::uint32_t code) {
    std::string bytes;
    appendUint32(bytes, code);
    return send(bytes.data(), bytes.size());
}

bool PeldrinProcess::sendSample(const void *pcm, std::uint32_t count) {
    std::string command;
    // A zero code and the size in bytes, not frames, precede the audio.
    appendUint32(command, 0);
    appendUint32(command, count);
    return send(command.data(), command.size()) && send(pcm, count);
}

int PeldrinProcess::readReply() {
    unsigned char byte = 0;
    for (;;) {
        if (replyFd_ < 0) return -1;
        ssize_t n = ::read(replyFd_, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        // The byte is unsigned, so a reply of 255 stays distinct from -1, which means a closed
        // pipe, its end or a read error.
        return n == 1 ? byte : -1;
    }
}

void PeldrinProcess::closeRequest() { closeFd(requestFd_); }
void PeldrinProcess::closeReply() { closeFd(replyFd_); }

int PeldrinProcess::wait() {
    if (pid_ <= 0) return exitCode_;
    int status = 0;
    struct rusage usage {};
    pid_t done;
    do {
        done = ::wait4(pid_, &status, 0, &usage);
    } while (done < 0 && errno == EINTR);
    // Forgetting the id makes later calls return the stored code, and no call can wait for an id
    // that the system has reused.
    pid_ = -1;
    peakMemoryKiB_ = usage.ru_maxrss;
    if (done < 0) return exitCode_ = -1000;
    // An exit status holds 8 bits, so a program that returned -3 shows 253 and is turned back into
    // -3. -1000 lies outside that range and marks a death by signal or a failed wait.
    exitCode_ = WIFEXITED(status) ? static_cast<signed char>(WEXITSTATUS(status)) : -1000;
    return exitCode_;
}

unsigned usableProcessors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

unsigned processorsPerEncoder(unsigned usable, unsigned reserved, unsigned encoders) {
    if (encoders == 0) encoders = 1;
    // The test keeps the unsigned subtraction from wrapping. 16 usable with 2 reserved leave 14,
    // so 4 encoders get 3 each; when nothing is left, each still gets 1.
    const unsigned left = usable > reserved ? usable - reserved : 0;
    return left / encoders > 0 ? left / encoders : 1;
}

}  // namespace hostcommon

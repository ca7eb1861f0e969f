// Drives PELDRIN.exe as its host library does: two anonymous pipes, the
// child's ends inheritable and named on its command line ("%x %x"), the
// parent's own ends not inheritable (else the child would hold a copy of the
// request pipe's write end and never see it break).
#ifndef WIN32_DELIVERABLES_PELDRIN_PROCESS_H
#define WIN32_DELIVERABLES_PELDRIN_PROCESS_H

#include <windows.h>

#include <cstdint>
#include <string>

namespace peldrintest {

// The request header and tag block as the host sends them.
struct Request {
    std::string baseName;
    std::uint32_t bitrate = 128000;
    std::uint32_t sampleRate = 44100;
    std::uint32_t channels = 2;
    std::uint32_t track = 0;
    std::string tags[9];
};
// The header's bytes: 261-byte name field, five 32-bit little-endian values,
// then the tag block of nine NUL-terminated texts.
std::string encodeRequest(const Request &request);
std::string le32(std::uint32_t value);
std::string sampleCommand(const std::string &pcm);

const int kPipeClosed = -1;
const int kNoReply = -2;

class PeldrinProcess {
public:
    PeldrinProcess() = default;
    ~PeldrinProcess();
    PeldrinProcess(const PeldrinProcess &) = delete;
    PeldrinProcess &operator=(const PeldrinProcess &) = delete;

    // Starts the program with its pipes; `faults` goes to the stand-in
    // runtime (WMVCORE_DOUBLE_FAIL), empty for none.
    bool start(const std::string &exePath, const std::string &faults = std::string());
    // Starts it with exactly `arguments` after the program name and no pipes.
    bool startWithArguments(const std::string &exePath, const std::string &arguments);

    bool send(const std::string &bytes);
    // The next reply byte, kPipeClosed when the reply pipe broke, kNoReply
    // when nothing came within `ms`.
    int readReply(DWORD ms = 10000);
    void closeRequestPipe();
    void closeReplyPipe();
    // Waits up to `ms` for the end; the whole 32-bit exit code, or
    // STILL_ACTIVE when the program is still running.
    DWORD waitForExit(DWORD ms = 10000);
    DWORD processId() const { return process_.dwProcessId; }

private:
    bool launch(const std::string &commandLine, bool withPipes, const std::string &faults);
    void closeAll();

    PROCESS_INFORMATION process_{};
    bool started_ = false;
    HANDLE requestWrite_ = nullptr;
    HANDLE replyRead_ = nullptr;
};

}  // namespace peldrintest

#endif

/*
 * Builds the byte blocks of a request protocol and runs a child process that takes them through
 * one pipe and answers through another. The encoders are plain string builders whose results go to
 * send(), which needs an earlier start() to have made the pipes; readReply() and waitForExit()
 * then watch the child with time limits. started_ tells whether process_ holds open handles, and a
 * null pipe handle means that end is closed. The destructor ends a child that still runs, then
 * closes what is left.
 */
#include "peldrin_process.h"

#include <cstdio>
#include <vector>

namespace peldrintest {

// Lowest byte first, whatever the machine's own order: 44100 is 0xAC44 and gives the bytes 44 AC
// 00 00.
std::string le32(std::uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

std::string encodeRequest(const Request &request) {
    // The field holds at most 260 bytes of name and always ends in a NUL.
    std::string name = request.baseName.substr(0, 260);
    name.resize(261, '\0');
    std::string tags;
    // An empty tag still adds its NUL, so nine empty tags make a 9-byte block and a request of 261
    // + 20 + 9 = 290 bytes.
    for (const std::string &tag : request.tags) tags += tag + '\0';
    return name + le32(request.bitrate) + le32(request.sampleRate) + le32(request.channels) + le32(request.track) +
           le32(static_cast<std::uint32_t>(tags.size())) + tags;
}

std::string sampleCommand(const std::string &pcm) {
    return le32(0) + le32(static_cast<std::uint32_t>(pcm.size())) + pcm;
}

PeldrinProcess::~PeldrinProcess() {
    if (started_ && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
        // TerminateProcess returns before the process is gone, so the wait gives it up to five
        // seconds to end before its handles are closed.
        TerminateProcess(process_.hProcess, 0xDEAD);
        WaitForSingleObject(process_.hProcess, 5000);
    }
    closeAll();
}

void PeldrinProcess::closeAll() {
    closeRequestPipe();
    closeReplyPipe();
    if (started_) {
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
        started_ = false;
    }
}

bool PeldrinProcess::start(const std::string &exePath, const std::string &faults) {
    return launch("\"" + exePath + "\"", true, faults);
}

bool PeldrinProcess::startWithArguments(const std::string &exePath, const std::string &arguments) {
    return launch("\"" + exePath + "\"" + (arguments.empty() ? "" : " " + arguments), false, std::string());
}

bool PeldrinProcess::launch(const std::string &commandLine, bool withPipes, const std::string &faults) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE requestRead = nullptr, replyWrite = nullptr;
    std::string line = commandLine;
    if (withPipes) {
        if (!CreatePipe(&requestRead, &requestWrite_, &inheritable, 0)) return false;
        if (!CreatePipe(&replyRead_, &replyWrite, &inheritable, 0)) return false;
        SetHandleInformation(requestWrite_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(replyRead_, HANDLE_FLAG_INHERIT, 0);
        char numbers[64];
        std::snprintf(numbers, sizeof numbers, " %x %x", static_cast<unsigned>(reinterpret_cast<UINT_PTR>(requestRead)),
                      static_cast<unsigned>(reinterpret_cast<UINT_PTR>(replyWrite)));
        line += numbers;
    }
    // The child gets a copy of this process's environment, so the variable must be set before
    // CreateProcessA and removed after it, or the next child would see the same faults.
    SetEnvironmentVariableA("WMVCORE_DOUBLE_FAIL", faults.empty() ? nullptr : faults.c_str());
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // Handle inheritance must be on here: an inherited handle keeps its value in the child, which
    // is why the numbers on the command line work there.
    started_ = CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                              &process_) != FALSE;
    SetEnvironmentVariableA("WMVCORE_DOUBLE_FAIL", nullptr);
    // The child has its own copies now; ours must go, or the pipes never break.
    if (requestRead) CloseHandle(requestRead);
    if (replyWrite) CloseHandle(replyWrite);
    return started_;
}

bool PeldrinProcess::send(const std::string &bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        DWORD chunk = 0;
        DWORD want = static_cast<DWORD>(bytes.size() - sent > 65536 ? 65536 : bytes.size() - sent);
        if (!WriteFile(requestWrite_, bytes.data() + sent, want, &chunk, nullptr) || chunk == 0) return false;
        sent += chunk;
    }
    return true;
}

int PeldrinProcess::readReply(DWORD ms) {
    DWORD start = GetTickCount();
    for (;;) {
        DWORD available = 0;
        // ReadFile on an empty pipe would block past the time limit, so it is called once a byte
        // is known to be waiting.
        if (!PeekNamedPipe(replyRead_, nullptr, 0, nullptr, &available, nullptr)) return kPipeClosed;
        if (available > 0) {
            unsigned char byte = 0;
            DWORD got = 0;
            if (!ReadFile(replyRead_, &byte, 1, &got, nullptr) || got != 1) return kPipeClosed;
            return byte;
        }
        // The unsigned subtraction gives the right elapsed time even when the tick count wraps
        // round to 0 in between.
        if (GetTickCount() - start >= ms) return kNoReply;
        Sleep(5);
    }
}

void PeldrinProcess::closeRequestPipe() {
    if (requestWrite_) CloseHandle(requestWrite_);
    requestWrite_ = nullptr;
}

void PeldrinProcess::closeReplyPipe() {
    if (replyRead_) CloseHandle(replyRead_);
    replyRead_ = nullptr;
}

DWORD PeldrinProcess::waitForExit(DWORD ms) {
    if (!started_ || WaitForSingleObject(process_.hProcess, ms) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
}

}  // namespace peldrintest

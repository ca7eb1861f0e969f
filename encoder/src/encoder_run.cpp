#include "encoder/encoder_run.h"

#include "command_loop.h"
#include "encoder/pipe_transfer.h"
#include "encoder/request.h"
#include "writer_session.h"

#include <cstdio>

namespace encoder {

namespace {

const char kFatalCaption[] = "Fatal Error";
const char kConnectionFailed[] = "Connection MOSK.DLL -> PELDRIN.EXE failed";
const char kRequestTransferFailed[] = "Data transfer MOSK.DLL -> PELDRIN.EXE failed";
const char kReplyTransferFailed[] = "Data transfer PELDRIN.EXE -> MOSK.DLL failed";

int Fatal(const char *text) {
    MessageBoxA(nullptr, text, kFatalCaption, MB_OK);
    return kExitFailed;
}

int RunWithPipes(HANDLE requestPipe, HANDLE replyPipe, const Runtime &runtime) {
    EncodeRequest request;
    if (!ReadRequest(requestPipe, request)) return Fatal(kRequestTransferFailed);

    WriterSession session(runtime);
    const BYTE readyReply = session.start(request) ? 0 : 1;
    if (WriteExactly(replyPipe, &readyReply, 1) != 1) {
        session.abort();  // nobody will send finish: do not leave an empty file
        return Fatal(kReplyTransferFailed);
    }
    return RunCommandLoop(requestPipe, replyPipe, session);
}

}  // namespace

bool ParsePipeHandles(const char *commandLine, HANDLE &requestPipe, HANDLE &replyPipe) {
    if (commandLine == nullptr) return false;
    unsigned int request = 0, reply = 0;
    if (std::sscanf(commandLine, "%x %x", &request, &reply) != 2) return false;
    requestPipe = HandleFromNumber(request);
    replyPipe = HandleFromNumber(reply);
    return true;
}

std::string JoinArguments(int argc, char **argv) {
    std::string line;
    for (int i = 1; i < argc && argv != nullptr; ++i) {
        if (argv[i] == nullptr) break;
        if (!line.empty()) line += ' ';
        line += argv[i];
    }
    return line;
}

int RunEncoder(const char *commandLine, const Runtime &runtime) {
    HANDLE requestPipe = nullptr, replyPipe = nullptr;
    if (!ParsePipeHandles(commandLine, requestPipe, replyPipe)) return Fatal(kConnectionFailed);
    CoInitialize(nullptr);
    int exitCode = kExitFailed;
    try {
        exitCode = RunWithPipes(requestPipe, replyPipe, runtime);
    } catch (...) {
        exitCode = kExitFailed;  // out of memory: nothing of ours can be trusted any more
    }
    CoUninitialize();
    return exitCode;
}

}  // namespace encoder

/*
 * Takes a run from the command line to its exit code: pipe handles, COM set-up, request, a
 * one-byte ready reply, then the command loop. A writer that cannot start does not end the run;
 * the host learns it from the reply and the loop still serves its commands. Message boxes are kept
 * for a bad command line and for a broken request or reply transfer.
 */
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

int fatal(const char *text) {
    MessageBoxA(nullptr, text, kFatalCaption, MB_OK);
    return kExitFailed;
}

int runWithPipes(HANDLE requestPipe, HANDLE replyPipe, const Runtime &runtime) {
    EncodeRequest request;
    if (!readRequest(requestPipe, request)) return fatal(kRequestTransferFailed);

    WriterSession session(runtime);
    // 0 means ready, 1 means the set-up failed. After a 1 the session still takes sample data off
    // the pipe and discards it.
    const BYTE readyReply = session.start(request) ? 0 : 1;
    if (writeExactly(replyPipe, &readyReply, 1) != 1) {
        session.abort();  // nobody will send finish: do not leave an empty file
        return fatal(kReplyTransferFailed);
    }
    return runCommandLoop(requestPipe, replyPipe, session);
}

}  // namespace

bool parsePipeHandles(const char *commandLine, HANDLE &requestPipe, HANDLE &replyPipe) {
    if (commandLine == nullptr) return false;
    unsigned int request = 0, reply = 0;
    // Both numbers are hexadecimal: "1a4 1b0" gives handles 420 and 432. The output arguments stay
    // untouched on failure.
    if (std::sscanf(commandLine, "%x %x", &request, &reply) != 2) return false;
    requestPipe = handleFromNumber(request);
    replyPipe = handleFromNumber(reply);
    return true;
}

std::string joinArguments(int argc, char **argv) {
    std::string line;
    for (int i = 1; i < argc && argv != nullptr; ++i) {
        if (argv[i] == nullptr) break;
        if (!line.empty()) line += ' ';
        line += argv[i];
    }
    return line;
}

int runEncoder(const char *commandLine, const Runtime &runtime) {
    HANDLE requestPipe = nullptr, replyPipe = nullptr;
    if (!parsePipeHandles(commandLine, requestPipe, replyPipe)) return fatal(kConnectionFailed);
    CoInitialize(nullptr);
    int exitCode = kExitFailed;
    try {
        // The session lives inside this call, so it is destroyed, also when an exception passes
        // through, before CoUninitialize runs.
        exitCode = runWithPipes(requestPipe, replyPipe, runtime);
    } catch (...) {
        exitCode = kExitFailed;  // out of memory: nothing of ours can be trusted any more
    }
    CoUninitialize();
    return exitCode;
}

}  // namespace encoder

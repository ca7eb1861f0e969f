#include "command_loop.h"

#include "encoder/pipe_transfer.h"

namespace encoder {

namespace {

// The host is gone before it said finish: the file it would get is
// incomplete, so it is removed rather than left looking like a good one.
int endOnBrokenPipe(WriterSession &session) {
    session.abort();
    return kExitFailed;
}

void sendClosingReply(HANDLE replyPipe) {
    // Sent whether or not anyone still reads it.
    writeExactly(replyPipe, &kClosingReply, 1);
}

}  // namespace

int runCommandLoop(HANDLE requestPipe, HANDLE replyPipe, WriterSession &session) {
    for (;;) {
        DWORD code = 0;
        if (!readUint32(requestPipe, code)) return endOnBrokenPipe(session);
        switch (code) {
        case kSampleCommand: {
            DWORD length = 0;
            if (!readUint32(requestPipe, length)) return endOnBrokenPipe(session);
            if (session.writeSampleFrom(requestPipe, length) < length) return endOnBrokenPipe(session);
            break;
        }
        case kFinishCommand: {
            const bool whole = session.finish();
            sendClosingReply(replyPipe);
            return whole ? kExitFinished : kExitFailed;
        }
        case kAbortCommand:
            session.abort();
            sendClosingReply(replyPipe);
            return kExitFailed;
        default:
            break;  // unknown codes carry no data: the next 4 bytes are a code
        }
    }
}

}  // namespace encoder

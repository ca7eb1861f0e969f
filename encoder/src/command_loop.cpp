#include "command_loop.h"

#include "encoder/pipe_transfer.h"

namespace encoder {

namespace {

// The host is gone before it said finish: the file it would get is
// incomplete, so it is removed rather than left looking like a good one.
int EndOnBrokenPipe(WriterSession &session) {
    session.abort();
    return kExitFailed;
}

void SendClosingReply(HANDLE replyPipe) {
    // Sent whether or not anyone still reads it.
    WriteExactly(replyPipe, &kClosingReply, 1);
}

}  // namespace

int RunCommandLoop(HANDLE requestPipe, HANDLE replyPipe, WriterSession &session) {
    for (;;) {
        DWORD code = 0;
        if (!ReadUint32(requestPipe, code)) return EndOnBrokenPipe(session);
        switch (code) {
        case kSampleCommand: {
            DWORD length = 0;
            if (!ReadUint32(requestPipe, length)) return EndOnBrokenPipe(session);
            if (session.writeSampleFrom(requestPipe, length) < length) return EndOnBrokenPipe(session);
            break;
        }
        case kFinishCommand: {
            const bool whole = session.finish();
            SendClosingReply(replyPipe);
            return whole ? kExitFinished : kExitFailed;
        }
        case kAbortCommand:
            session.abort();
            SendClosingReply(replyPipe);
            return kExitFailed;
        default:
            break;  // unknown codes carry no data: the next 4 bytes are a code
        }
    }
}

}  // namespace encoder

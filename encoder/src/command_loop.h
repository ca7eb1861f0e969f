// The commands that follow the ready reply, until finish, abort or a
// request pipe that breaks.
#ifndef ENCODER_COMMAND_LOOP_H
#define ENCODER_COMMAND_LOOP_H

#include "writer_session.h"

namespace encoder {

enum CommandCode : DWORD { kSampleCommand = 0, kFinishCommand = 1, kAbortCommand = 2 };
const BYTE kClosingReply = 1;

// Returns the exit code of the run.
int runCommandLoop(HANDLE requestPipe, HANDLE replyPipe, WriterSession &session);

}  // namespace encoder

#endif

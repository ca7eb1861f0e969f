/*
 * Exact-count transfers on the request and reply pipes.
 *
 * The pipes carry a plain byte stream, so one ReadFile or WriteFile call may
 * move fewer bytes than asked for. These functions call it again for the
 * bytes still missing until all of them have moved or a call fails (for a
 * pipe: the other end was closed). They return the number of bytes actually
 * moved; a transfer of 0 bytes makes no system call.
 */
#ifndef ENCODER_PIPE_TRANSFER_H
#define ENCODER_PIPE_TRANSFER_H

#include "platform/win32.h"

namespace encoder {

DWORD readExactly(HANDLE pipe, void *buffer, DWORD count);
DWORD writeExactly(HANDLE pipe, const void *buffer, DWORD count);

/* Reads and throws away count bytes, a bounded chunk at a time, so that a
 * command whose data cannot be used still leaves the stream framed. */
DWORD discardExactly(HANDLE pipe, DWORD count);

/* A 32-bit little-endian value; false when it arrived short. */
bool readUint32(HANDLE pipe, DWORD &value);

}  // namespace encoder

#endif

/*
 * Moves bytes in loops whose running count is both the offset for the next call and the result, so
 * callers detect a failure by comparing it with the count they asked for.
 */
#include "encoder/pipe_transfer.h"

namespace encoder {

DWORD readExactly(HANDLE pipe, void *buffer, DWORD count) {
    BYTE *bytes = static_cast<BYTE *>(buffer);
    DWORD done = 0;
    while (done < count) {
        DWORD moved = 0;
        // A call that succeeds with 0 bytes also ends the loop, which would otherwise spin
        // forever.
        if (!ReadFile(pipe, bytes + done, count - done, &moved, nullptr) || moved == 0) break;
        done += moved;
    }
    return done;
}

DWORD writeExactly(HANDLE pipe, const void *buffer, DWORD count) {
    const BYTE *bytes = static_cast<const BYTE *>(buffer);
    DWORD done = 0;
    while (done < count) {
        DWORD moved = 0;
        if (!WriteFile(pipe, bytes + done, count - done, &moved, nullptr) || moved == 0) break;
        done += moved;
    }
    return done;
}

DWORD discardExactly(HANDLE pipe, DWORD count) {
    static const DWORD kChunkBytes = 64 * 1024;
    static BYTE chunk[kChunkBytes];  // one thread only: see the command loop
    DWORD done = 0;
    while (done < count) {
        // 150000 bytes are taken as 65536, 65536 and 18928.
        DWORD want = count - done < kChunkBytes ? count - done : kChunkBytes;
        DWORD got = readExactly(pipe, chunk, want);
        done += got;
        if (got < want) break;
    }
    return done;
}

bool readUint32(HANDLE pipe, DWORD &value) {
    BYTE bytes[4];
    if (readExactly(pipe, bytes, sizeof bytes) != sizeof bytes) return false;
    // Each byte is widened before its shift, so a high top byte cannot reach a sign bit. The bytes
    // 44 AC 00 00 give 44100.
    value = static_cast<DWORD>(bytes[0]) | static_cast<DWORD>(bytes[1]) << 8 | static_cast<DWORD>(bytes[2]) << 16 |
            static_cast<DWORD>(bytes[3]) << 24;
    return true;
}

}  // namespace encoder

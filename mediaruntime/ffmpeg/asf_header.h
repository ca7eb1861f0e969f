// Completes the header of an ASF file that the muxer has written: the
// attribute objects go in (replacing any the muxer wrote), the play
// duration becomes the exact length of the audio, and the file size and
// the data behind the header follow the new header's length.
#ifndef MEDIARUNTIME_FFMPEG_ASF_HEADER_H
#define MEDIARUNTIME_FFMPEG_ASF_HEADER_H

#include "com_object.h"

#include <cstdio>
#include <string>
#include <vector>

namespace mediaruntime {

struct HeaderCompletion {
    QWORD playDuration = 0;         // 100 ns, the preroll not included
    std::vector<BYTE> objects;      // whole header objects to add
    DWORD objectCount = 0;
};

// file is open for reading and writing, path names the same file (for
// shortening it). Fails with E_FAIL on a header it cannot parse and with
// the write error when the file cannot be changed.
HRESULT completeAsfHeader(std::FILE *file, const std::string &path, const HeaderCompletion &completion);

}  // namespace mediaruntime

#endif

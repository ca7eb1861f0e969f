// Writing ASF header objects: the objects that hold the attributes, and the
// completion of a header that the muxer has written. The attribute objects
// go in (replacing any the muxer wrote), the play duration becomes the exact
// length of the audio, and the file size and the data behind the header
// follow the new header's length.
#ifndef MEDIARUNTIME_FFMPEG_ASF_HEADER_WRITER_H
#define MEDIARUNTIME_FFMPEG_ASF_HEADER_WRITER_H

#include "asf/asf_format.h"

#include <cstdio>
#include <string>
#include <vector>

namespace mediaruntime {
namespace asf {

// The content description object (for the five description texts) and the
// extended content description object (for every other attribute), each
// only when it has something to hold; objectCount says how many there are.
// The attributes' sizes must fit their types.
std::vector<BYTE> attributeObjects(const std::vector<Attribute> &attributes, DWORD *objectCount);

struct HeaderCompletion {
    QWORD playDuration = 0;     // 100 ns, the preroll not included
    std::vector<BYTE> objects;  // whole header objects to add
    DWORD objectCount = 0;
};

// file is open for reading and writing, path names the same file (for
// shortening it). Fails with E_FAIL on a header it cannot parse and when
// the file cannot be changed.
HRESULT completeHeader(std::FILE *file, const std::string &path, const HeaderCompletion &completion);

}  // namespace asf
}  // namespace mediaruntime

#endif

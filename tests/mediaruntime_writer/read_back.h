// Reading a written file back the way other software does: FFmpeg for the
// audio (testsupport::decodeAudioFile), TagLib for the attributes, and the
// few header fields neither shows.
#ifndef TESTS_MEDIARUNTIME_WRITER_READ_BACK_H
#define TESTS_MEDIARUNTIME_WRITER_READ_BACK_H

#include "testsupport/decoded_audio.h"

#include <cstdint>
#include <string>

using testsupport::DecodedAudio;

struct HeaderFields {
    bool found = false;
    uint64_t fileSize = 0;
    uint64_t playDuration = 0;  // 100 ns, preroll included
    uint64_t prerollMs = 0;
};

// The file properties object, found by its id in the file's first bytes.
HeaderFields readFileProperties(const std::string &path);

#endif

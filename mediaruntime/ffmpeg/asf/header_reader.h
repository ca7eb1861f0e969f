// Reading an ASF header: the header object whole, the objects in it, and
// the values of the objects the runtime reads itself (the file properties,
// the content description and the extended content description). Every
// size and length is checked against what holds it.
#ifndef MEDIARUNTIME_FFMPEG_ASF_HEADER_READER_H
#define MEDIARUNTIME_FFMPEG_ASF_HEADER_READER_H

#include "asf/asf_format.h"

#include <cstdio>
#include <vector>

namespace mediaruntime {
namespace asf {

bool readAt(std::FILE *file, QWORD offset, BYTE *bytes, size_t count);

struct ObjectView {
    const BYTE *bytes;
    size_t size;  // the whole object, its id and size included
};

// The objects lying back to back in [bytes, bytes + size); false when one
// does not fit or fewer than `expected` are there (with expected 0: any
// number that fills the range exactly). Those before a damaged one are
// visited all the same.
template <typename Visit>
bool forEachObject(const BYTE *bytes, size_t size, DWORD expected, Visit visit) {
    size_t offset = 0;
    DWORD seen = 0;
    while (offset + kObjectHeaderBytes <= size && (expected == 0 || seen < expected)) {
        const QWORD objectSize = readLe64(bytes + offset + 16);
        if (objectSize < kObjectHeaderBytes || objectSize > size - offset) return false;
        visit(ObjectView{bytes + offset, static_cast<size_t>(objectSize)});
        offset += static_cast<size_t>(objectSize);
        ++seen;
    }
    return expected == 0 ? offset == size : seen == expected;
}

// The header object at the start of the file, whole; false when there is
// none, or its size is below its own fields, beyond the file or beyond
// kLargestHeader.
bool readHeader(std::FILE *file, std::vector<BYTE> *header);

// The objects of a header that readHeader returned, as many as it counts.
template <typename Visit>
bool forEachHeaderObject(const std::vector<BYTE> &header, Visit visit) {
    return forEachObject(header.data() + kHeaderObjectBytes, header.size() - kHeaderObjectBytes,
                         readLe32(header.data() + 24), visit);
}

// What the file properties object says.
struct FileProperties {
    bool present = false;
    QWORD fileSize = 0;
    QWORD playDuration = 0;  // 100 ns, the preroll taken off; 0 when unknown
    DWORD maxBitrate = 0;
};

// The parts of a header that attributes are read from. Readers that take an
// entry count on trust (FFmpeg's, TagLib's) would read millions of empty
// entries past a damaged object's end, so the counts are checked here.
struct HeaderObjects {
    FileProperties properties;
    std::vector<BYTE> description;      // content description object, or empty
    std::vector<BYTE> extendedContent;  // extended content description object, or empty
    bool hasMetadata = false;           // metadata objects in the header extension
    bool consistent = false;            // objects fit, one extended description, counts fit
    bool countsFit = true;              // every entry count fits its object
};
HeaderObjects readHeaderObjects(std::FILE *file);

// The texts of a content description object. A length of 0 is how the
// object says a text is not set; a text stored as only its terminator is
// there and empty.
std::vector<Attribute> descriptionTexts(const std::vector<BYTE> &object);
// The named values of an extended content description object, in stored
// order; a descriptor whose length does not fit its type is left out, and
// reading stops at the first that does not fit the object.
std::vector<Attribute> extendedContent(const std::vector<BYTE> &object);

}  // namespace asf
}  // namespace mediaruntime

#endif

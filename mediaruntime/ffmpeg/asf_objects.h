// Byte-level pieces of ASF header objects: object ids and little-endian
// fields.
#ifndef MEDIARUNTIME_FFMPEG_ASF_OBJECTS_H
#define MEDIARUNTIME_FFMPEG_ASF_OBJECTS_H

#include "com_object.h"

#include <cstddef>
#include <vector>

namespace mediaruntime {
namespace asf {

extern const GUID kHeaderObject;
extern const GUID kFilePropertiesObject;
extern const GUID kContentDescriptionObject;
extern const GUID kExtendedContentDescriptionObject;

// Every object starts with its id and its 64-bit size, header included.
const size_t kObjectHeaderBytes = 24;

void appendLe16(std::vector<BYTE> &out, WORD value);
void appendLe32(std::vector<BYTE> &out, DWORD value);
void appendLe64(std::vector<BYTE> &out, QWORD value);
void appendGuid(std::vector<BYTE> &out, const GUID &id);
void appendBytes(std::vector<BYTE> &out, const BYTE *bytes, size_t count);

QWORD readLe64(const BYTE *bytes);
DWORD readLe32(const BYTE *bytes);
void writeLe64(BYTE *bytes, QWORD value);
void writeLe32(BYTE *bytes, DWORD value);
bool isGuid(const BYTE *bytes, const GUID &id);

// Starts an object: its id and a size to be filled in by finishObject.
size_t beginObject(std::vector<BYTE> &out, const GUID &id);
void finishObject(std::vector<BYTE> &out, size_t start);

}  // namespace asf
}  // namespace mediaruntime

#endif

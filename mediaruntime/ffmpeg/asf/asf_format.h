// What the runtime knows of the ASF format itself: the ids of the objects it
// reads or writes, their layout, the value type codes, and little-endian
// fields. The header reader and writer beside this file are the only code
// that looks inside header objects.
#ifndef MEDIARUNTIME_FFMPEG_ASF_ASF_FORMAT_H
#define MEDIARUNTIME_FFMPEG_ASF_ASF_FORMAT_H

#include "mediaruntime/com_object.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace mediaruntime {
namespace asf {

extern const GUID kHeaderObject;
extern const GUID kFilePropertiesObject;
extern const GUID kContentDescriptionObject;
extern const GUID kExtendedContentDescriptionObject;
extern const GUID kHeaderExtensionObject;
// The two objects of the header extension that hold attributes.
extern const GUID kMetadataObject;
extern const GUID kMetadataLibraryObject;

// Every object starts with its id and its 64-bit size, header included.
constexpr size_t kObjectHeaderBytes = 24;
// The header object's own fields: id, size, object count, two reserved bytes.
constexpr size_t kHeaderObjectBytes = 30;
// A header larger than this is taken as damaged (real ones, pictures
// included, stay far below).
constexpr QWORD kLargestHeader = 64u << 20;
// The header extension's objects follow a reserved id, a reserved word and
// their total size.
constexpr size_t kHeaderExtensionDataStart = kObjectHeaderBytes + 22;

// The file properties object, by offset from its start.
namespace file_properties {
constexpr size_t kFileSize = 40;
constexpr size_t kPlayDuration = 64;  // 100 ns, the preroll included
constexpr size_t kPreroll = 80;       // milliseconds
constexpr size_t kFlags = 88;
constexpr size_t kMaxBitrate = 100;
constexpr size_t kBytes = 104;
constexpr DWORD kBroadcastFlag = 0x1;  // the durations are not valid
}  // namespace file_properties

constexpr QWORD kUnitsPerMillisecond = 10000;

// The five texts of the content description object, in their stored order;
// every other attribute goes to the extended content description.
constexpr size_t kDescriptionTexts = 5;
extern const char16_t *const kDescriptionNames[kDescriptionTexts];
bool isDescriptionName(const std::u16string &name);

// The smallest entry of an extended content description (lengths and type
// of an empty name and value) and of a metadata object.
constexpr size_t kMinDescriptorBytes = 8;
constexpr size_t kMinMetadataRecordBytes = 12;

// The value type codes that descriptors and metadata records store, and the
// runtime's type for each; false for a code or type the other side lacks.
bool typeOfCode(WORD code, WMT_ATTR_DATATYPE *type);
bool codeOfType(WMT_ATTR_DATATYPE type, WORD *code);

// A typed attribute as IWMHeaderInfo hands it out: numbers in host order,
// strings UTF-16 with their terminator.
struct Attribute {
    std::u16string name;
    WMT_ATTR_DATATYPE type = WMT_TYPE_STRING;
    std::vector<BYTE> value;
};

template <typename T>
std::vector<BYTE> hostValue(T value) {
    std::vector<BYTE> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}
// The text with its terminator, as a string attribute holds it.
std::vector<BYTE> stringValue(const std::u16string &text);

void appendLe16(std::vector<BYTE> &out, WORD value);
void appendLe32(std::vector<BYTE> &out, DWORD value);
void appendLe64(std::vector<BYTE> &out, QWORD value);
void appendGuid(std::vector<BYTE> &out, const GUID &id);
void appendBytes(std::vector<BYTE> &out, const BYTE *bytes, size_t count);

WORD readLe16(const BYTE *bytes);
DWORD readLe32(const BYTE *bytes);
QWORD readLe64(const BYTE *bytes);
void writeLe32(BYTE *bytes, DWORD value);
void writeLe64(BYTE *bytes, QWORD value);
bool isGuid(const BYTE *bytes, const GUID &id);

}  // namespace asf
}  // namespace mediaruntime

#endif

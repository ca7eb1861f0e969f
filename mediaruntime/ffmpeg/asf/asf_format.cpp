/*
 * Provides the ids, the type code mapping and the field encoding for ASF headers. Wider fields are
 * built from narrower ones, low half first, and shifts rather than memory copies fix the byte
 * order of numbers whatever the host uses. The append functions grow a vector, while the read and
 * write functions work on raw pointers without a length, so callers must check bounds first.
 */
#include "asf_format.h"

#include <algorithm>

namespace mediaruntime {
namespace asf {

const GUID kHeaderObject = {0x75B22630, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}};
const GUID kFilePropertiesObject = {0x8CABDCA1, 0xA947, 0x11CF, {0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};
const GUID kContentDescriptionObject = {0x75B22633, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}};
const GUID kExtendedContentDescriptionObject = {
    0xD2D0A440, 0xE307, 0x11D2, {0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50}};
const GUID kHeaderExtensionObject = {0x5FBF03B5, 0xA92E, 0x11CF, {0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};
const GUID kMetadataObject = {0xC5F8CBEA, 0x5BAF, 0x4877, {0x84, 0x67, 0xAA, 0x8C, 0x44, 0xFA, 0x4C, 0xCA}};
const GUID kMetadataLibraryObject = {0x44231C94, 0x9498, 0x49D1, {0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70, 0x54}};

const char16_t *const kDescriptionNames[kDescriptionTexts] = {u"Title", u"Author", u"Copyright", u"Description",
                                                              u"Rating"};

// Compares the text, not the pointers, and exactly: "title" is not a description name.
bool isDescriptionName(const std::u16string &name) {
    return std::find(std::begin(kDescriptionNames), std::end(kDescriptionNames), name) != std::end(kDescriptionNames);
}

namespace {

struct ValueType {
    WORD code;
    WMT_ATTR_DATATYPE type;
};

// Both lookups search this one table, so each code and each type may appear only once for the
// mapping to be reversible.
const ValueType kValueTypes[] = {{0, WMT_TYPE_STRING}, {1, WMT_TYPE_BINARY}, {2, WMT_TYPE_BOOL},
                                 {3, WMT_TYPE_DWORD},  {4, WMT_TYPE_QWORD},  {5, WMT_TYPE_WORD}};

}  // namespace

// On false the output is left untouched, here and in codeOfType.
bool typeOfCode(WORD code, WMT_ATTR_DATATYPE *type) {
    for (const ValueType &known : kValueTypes) {
        if (known.code == code) {
            *type = known.type;
            return true;
        }
    }
    return false;
}

bool codeOfType(WMT_ATTR_DATATYPE type, WORD *code) {
    for (const ValueType &known : kValueTypes) {
        if (known.type == type) {
            *code = known.code;
            return true;
        }
    }
    return false;
}

std::vector<BYTE> stringValue(const std::u16string &text) {
    // The zero fill supplies the terminator: a two-letter text takes six bytes, the last two zero.
    std::vector<BYTE> bytes((text.size() + 1) * 2, 0);
    std::memcpy(bytes.data(), text.data(), text.size() * 2);
    return bytes;
}

void appendLe16(std::vector<BYTE> &out, WORD value) {
    out.push_back(static_cast<BYTE>(value));
    out.push_back(static_cast<BYTE>(value >> 8));
}

void appendLe32(std::vector<BYTE> &out, DWORD value) {
    appendLe16(out, static_cast<WORD>(value));
    appendLe16(out, static_cast<WORD>(value >> 16));
}

void appendLe64(std::vector<BYTE> &out, QWORD value) {
    appendLe32(out, static_cast<DWORD>(value));
    appendLe32(out, static_cast<DWORD>(value >> 32));
}

// The first three fields are stored little-endian and the last eight bytes as they stand, so
// kHeaderObject begins 30 26 B2 75 8E 66 CF 11.
void appendGuid(std::vector<BYTE> &out, const GUID &id) {
    appendLe32(out, id.Data1);
    appendLe16(out, id.Data2);
    appendLe16(out, id.Data3);
    appendBytes(out, id.Data4, sizeof id.Data4);
}

void appendBytes(std::vector<BYTE> &out, const BYTE *bytes, size_t count) {
    // With a count of zero the pointer is not used and may be null.
    if (count > 0) out.insert(out.end(), bytes, bytes + count);
}

WORD readLe16(const BYTE *bytes) { return static_cast<WORD>(bytes[0] | bytes[1] << 8); }

DWORD readLe32(const BYTE *bytes) {
    // Each byte is widened before shifting; as a plain int, a top byte of 0x80 or more would reach
    // the sign bit.
    return static_cast<DWORD>(bytes[0]) | static_cast<DWORD>(bytes[1]) << 8 | static_cast<DWORD>(bytes[2]) << 16 |
           static_cast<DWORD>(bytes[3]) << 24;
}

// The upper half becomes 64 bits wide before the shift, since shifting a 32-bit value by 32 is
// undefined.
QWORD readLe64(const BYTE *bytes) { return readLe32(bytes) | static_cast<QWORD>(readLe32(bytes + 4)) << 32; }

void writeLe32(BYTE *bytes, DWORD value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<BYTE>(value >> (8 * i));
}

void writeLe64(BYTE *bytes, QWORD value) {
    writeLe32(bytes, static_cast<DWORD>(value));
    writeLe32(bytes + 4, static_cast<DWORD>(value >> 32));
}

// Compares in stored form, so the 16 bytes that must be readable here need no alignment.
bool isGuid(const BYTE *bytes, const GUID &id) {
    std::vector<BYTE> expected;
    appendGuid(expected, id);
    return std::equal(expected.begin(), expected.end(), bytes);
}

}  // namespace asf
}  // namespace mediaruntime

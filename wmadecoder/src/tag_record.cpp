/*
 * Collects a media file's header attributes as consecutive NUL-terminated key and value texts in
 * one growing block. GetTagRecord creates the empty record before it touches the file, so a later
 * failure simply returns the record as it stands. Each attribute is fetched by readAttribute,
 * turned into ANSI or decimal text, and handed to AppendTag, which alone stores pairs and moves
 * the used and size counts. An attribute that is absent or has no usable form is skipped without
 * stopping the rest.
 */
#include "tag_record.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "mediaruntime/com_ptr.h"
#include "mediaruntime/wmsdk.h"

namespace {

/* A track-number text longer than this many bytes (15 characters and the
 * terminator) is not taken as a number. */
constexpr WORD kTrackTextBytes = 32;

struct TextKey {
    const char *key;
    const WCHAR *attribute;
};

// The tables are split because the "Number" pair goes between them. Their order is the order of
// the pairs in the record.
const TextKey kKeysBeforeNumber[] = {{"Title", g_wszWMTitle}};
const TextKey kKeysAfterNumber[] = {
    {"Artist", g_wszWMAuthor},    {"Album", g_wszWMAlbumTitle},    {"Year", g_wszWMYear},
    {"Category", g_wszWMGenre},   {"Comment", g_wszWMDescription}, {"Copyright", g_wszWMCopyright},
    {"URL", g_wszWMPromotionURL}, {"EncodedBy", g_wszWMEncodedBy},
};

/* One attribute value as stored, with two zero bytes after it so that a
 * string without its terminator still ends. */
struct AttributeValue {
    WMT_ATTR_DATATYPE type = WMT_TYPE_BINARY;
    WORD length = 0;
    std::unique_ptr<BYTE[]> bytes;

    // Needs a value that readAttribute has filled. Shorter values leave the upper bytes zero: the
    // WORD bytes 05 01 give 261.
    uint64_t unsignedValue() const {
        uint64_t value = 0;
        std::memcpy(&value, bytes.get(), length < sizeof(value) ? length : sizeof(value));
        return value;
    }
    // Type and length must agree. A DWORD stored in 2 bytes counts as neither number nor text, so
    // both callers skip it.
    bool isNumber() const {
        return (type == WMT_TYPE_DWORD && length == 4) || (type == WMT_TYPE_WORD && length == 2) ||
               (type == WMT_TYPE_QWORD && length == 8);
    }
    bool isText() const { return type == WMT_TYPE_STRING; }
};

/* Asks for the type and length first, then reads exactly that many bytes.
 * Only S_OK counts as success. */
bool readAttribute(IWMHeaderInfo *header, const WCHAR *name, AttributeValue &value) {
    WORD stream = 0;
    WORD length = 0;
    WMT_ATTR_DATATYPE type = WMT_TYPE_BINARY;
    if (header->GetAttributeByName(&stream, name, &type, nullptr, &length) != S_OK || length == 0) return false;
    value.bytes.reset(new (std::nothrow) BYTE[static_cast<size_t>(length) + 2]());
    if (!value.bytes) return false;
    stream = 0;
    WORD readLength = length;
    if (header->GetAttributeByName(&stream, name, &type, value.bytes.get(), &readLength) != S_OK) return false;
    value.type = type;
    // The second call may report a different length. Taking the smaller one keeps later reads
    // inside the block, which was sized from the first call.
    value.length = readLength < length ? readLength : length;
    return true;
}

/* The UTF-16 text up to its terminator or the end of the value, in the ANSI
 * code page. Null when the conversion's block cannot be allocated. */
std::unique_ptr<char[]> ansiTextOf(const AttributeValue &value) {
    const auto *wide = reinterpret_cast<const WCHAR *>(value.bytes.get());
    int units = 0;
    // An odd last byte is ignored: 7 bytes give 3 units.
    const int available = value.length / 2;
    while (units < available && wide[units] != 0) ++units;
    int bytes = units == 0 ? 0 : WideCharToMultiByte(CP_ACP, 0, wide, units, nullptr, 0, nullptr, nullptr);
    // Given an explicit unit count, the conversion writes no terminator, so the extra zeroed byte
    // supplies it. Empty text or a failed size query leaves bytes at 0 and yields an empty string,
    // not null.
    std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<size_t>(bytes) + 1]());
    if (text && bytes > 0) WideCharToMultiByte(CP_ACP, 0, wide, units, text.get(), bytes, nullptr, nullptr);
    return text;
}

void appendTextAttribute(TagRecord *record, IWMHeaderInfo *header, const TextKey &key) {
    AttributeValue value;
    if (!readAttribute(header, key.attribute, value)) return;
    if (value.isText()) {
        std::unique_ptr<char[]> text = ansiTextOf(value);
        if (text) AppendTag(record, key.key, text.get());
    } else if (value.isNumber()) {
        // Room for the 20 digits of the largest 64-bit value and the terminator.
        char digits[24];
        std::snprintf(digits, sizeof(digits), "%llu", static_cast<unsigned long long>(value.unsignedValue()));
        AppendTag(record, key.key, digits);
    }
    /* Binary, GUID and BOOL values have no text form and are left out. */
}

/* The track number of one attribute, honouring the type it is stored as. */
bool trackNumberOf(IWMHeaderInfo *header, const WCHAR *name, uint32_t &number) {
    AttributeValue value;
    if (!readAttribute(header, name, value)) return false;
    if (value.isNumber()) {
        uint64_t stored = value.unsignedValue();
        number = stored > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(stored);
        return true;
    }
    if (!value.isText() || value.length > kTrackTextBytes) return false;
    std::unique_ptr<char[]> text = ansiTextOf(value);
    if (!text) return false;
    // Text without digits still succeeds, with 0, while "5/12" gives 5.
    number = parseTrackNumber(text.get());
    return true;
}

void appendTrackNumber(TagRecord *record, IWMHeaderInfo *header) {
    uint32_t number = 0;
    // The second attribute is consulted only when the first is missing, has another type or is too
    // long. A first attribute that reads as 0 still wins.
    if (trackNumberOf(header, g_wszWMTrack, number) || trackNumberOf(header, g_wszWMTrackNumber, number)) {
        AppendTagNumber(record, "Number", number);
    }
}

void appendAllTags(TagRecord *record, IWMHeaderInfo *header) {
    for (const TextKey &key : kKeysBeforeNumber) appendTextAttribute(record, header, key);
    appendTrackNumber(record, header);
    for (const TextKey &key : kKeysAfterNumber) appendTextAttribute(record, header, key);
}

/* The file name in UTF-16, in a block of exactly its converted length. */
std::unique_ptr<WCHAR[]> wideNameOf(const char *fileName) {
    if (fileName == nullptr) return nullptr;
    // A length of -1 makes the count include the terminator, so an empty name still gives 1 unit.
    int units = MultiByteToWideChar(CP_ACP, 0, fileName, -1, nullptr, 0);
    if (units <= 0) return nullptr;
    std::unique_ptr<WCHAR[]> name(new (std::nothrow) WCHAR[units]);
    if (name && MultiByteToWideChar(CP_ACP, 0, fileName, -1, name.get(), units) != units) name.reset();
    return name;
}

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

// The record and its buffer are two separate LocalAlloc blocks. Whoever frees the record must
// LocalFree the buffer first, then the record.
TagRecord *CreateTagRecord() {
    auto *record = static_cast<TagRecord *>(LocalAlloc(LMEM_ZEROINIT, sizeof(TagRecord)));
    if (record == nullptr) return nullptr;
    record->buffer = static_cast<char *>(LocalAlloc(LMEM_ZEROINIT, kTagRecordStep));
    if (record->buffer == nullptr) {
        LocalFree(record);
        return nullptr;
    }
    record->size = kTagRecordStep;
    record->used = 0;
    return record;
}

void AppendTag(TagRecord *record, const char *key, const char *value) {
    if (record == nullptr || record->buffer == nullptr || key == nullptr || value == nullptr) return;
    const uint64_t keyBytes = std::strlen(key) + 1;
    const uint64_t valueBytes = std::strlen(value) + 1;
    // The sum is 64-bit so that it cannot wrap before the size check.
    const uint64_t needed = record->used + keyBytes + valueBytes;
    if (needed > record->size) {
        // Rounds the shortfall up to whole steps. With used 8190 and size 8192, "Year" and "1999"
        // need 8200 bytes: 8 are missing, which makes 1 step and a new size of 16384.
        const uint64_t steps = (needed - record->size + kTagRecordStep - 1) / kTagRecordStep;
        const uint64_t newSize = record->size + steps * kTagRecordStep;
        if (newSize > 0xFFFFFFFFull) return;
        // The old buffer is released only after the copy, so a failure here loses nothing. Growth
        // moves the buffer, so a pointer into it must not be kept across calls.
        auto *grown = static_cast<char *>(LocalAlloc(LMEM_ZEROINIT, static_cast<SIZE_T>(newSize)));
        if (grown == nullptr) return;
        std::memcpy(grown, record->buffer, record->used);
        LocalFree(record->buffer);
        record->buffer = grown;
        record->size = static_cast<uint32_t>(newSize);
    }
    std::memcpy(record->buffer + record->used, key, keyBytes);
    std::memcpy(record->buffer + record->used + keyBytes, value, valueBytes);
    // The count includes both terminators, so the next pair starts right behind. It also marks the
    // end of the data, since a pair that fits exactly does not grow the buffer.
    record->used = static_cast<uint32_t>(needed);
}

void AppendTagNumber(TagRecord *record, const char *key, uint32_t number) {
    // Ten digits at most, plus the terminator.
    char digits[12];
    std::snprintf(digits, sizeof(digits), "%lu", static_cast<unsigned long>(number));
    AppendTag(record, key, digits);
}

uint32_t parseTrackNumber(const char *text) {
    const char *p = text;
    while (isSpace(*p)) ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        // Checking after each digit keeps value small enough that the next multiplication cannot
        // overflow 64 bits. This return ignores the sign, so "-99999999999" also gives 4294967295.
        if (value > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    }
    uint32_t magnitude = static_cast<uint32_t>(value);
    return negative ? 0u - magnitude : magnitude;
}

TagRecord *GetTagRecord(const char *fileName) {
    TagRecord *record = CreateTagRecord();
    if (record == nullptr) return nullptr;
    std::unique_ptr<WCHAR[]> wideName = wideNameOf(fileName);
    if (!wideName) return record;
    ComPtr<IWMMetadataEditor> editor;
    if (FAILED(WMCreateEditor(editor.put())) || !editor) return record;
    HRESULT opened = editor->Open(wideName.get());
    wideName.reset();
    if (FAILED(opened)) return record;
    // Declared after editor, so it is destroyed before it.
    ComPtr<IWMHeaderInfo> header;
    if (FAILED(editor->QueryInterface(IID_IWMHeaderInfo, header.putVoid())) || !header) return record;
    appendAllTags(record, header.get());
    return record;
}

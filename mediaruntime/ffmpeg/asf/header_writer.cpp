/*
 * Builds the header objects that store attributes and rewrites a muxer-written header in place.
 * attributeObjects produces such objects as bytes, and completeHeader takes bytes of that form in
 * a HeaderCompletion. It loads the old header, has keepObjects filter it, assembles the
 * replacement in memory, shifts the data behind it with moveTail and only then overwrites the
 * start of the file. Objects are built by appending to one byte vector between beginObject and
 * finishObject, because an object's size is known only at its end.
 */
#include "asf/header_writer.h"

#include "asf/header_reader.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace mediaruntime {
namespace asf {
namespace {

// Starts an object: its id and a size to be filled in by finishObject.
size_t beginObject(std::vector<BYTE> &out, const GUID &id) {
    // An offset is returned, not a pointer, because later appends may reallocate the vector.
    const size_t start = out.size();
    appendGuid(out, id);
    appendLe64(out, 0);
    return start;
}

// The size covers everything from start to the present end, so an object has to be finished before
// anything that follows it is appended. For a start of 30 and an end of 100, 70 is written at 46,
// behind the 16-byte id.
void finishObject(std::vector<BYTE> &out, size_t start) { writeLe64(out.data() + start + 16, out.size() - start); }

// The value in the file's byte order (little-endian numbers; a BOOL is 0
// or 1 in four bytes).
std::vector<BYTE> storedValue(const Attribute &attribute) {
    // Numbers are held in host form and copied out at a fixed 2, 4 or 8 bytes, so the value must
    // hold at least that many.
    std::vector<BYTE> out;
    DWORD dword = 0;
    QWORD qword = 0;
    WORD word = 0;
    switch (attribute.type) {
    case WMT_TYPE_DWORD:
        std::memcpy(&dword, attribute.value.data(), 4);
        appendLe32(out, dword);
        break;
    case WMT_TYPE_BOOL:
        std::memcpy(&dword, attribute.value.data(), 4);
        appendLe32(out, dword != 0 ? 1 : 0);
        break;
    case WMT_TYPE_QWORD:
        std::memcpy(&qword, attribute.value.data(), 8);
        appendLe64(out, qword);
        break;
    case WMT_TYPE_WORD:
        std::memcpy(&word, attribute.value.data(), 2);
        appendLe16(out, word);
        break;
    default:  // strings are UTF-16LE already, bytes are bytes
        out = attribute.value;
        break;
    }
    return out;
}

void appendText(std::vector<BYTE> &out, const std::u16string &text) {
    for (char16_t c : text) appendLe16(out, static_cast<WORD>(c));
    appendLe16(out, 0);
}

void appendContentDescription(std::vector<BYTE> &out, const std::vector<BYTE> (&texts)[kDescriptionTexts]) {
    const size_t start = beginObject(out, kContentDescriptionObject);
    // All lengths precede all texts, and a text that is not set has length 0. Lengths are 16-bit
    // byte counts, so a text can have at most 65535 bytes.
    for (const std::vector<BYTE> &text : texts) appendLe16(out, static_cast<WORD>(text.size()));
    for (const std::vector<BYTE> &text : texts) appendBytes(out, text.data(), text.size());
    finishObject(out, start);
}

void appendExtendedContent(std::vector<BYTE> &out, const std::vector<const Attribute *> &attributes) {
    const size_t start = beginObject(out, kExtendedContentDescriptionObject);
    appendLe16(out, static_cast<WORD>(attributes.size()));
    for (const Attribute *attribute : attributes) {
        WORD code = 0;
        codeOfType(attribute->type, &code);
        const std::vector<BYTE> value = storedValue(*attribute);
        // The length is in bytes and includes the terminator that appendText adds: "Title" gives
        // (5 + 1) * 2 = 12.
        appendLe16(out, static_cast<WORD>((attribute->name.size() + 1) * 2));
        appendText(out, attribute->name);
        appendLe16(out, code);
        appendLe16(out, static_cast<WORD>(value.size()));
        appendBytes(out, value.data(), value.size());
    }
    finishObject(out, start);
}

bool writeAt(std::FILE *file, long long offset, const BYTE *from, size_t count) {
    // The seek is needed even when the position is already right: C requires repositioning between
    // reading and writing on one update stream, and moveTail alternates the two.
    return fseeko(file, offset, SEEK_SET) == 0 && std::fwrite(from, 1, count, file) == count;
}

// Moves the bytes [from, end) of the file to start at to, in pieces, from
// the back when moving towards the end so nothing is overwritten unread.
bool moveTail(std::FILE *file, long long from, long long end, long long to) {
    std::vector<BYTE> piece(1 << 20);
    const long long length = end - from;
    for (long long done = 0; done < length;) {
        const long long step = std::min<long long>(static_cast<long long>(piece.size()), length - done);
        // Moving 2.5 MiB towards the end copies the pieces at 1.5, 0.5 and 0 MiB in that order.
        // Moving towards the start goes front to back, for the same reason.
        const long long offset = to > from ? length - done - step : done;
        if (!readAt(file, static_cast<QWORD>(from + offset), piece.data(), static_cast<size_t>(step))) return false;
        if (!writeAt(file, to + offset, piece.data(), static_cast<size_t>(step))) return false;
        done += step;
    }
    return true;
}

struct KeptObjects {
    std::vector<BYTE> bytes;  // every object but the attribute ones
    DWORD count = 0;
    long long filePropertiesAt = -1;  // offset in bytes
};

// The muxer's header is ours: anything but a whole, consistent one with
// its file properties is refused, so nothing of it is lost unseen.
bool keepObjects(const std::vector<BYTE> &header, KeptObjects *kept) {
    bool sound = true;
    // The walk stops at the header's own object count, so bytes behind the last counted object
    // would go unnoticed. Adding up the sizes, beginning with the header's fixed fields, reveals
    // them.
    size_t seen = kHeaderObjectBytes;
    const bool fits = forEachHeaderObject(header, [&](const ObjectView &object) {
        seen += object.size;
        if (isGuid(object.bytes, kContentDescriptionObject) || isGuid(object.bytes, kExtendedContentDescriptionObject))
            return;
        if (isGuid(object.bytes, kFilePropertiesObject)) {
            // completeHeader patches fields at fixed offsets in this object, so it must be large
            // enough to contain them.
            if (object.size < file_properties::kBytes) sound = false;
            // Taken before the append, so it is where this object will start in the kept bytes.
            kept->filePropertiesAt = static_cast<long long>(kept->bytes.size());
        }
        appendBytes(kept->bytes, object.bytes, object.size);
        ++kept->count;
    });
    return fits && sound && seen == header.size() && kept->filePropertiesAt >= 0;
}

}  // namespace

std::vector<BYTE> attributeObjects(const std::vector<Attribute> &attributes, DWORD *objectCount) {
    std::vector<BYTE> out;
    *objectCount = 0;
    std::vector<BYTE> texts[kDescriptionTexts];
    bool anyText = false;
    std::vector<const Attribute *> extended;
    for (const Attribute &attribute : attributes) {
        // The position in kDescriptionNames is also the text's slot in the object. A repeated
        // description name keeps the last value, while repeated other names are all stored.
        const auto *named = std::find(std::begin(kDescriptionNames), std::end(kDescriptionNames), attribute.name);
        if (named == std::end(kDescriptionNames)) {
            extended.push_back(&attribute);
            continue;
        }
        texts[named - std::begin(kDescriptionNames)] = attribute.value;
        anyText = true;
    }
    if (anyText) {
        appendContentDescription(out, texts);
        ++*objectCount;
    }
    if (!extended.empty()) {
        appendExtendedContent(out, extended);
        ++*objectCount;
    }
    return out;
}

HRESULT completeHeader(std::FILE *file, const std::string &path, const HeaderCompletion &completion) {
    // Buffered bytes must reach the file first, since readHeader compares the header size with the
    // size on disk.
    if (std::fflush(file) != 0 || fseeko(file, 0, SEEK_END) != 0) return E_FAIL;
    const long long fileSize = ftello(file);
    std::vector<BYTE> oldHeader;
    KeptObjects kept;
    if (fileSize < 0 || !readHeader(file, &oldHeader) || !keepObjects(oldHeader, &kept)) return E_FAIL;

    std::vector<BYTE> header;
    const size_t start = beginObject(header, kHeaderObject);
    appendLe32(header, kept.count + completion.objectCount);
    header.push_back(1);  // the two reserved bytes as every ASF file has them
    header.push_back(2);
    // header holds only its fixed 30 bytes here (24 for id and size, 4 for the count, 2 reserved),
    // so this is 30 plus the offset among the kept objects.
    const size_t propertiesAt = header.size() + static_cast<size_t>(kept.filePropertiesAt);
    appendBytes(header, kept.bytes.data(), kept.bytes.size());
    appendBytes(header, completion.objects.data(), completion.objects.size());
    finishObject(header, start);

    const long long oldSize = static_cast<long long>(oldHeader.size());
    const long long newSize = static_cast<long long>(header.size());
    // A 100,000-byte file whose header grows from 500 to 800 bytes ends up at 100,300.
    const long long newFileSize = fileSize - oldSize + newSize;
    BYTE *properties = &header[propertiesAt];
    const QWORD prerollMs = readLe64(properties + file_properties::kPreroll);
    writeLe64(properties + file_properties::kFileSize, static_cast<QWORD>(newFileSize));
    // The field includes the preroll, so it is added back: 10 seconds with a 3000 ms preroll is
    // stored as 130,000,000. decodeFileProperties takes it off again.
    writeLe64(properties + file_properties::kPlayDuration, completion.playDuration + prerollMs * kUnitsPerMillisecond);

    // Up to here the file is unchanged. The data must move before the header is written, or a
    // longer header would overwrite its first bytes.
    if (newSize != oldSize && !moveTail(file, oldSize, fileSize, newSize)) return E_FAIL;
    if (!writeAt(file, 0, header.data(), header.size()) || std::fflush(file) != 0) return E_FAIL;
    // A longer file has already grown through the writes; a shorter one still has old bytes at its
    // end. The flush above matters because resize_file works by path and knows nothing of the
    // stream's buffer.
    if (newFileSize < fileSize) {
        std::error_code error;
        std::filesystem::resize_file(path, static_cast<std::uintmax_t>(newFileSize), error);
        if (error) return E_FAIL;
    }
    return S_OK;
}

}  // namespace asf
}  // namespace mediaruntime

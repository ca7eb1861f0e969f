/*
 * Loads the header object from the start of an ASF file and extracts what the runtime reads
 * itself. readHeaderObjects gets the bytes from readHeader, walks the objects once, decodes the
 * file properties and copies the two description objects out raw. descriptionTexts and
 * extendedContent later turn those copies into attributes without touching the file. Damage shows
 * as cleared flags or shorter results, not as an error code, so callers have to look at consistent
 * and countsFit.
 */
#include "asf/header_reader.h"

#include <sys/stat.h>

namespace mediaruntime {
namespace asf {
namespace {

// The object must already be known to hold file_properties::kBytes, since the fixed offsets are
// read unchecked.
FileProperties decodeFileProperties(const BYTE *object) {
    FileProperties properties;
    properties.present = true;
    properties.fileSize = readLe64(object + file_properties::kFileSize);
    const QWORD playDuration = readLe64(object + file_properties::kPlayDuration);
    const QWORD prerollUnits = readLe64(object + file_properties::kPreroll) * kUnitsPerMillisecond;
    const DWORD flags = readLe32(object + file_properties::kFlags);
    properties.maxBitrate = readLe32(object + file_properties::kMaxBitrate);
    // The stored duration includes the preroll: 130,000,000 units with a preroll of 3000 ms
    // (30,000,000 units) leave 100,000,000, or 10 seconds. The comparison keeps the unsigned
    // subtraction from wrapping; a broadcast file or a shorter duration stays at 0, meaning
    // unknown.
    if ((flags & file_properties::kBroadcastFlag) == 0 && playDuration > prerollUnits)
        properties.playDuration = playDuration - prerollUnits;
    return properties;
}

// True when an object's 16-bit entry count could fit in its size.
bool countFits(const ObjectView &object, size_t minimumEntry) {
    // The count sits right behind the object header. With 74 bytes after it and entries of at
    // least 10 bytes, a count of 7 passes and 8 does not.
    if (object.size < kObjectHeaderBytes + 2) return false;
    return readLe16(object.bytes + kObjectHeaderBytes) * minimumEntry <= object.size - kObjectHeaderBytes - 2;
}

void inspectHeaderExtension(const ObjectView &extension, HeaderObjects *found) {
    const size_t dataStart = kHeaderExtensionDataStart;
    // The four bytes before the data hold its length, which must equal what is left of the object.
    // On a mismatch the inner objects are not visited, so hasMetadata is left as it was.
    if (extension.size < dataStart || readLe32(extension.bytes + dataStart - 4) != extension.size - dataStart) {
        found->consistent = false;
        return;
    }
    const bool fits =
        forEachObject(extension.bytes + dataStart, extension.size - dataStart, 0, [&](const ObjectView &inner) {
            if (!isGuid(inner.bytes, kMetadataObject) && !isGuid(inner.bytes, kMetadataLibraryObject)) return;
            found->hasMetadata = true;
            // An impossible count clears both flags, while objects that merely fail to fill the
            // extension clear only consistent.
            if (!countFits(inner, kMinMetadataRecordBytes)) found->consistent = found->countsFit = false;
        });
    if (!fits) found->consistent = false;
}

// UTF-16LE text up to its terminator (or its end, when it has none).
std::u16string storedText(const BYTE *bytes, WORD length) {
    std::u16string text;
    // The sum is done in int, so it does not wrap for lengths near 65535. An odd last byte is
    // ignored: a length of 5 yields at most two characters.
    for (WORD i = 0; i + 1 < length && readLe16(bytes + i) != 0; i += 2)
        text.push_back(static_cast<char16_t>(readLe16(bytes + i)));
    return text;
}

// A descriptor's value in the form the header interface hands out, or
// false for one whose length does not fit its type.
bool descriptorValue(WORD code, const BYTE *bytes, WORD length, Attribute *attribute) {
    if (!typeOfCode(code, &attribute->type)) return false;
    switch (attribute->type) {
    case WMT_TYPE_STRING:  // an odd last byte is not part of the text
        attribute->value.assign(bytes, bytes + (length & ~1u));
        return true;
    case WMT_TYPE_BINARY:
        attribute->value.assign(bytes, bytes + length);
        return true;
    case WMT_TYPE_BOOL:  // four bytes here, two in the metadata objects
        if (length != 4 && length != 2) return false;
        // Any nonzero number becomes TRUE, so both stored widths give the same BOOL-sized value.
        attribute->value = hostValue<BOOL>((length == 4 ? readLe32(bytes) : readLe16(bytes)) != 0 ? TRUE : FALSE);
        return true;
    case WMT_TYPE_DWORD:
        if (length != 4) return false;
        attribute->value = hostValue<DWORD>(readLe32(bytes));
        return true;
    case WMT_TYPE_QWORD:
        if (length != 8) return false;
        attribute->value = hostValue<QWORD>(readLe64(bytes));
        return true;
    case WMT_TYPE_WORD:
        if (length != 2) return false;
        attribute->value = hostValue<WORD>(readLe16(bytes));
        return true;
    default:
        return false;
    }
}

}  // namespace

bool readAt(std::FILE *file, QWORD offset, BYTE *bytes, size_t count) {
    // A larger offset would turn negative in off_t. A short read also counts as failure.
    if (offset > static_cast<QWORD>(INT64_MAX)) return false;
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fread(bytes, 1, count, file) == count;
}

bool readHeader(std::FILE *file, std::vector<BYTE> *header) {
    struct stat info;
    // fstat sees the size on disk, not bytes waiting in the stream's buffer, so a caller that has
    // just written must flush first.
    if (fstat(fileno(file), &info) != 0) return false;
    BYTE start[kHeaderObjectBytes];
    if (!readAt(file, 0, start, sizeof start) || !isGuid(start, kHeaderObject)) return false;
    const QWORD headerSize = readLe64(start + 16);
    // Checked before the resize, so a damaged size cannot cause a huge allocation. The lower bound
    // also keeps the subtraction in forEachHeaderObject from wrapping.
    if (headerSize < sizeof start || headerSize > static_cast<QWORD>(info.st_size) || headerSize > kLargestHeader)
        return false;
    header->resize(static_cast<size_t>(headerSize));
    return readAt(file, 0, header->data(), header->size());
}

HeaderObjects readHeaderObjects(std::FILE *file) {
    HeaderObjects found;
    std::vector<BYTE> header;
    // Without a readable header the defaults go back: consistent is false, but countsFit is still
    // true because no count was seen.
    if (!readHeader(file, &header)) return found;

    found.consistent = true;
    int extendedCount = 0;
    // The first object of each kind is the one kept. A second extended content description is
    // still counted and checked, and makes the header inconsistent.
    const bool fits = forEachHeaderObject(header, [&](const ObjectView &object) {
        if (isGuid(object.bytes, kFilePropertiesObject) && object.size >= file_properties::kBytes &&
            !found.properties.present)
            found.properties = decodeFileProperties(object.bytes);
        if (isGuid(object.bytes, kContentDescriptionObject) && found.description.empty())
            found.description.assign(object.bytes, object.bytes + object.size);
        if (isGuid(object.bytes, kExtendedContentDescriptionObject)) {
            if (++extendedCount == 1) found.extendedContent.assign(object.bytes, object.bytes + object.size);
            if (!countFits(object, kMinDescriptorBytes)) found.consistent = found.countsFit = false;
        }
        if (isGuid(object.bytes, kHeaderExtensionObject)) inspectHeaderExtension(object, &found);
    });
    if (!fits || extendedCount > 1) found.consistent = false;
    return found;
}

std::vector<Attribute> descriptionTexts(const std::vector<BYTE> &object) {
    std::vector<Attribute> texts;
    // All the 16-bit lengths come first, then the texts in the same order without gaps. With five
    // texts the first starts at 24 + 10 = 34; lengths of 6, 0 and 4 put the third at 40.
    size_t at = kObjectHeaderBytes + kDescriptionTexts * 2;
    if (object.size() < at) return texts;
    for (size_t i = 0; i < kDescriptionTexts; ++i) {
        const WORD length = readLe16(&object[kObjectHeaderBytes + 2 * i]);
        // A text that runs past the object ends the reading, and those before it are still
        // returned.
        if (object.size() - at < length) break;
        // A length of 1 cannot hold a character and is skipped like 0, though its byte is still
        // stepped over.
        if (length >= 2)
            texts.push_back(
                Attribute{kDescriptionNames[i], WMT_TYPE_STRING, stringValue(storedText(&object[at], length))});
        at += length;
    }
    return texts;
}

std::vector<Attribute> extendedContent(const std::vector<BYTE> &object) {
    std::vector<Attribute> values;
    size_t at = kObjectHeaderBytes;
    if (object.size() < at + 2) return values;
    const WORD count = readLe16(&object[at]);
    at += 2;
    for (WORD i = 0; i < count && at + 2 <= object.size(); ++i) {
        const WORD nameLength = readLe16(&object[at]);
        // An entry needs its 2-byte name length, the name, and 4 bytes for type and value length.
        // The name "ab" with its terminator takes 6 bytes, so 12 must be there before the value.
        if (object.size() - at < 2u + nameLength + 4u) break;
        Attribute attribute;
        attribute.name = storedText(&object[at + 2], nameLength);
        at += 2u + nameLength;
        const WORD code = readLe16(&object[at]);
        const WORD valueLength = readLe16(&object[at + 2]);
        at += 4;
        if (object.size() - at < valueLength) break;
        // An unnamed or ill-fitting entry is dropped, but the position still moves past its value
        // so the following ones are read correctly.
        if (!attribute.name.empty() && descriptorValue(code, &object[at], valueLength, &attribute))
            values.push_back(std::move(attribute));
        at += valueLength;
    }
    return values;
}

}  // namespace asf
}  // namespace mediaruntime

#include "file_attributes.h"

#include "asf_objects.h"
#include "regular_file.h"

#include <taglib/asffile.h>
#include <taglib/asftag.h>
#include <taglib/tfilestream.h>

#include <cstdio>
#include <algorithm>
#include <cstring>

#include <sys/stat.h>

namespace mediaruntime {
namespace {

constexpr size_t kFilePropertiesBytes = 104;
constexpr DWORD kBroadcastFlag = 0x1;        // durations are not valid
constexpr QWORD kUnitsPerMillisecond = 10000;

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

bool readAt(std::FILE *file, QWORD offset, BYTE *bytes, size_t count) {
    if (offset > static_cast<QWORD>(INT64_MAX)) return false;
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fread(bytes, 1, count, file) == count;
}

FileProperties decodeFileProperties(const BYTE *object) {
    FileProperties properties;
    properties.present = true;
    properties.fileSize = asf::readLe64(object + 40);
    QWORD playDuration = asf::readLe64(object + 64);
    QWORD prerollUnits = asf::readLe64(object + 80) * kUnitsPerMillisecond;
    DWORD flags = asf::readLe32(object + 88);
    properties.maxBitrate = asf::readLe32(object + 100);
    if ((flags & kBroadcastFlag) == 0 && playDuration > prerollUnits) properties.playDuration = playDuration - prerollUnits;
    return properties;
}

std::u16string utf16Of(const TagLib::String &text) {
    TagLib::ByteVector bytes = text.data(TagLib::String::UTF16LE);
    std::u16string result(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < result.size(); ++i)
        result[i] = static_cast<char16_t>(static_cast<BYTE>(bytes[2 * i]) | static_cast<BYTE>(bytes[2 * i + 1]) << 8);
    return result;
}

std::vector<BYTE> bytesOf(const TagLib::ByteVector &data) { return std::vector<BYTE>(data.begin(), data.end()); }

template <typename T>
std::vector<BYTE> bytesOfValue(T value) {
    std::vector<BYTE> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

std::vector<BYTE> stringValue(const std::u16string &text) {
    std::vector<BYTE> bytes((text.size() + 1) * 2, 0);
    std::memcpy(bytes.data(), text.data(), text.size() * 2);
    return bytes;
}

// The value as the runtime hands it out, with the runtime's type.
bool convertAttribute(const TagLib::String &name, const TagLib::ASF::Attribute &attribute, WMT_ATTR_DATATYPE *type,
                      std::vector<BYTE> *value) {
    switch (attribute.type()) {
    case TagLib::ASF::Attribute::UnicodeType:
        *type = WMT_TYPE_STRING;
        *value = stringValue(utf16Of(attribute.toString()));
        return true;
    case TagLib::ASF::Attribute::BytesType:
        *type = WMT_TYPE_BINARY;
        // TagLib keeps a picture it could parse as a picture only.
        *value = bytesOf(attribute.toByteVector().isEmpty() && name == "WM/Picture" ? attribute.toPicture().render()
                                                                                      : attribute.toByteVector());
        return true;
    case TagLib::ASF::Attribute::BoolType:
        *type = WMT_TYPE_BOOL;
        *value = bytesOfValue<BOOL>(attribute.toBool() ? TRUE : FALSE);
        return true;
    case TagLib::ASF::Attribute::DWordType:
        *type = WMT_TYPE_DWORD;
        *value = bytesOfValue<DWORD>(attribute.toUInt());
        return true;
    case TagLib::ASF::Attribute::QWordType:
        *type = WMT_TYPE_QWORD;
        *value = bytesOfValue<QWORD>(attribute.toULongLong());
        return true;
    case TagLib::ASF::Attribute::WordType:
        *type = WMT_TYPE_WORD;
        *value = bytesOfValue<WORD>(attribute.toUShort());
        return true;
    case TagLib::ASF::Attribute::GuidType:
        *type = WMT_TYPE_GUID;
        *value = bytesOf(attribute.toByteVector());
        return value->size() == sizeof(GUID);
    }
    return false;
}

}  // namespace

bool fileNameToPath(const WCHAR *name, std::string *path) {
    if (name == nullptr || name[0] == 0) return false;
    int bytes = WideCharToMultiByte(CP_ACP, 0, name, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) return false;
    path->assign(static_cast<size_t>(bytes), '\0');
    if (WideCharToMultiByte(CP_ACP, 0, name, -1, &(*path)[0], bytes, nullptr, nullptr) != bytes) return false;
    path->resize(static_cast<size_t>(bytes - 1));
    return true;
}

// Object ids of the header extension and the two metadata objects it holds.
const GUID kHeaderExtensionObject = {0x5FBF03B5, 0xA92E, 0x11CF, {0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};
const GUID kMetadataObject = {0xC5F8CBEA, 0x5BAF, 0x4877, {0x84, 0x67, 0xAA, 0x8C, 0x44, 0xFA, 0x4C, 0xCA}};
const GUID kMetadataLibraryObject = {0x44231C94, 0x9498, 0x49D1, {0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70, 0x54}};

// A header larger than this is taken as damaged (real ones, pictures
// included, stay far below).
constexpr QWORD kMaxHeaderBytes = 64u << 20;
// The smallest entry of an extended content description (lengths and type
// of an empty name and value) and of a metadata object.
constexpr size_t kMinDescriptorBytes = 8;
constexpr size_t kMinMetadataRecordBytes = 12;

WORD little16(const BYTE *bytes) { return static_cast<WORD>(bytes[0] | bytes[1] << 8); }

struct ObjectView {
    const BYTE *bytes;
    size_t size;  // the whole object, its id and size included
};

// The objects lying back to back in [bytes, bytes + size); false when one
// does not fit or fewer than `expected` are there (with expected 0: any).
template <typename Visit>
bool forEachObject(const BYTE *bytes, size_t size, DWORD expected, Visit visit) {
    size_t offset = 0;
    DWORD seen = 0;
    while (offset + asf::kObjectHeaderBytes <= size && (expected == 0 || seen < expected)) {
        QWORD objectSize = asf::readLe64(bytes + offset + 16);
        if (objectSize < asf::kObjectHeaderBytes || objectSize > size - offset) return false;
        visit(ObjectView{bytes + offset, static_cast<size_t>(objectSize)});
        offset += static_cast<size_t>(objectSize);
        ++seen;
    }
    return expected == 0 ? offset == size : seen == expected;
}

// True when an object's 16-bit entry count could fit in its size.
bool countFits(const ObjectView &object, size_t minimumEntry) {
    if (object.size < asf::kObjectHeaderBytes + 2) return false;
    return little16(object.bytes + asf::kObjectHeaderBytes) * minimumEntry <= object.size - asf::kObjectHeaderBytes - 2;
}

// The header as read here. TagLib reads the counted entries of the
// description objects from the file as a stream, past their object's end,
// so a damaged count can make it build millions of empty entries; it is
// given only a header whose objects and counts are consistent.
struct HeaderObjects {
    FileProperties properties;
    std::vector<BYTE> description;      // content description object, or empty
    std::vector<BYTE> extendedContent;  // extended content description object, or empty
    bool hasMetadata = false;           // metadata objects in the header extension
    bool consistent = false;            // objects fit, one extended description, counts fit
    bool countsFit = true;              // every entry count fits its object
};

void inspectHeaderExtension(const ObjectView &extension, HeaderObjects *found) {
    const size_t dataStart = asf::kObjectHeaderBytes + 22;  // reserved id, reserved word, data size
    if (extension.size < dataStart || asf::readLe32(extension.bytes + dataStart - 4) != extension.size - dataStart) {
        found->consistent = false;
        return;
    }
    bool fits = forEachObject(extension.bytes + dataStart, extension.size - dataStart, 0, [&](const ObjectView &inner) {
        if (!asf::isGuid(inner.bytes, kMetadataObject) && !asf::isGuid(inner.bytes, kMetadataLibraryObject)) return;
        found->hasMetadata = true;
        if (!countFits(inner, kMinMetadataRecordBytes)) found->consistent = found->countsFit = false;
    });
    if (!fits) found->consistent = false;
}

HeaderObjects readHeaderObjects(std::FILE *file) {
    HeaderObjects found;
    struct stat info;
    if (fstat(fileno(file), &info) != 0) return found;
    BYTE start[30];
    if (!readAt(file, 0, start, sizeof start) || !asf::isGuid(start, asf::kHeaderObject)) return found;
    const QWORD headerSize = asf::readLe64(start + 16);
    const DWORD objects = asf::readLe32(start + 24);
    if (headerSize < sizeof start || headerSize > static_cast<QWORD>(info.st_size) || headerSize > kMaxHeaderBytes)
        return found;
    std::vector<BYTE> header(static_cast<size_t>(headerSize));
    if (!readAt(file, 0, header.data(), header.size())) return found;

    found.consistent = true;
    int extendedCount = 0;
    bool fits = forEachObject(header.data() + sizeof start, header.size() - sizeof start, objects, [&](const ObjectView &object) {
        if (asf::isGuid(object.bytes, asf::kFilePropertiesObject) && object.size >= kFilePropertiesBytes &&
            !found.properties.present)
            found.properties = decodeFileProperties(object.bytes);
        if (asf::isGuid(object.bytes, asf::kContentDescriptionObject) && found.description.empty())
            found.description.assign(object.bytes, object.bytes + object.size);
        if (asf::isGuid(object.bytes, asf::kExtendedContentDescriptionObject)) {
            if (++extendedCount == 1) found.extendedContent.assign(object.bytes, object.bytes + object.size);
            if (!countFits(object, kMinDescriptorBytes)) found.consistent = found.countsFit = false;
        }
        if (asf::isGuid(object.bytes, kHeaderExtensionObject)) inspectHeaderExtension(object, &found);
    });
    if (!fits || extendedCount > 1) found.consistent = false;
    return found;
}

// A descriptor's value in the form the header interface hands out, or
// false for one whose length does not fit its type.
bool descriptorValue(WORD storedType, const BYTE *bytes, WORD length, WMT_ATTR_DATATYPE *type,
                     std::vector<BYTE> *value) {
    switch (storedType) {
    case 0:  // UTF-16 text; an odd last byte is not part of it
        *type = WMT_TYPE_STRING;
        value->assign(bytes, bytes + (length & ~1u));
        return true;
    case 1:
        *type = WMT_TYPE_BINARY;
        value->assign(bytes, bytes + length);
        return true;
    case 2:  // four bytes here, two in the metadata objects
        if (length != 4 && length != 2) return false;
        *type = WMT_TYPE_BOOL;
        *value = bytesOfValue<BOOL>((length == 4 ? asf::readLe32(bytes) : little16(bytes)) != 0 ? TRUE : FALSE);
        return true;
    case 3:
        if (length != 4) return false;
        *type = WMT_TYPE_DWORD;
        *value = bytesOfValue<DWORD>(asf::readLe32(bytes));
        return true;
    case 4:
        if (length != 8) return false;
        *type = WMT_TYPE_QWORD;
        *value = bytesOfValue<QWORD>(asf::readLe64(bytes));
        return true;
    case 5:
        if (length != 2) return false;
        *type = WMT_TYPE_WORD;
        *value = bytesOfValue<WORD>(little16(bytes));
        return true;
    }
    return false;
}

// UTF-16LE text up to its terminator (or its end, when it has none).
std::u16string descriptorName(const BYTE *bytes, WORD length) {
    std::u16string name;
    for (WORD i = 0; i + 1 < length && little16(bytes + i) != 0; i += 2)
        name.push_back(static_cast<char16_t>(little16(bytes + i)));
    return name;
}

void FileAttributes::clear() {
    tags_ = AttributeStore();
    properties_ = FileProperties();
    countsFit_ = true;
    loaded_ = false;
}

// A tag whose value the header interface cannot express (longer than its
// 16-bit length, a stream's own tag) is left out; the first of several
// values of one name is the one shown.
void FileAttributes::addTag(WORD streamNumber, const WCHAR *name, WMT_ATTR_DATATYPE type,
                            const std::vector<BYTE> &value) {
    if (streamNumber != 0 || value.size() > 0xFFFF) return;
    WORD file = 0, length = 0;
    WMT_ATTR_DATATYPE existing;
    if (tags_.getByName(&file, name, &existing, nullptr, &length) == S_OK) return;
    tags_.set(0, name, type, value.empty() ? reinterpret_cast<const BYTE *>("") : value.data(),
              static_cast<WORD>(value.size()));
}

// "Duration", "Bitrate" and "FileSize": the values the file properties hold,
// by the same size-then-data rule as every attribute.
HRESULT FileAttributes::getByName(WORD *streamNumber, const WCHAR *name, WMT_ATTR_DATATYPE *type, BYTE *value,
                                  WORD *length) const {
    if (streamNumber == nullptr || name == nullptr || type == nullptr || length == nullptr) return E_POINTER;
    std::u16string key(name);
    bool fileValue = *streamNumber == 0 && properties_.present &&
                     (key == g_wszWMDuration || key == g_wszWMBitrate || key == g_wszWMFileSize);
    if (!fileValue) return tags_.getByName(streamNumber, name, type, value, length);

    QWORD wide = key == g_wszWMDuration ? properties_.playDuration : properties_.fileSize;
    DWORD narrow = properties_.maxBitrate;
    bool isBitrate = key == g_wszWMBitrate;
    const WORD needed = isBitrate ? sizeof narrow : sizeof wide;
    *type = isBitrate ? WMT_TYPE_DWORD : WMT_TYPE_QWORD;
    if (value != nullptr) {
        if (*length < needed) {
            *length = needed;
            return NS_E_SDK_BUFFERTOOSMALL;
        }
        std::memcpy(value, isBitrate ? static_cast<const void *>(&narrow) : &wide, needed);
    }
    *length = needed;
    return S_OK;
}

HRESULT FileAttributes::load(const std::string &path) {
    clear();
    std::unique_ptr<std::FILE, FileCloser> file(openRegularFile(path, FileUse::Read));
    if (!file) return NS_E_FILE_OPEN_FAILED;
    HeaderObjects objects = readHeaderObjects(file.get());
    file.reset();
    if (!objects.properties.present) return NS_E_INVALID_INPUT_FORMAT;
    properties_ = objects.properties;
    countsFit_ = objects.countsFit;
    // Where a name is stored more than once: the content description's
    // texts, then the extended content description's values, then what the
    // metadata objects hold.
    addDescription(objects.description);
    addExtendedContent(objects.extendedContent);
    if (objects.hasMetadata && objects.consistent) addMetadata(path);
    loaded_ = true;
    return S_OK;
}

// The five texts. A length of 0 is how the object says a text is not set;
// a text stored as only its terminator is there and empty, as an empty
// string in the extended content description is.
void FileAttributes::addDescription(const std::vector<BYTE> &object) {
    const WCHAR *names[] = {g_wszWMTitle, g_wszWMAuthor, g_wszWMCopyright, g_wszWMDescription, u"Rating"};
    size_t at = asf::kObjectHeaderBytes + 5 * 2;
    if (object.size() < at) return;
    for (int i = 0; i < 5; ++i) {
        const WORD length = little16(&object[asf::kObjectHeaderBytes + 2 * i]);
        if (object.size() - at < length) return;
        if (length >= 2) addTag(0, names[i], WMT_TYPE_STRING, stringValue(descriptorName(&object[at], length)));
        at += length;
    }
}

// Every length is checked against what is left of the object.
void FileAttributes::addExtendedContent(const std::vector<BYTE> &object) {
    size_t at = asf::kObjectHeaderBytes;
    if (object.size() < at + 2) return;
    const WORD count = little16(&object[at]);
    at += 2;
    for (WORD i = 0; i < count && at + 2 <= object.size(); ++i) {
        const WORD nameLength = little16(&object[at]);
        if (object.size() - at < 2u + nameLength + 4u) return;
        std::u16string name = descriptorName(&object[at + 2], nameLength);
        at += 2u + nameLength;
        const WORD storedType = little16(&object[at]);
        const WORD valueLength = little16(&object[at + 2]);
        at += 4;
        if (object.size() - at < valueLength) return;
        WMT_ATTR_DATATYPE type;
        std::vector<BYTE> value;
        if (!name.empty() && descriptorValue(storedType, &object[at], valueLength, &type, &value))
            addTag(0, name.c_str(), type, value);
        at += valueLength;
    }
}

// The metadata objects' values, through TagLib (which also hands back the
// description objects' values; those are there already and stay first).
void FileAttributes::addMetadata(const std::string &path) {
    TagLib::FileStream stream(path.c_str(), true);
    if (!stream.isOpen()) return;
    TagLib::ASF::File file(&stream, false);
    const TagLib::ASF::Tag *found = file.isValid() ? file.tag() : nullptr;
    if (found == nullptr) return;
    const TagLib::ASF::Tag &tag = *found;
    for (const auto &named : tag.attributeListMap()) {
        // A damaged descriptor count leaves runs of nameless entries.
        if (named.first.isEmpty()) continue;
        std::u16string name = utf16Of(named.first);
        for (const TagLib::ASF::Attribute &attribute : named.second) {
            WMT_ATTR_DATATYPE type;
            std::vector<BYTE> value;
            if (!convertAttribute(named.first, attribute, &type, &value)) continue;
            int streamNumber = attribute.stream();
            addTag(static_cast<WORD>(streamNumber < 0 ? 0 : streamNumber), name.c_str(), type, value);
        }
    }
}

}  // namespace mediaruntime

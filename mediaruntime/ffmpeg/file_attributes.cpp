#include "file_attributes.h"

#include "asf_objects.h"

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

// The two header objects read here: the file properties, and the extended
// content description, whose order of values TagLib does not keep apart
// from the metadata objects'.
struct HeaderObjects {
    FileProperties properties;
    std::vector<BYTE> extendedContent;  // the whole object, or empty
};

// Walks the header's objects by their sizes without reading the others, so
// a damaged size costs a seek, never an allocation beyond the file's size.
HeaderObjects readHeaderObjects(const std::string &path) {
    HeaderObjects found;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    struct stat info;
    if (!file || fstat(fileno(file.get()), &info) != 0) return found;
    const QWORD fileSize = static_cast<QWORD>(info.st_size);
    BYTE header[30];
    if (!readAt(file.get(), 0, header, sizeof header) || !asf::isGuid(header, asf::kHeaderObject)) return found;
    const QWORD headerEnd = std::min<QWORD>(asf::readLe64(header + 16), fileSize);
    const DWORD objects = asf::readLe32(header + 24);
    QWORD offset = sizeof header;
    for (DWORD i = 0; i < objects && offset + asf::kObjectHeaderBytes <= headerEnd; ++i) {
        BYTE object[kFilePropertiesBytes];
        if (!readAt(file.get(), offset, object, asf::kObjectHeaderBytes)) break;
        const QWORD size = asf::readLe64(object + 16);
        if (size < asf::kObjectHeaderBytes || size > headerEnd - offset) break;
        if (asf::isGuid(object, asf::kFilePropertiesObject) && size >= kFilePropertiesBytes && !found.properties.present &&
            readAt(file.get(), offset, object, kFilePropertiesBytes))
            found.properties = decodeFileProperties(object);
        if (asf::isGuid(object, asf::kExtendedContentDescriptionObject) && found.extendedContent.empty()) {
            found.extendedContent.resize(static_cast<size_t>(size));
            if (!readAt(file.get(), offset, found.extendedContent.data(), found.extendedContent.size()))
                found.extendedContent.clear();
        }
        offset += size;
    }
    return found;
}

WORD little16(const BYTE *bytes) { return static_cast<WORD>(bytes[0] | bytes[1] << 8); }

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

std::u16string descriptorName(const BYTE *bytes, WORD length) {
    std::u16string name;
    for (WORD i = 0; i + 1 < length; i += 2) name.push_back(static_cast<char16_t>(little16(bytes + i)));
    while (!name.empty() && name.back() == 0) name.pop_back();
    return name;
}

void FileAttributes::clear() {
    tags_ = AttributeStore();
    properties_ = FileProperties();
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
    HeaderObjects objects = readHeaderObjects(path);
    properties_ = objects.properties;

    TagLib::FileStream stream(path.c_str(), true);
    if (!stream.isOpen()) return NS_E_FILE_OPEN_FAILED;
    TagLib::ASF::File file(&stream, false);
    const TagLib::ASF::Tag *tag = file.isValid() ? file.tag() : nullptr;
    if (tag == nullptr && !properties_.present) return NS_E_INVALID_INPUT_FORMAT;
    // First of all the content description's texts, then the extended
    // content description's values, then what only the metadata objects hold.
    if (tag != nullptr) addDescription(*tag);
    addExtendedContent(objects.extendedContent);
    if (tag != nullptr) addTags(*tag);
    loaded_ = true;
    return S_OK;
}

void FileAttributes::addDescription(const TagLib::ASF::Tag &tag) {
    // An empty text is stored as absent.
    const std::pair<const WCHAR *, TagLib::String> described[] = {
        {g_wszWMTitle, tag.title()},         {g_wszWMAuthor, tag.artist()}, {g_wszWMCopyright, tag.copyright()},
        {g_wszWMDescription, tag.comment()}, {u"Rating", tag.rating()},
    };
    for (const auto &entry : described)
        if (!entry.second.isEmpty()) addTag(0, entry.first, WMT_TYPE_STRING, stringValue(utf16Of(entry.second)));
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

void FileAttributes::addTags(const TagLib::ASF::Tag &tag) {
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

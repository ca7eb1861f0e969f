#include "file_attributes.h"

#include "asf_objects.h"

#include <taglib/asffile.h>
#include <taglib/asftag.h>
#include <taglib/tfilestream.h>

#include <cstdio>
#include <cstring>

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

// Walks the header's objects by their sizes without reading the others, so
// a damaged size costs a seek, never an allocation.
FileProperties readFileProperties(const std::string &path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return {};
    BYTE header[30];
    if (!readAt(file.get(), 0, header, sizeof header) || !asf::isGuid(header, asf::kHeaderObject)) return {};
    QWORD headerEnd = asf::readLe64(header + 16);
    DWORD objects = asf::readLe32(header + 24);
    QWORD offset = sizeof header;
    for (DWORD i = 0; i < objects && offset + asf::kObjectHeaderBytes <= headerEnd; ++i) {
        BYTE object[kFilePropertiesBytes];
        if (!readAt(file.get(), offset, object, asf::kObjectHeaderBytes)) break;
        QWORD size = asf::readLe64(object + 16);
        if (size < asf::kObjectHeaderBytes || size > headerEnd - offset) break;
        if (asf::isGuid(object, asf::kFilePropertiesObject) && size >= kFilePropertiesBytes) {
            if (!readAt(file.get(), offset, object, kFilePropertiesBytes)) break;
            return decodeFileProperties(object);
        }
        offset += size;
    }
    return {};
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
    properties_ = readFileProperties(path);

    TagLib::FileStream stream(path.c_str(), true);
    if (!stream.isOpen()) return NS_E_FILE_OPEN_FAILED;
    TagLib::ASF::File file(&stream, false);
    const TagLib::ASF::Tag *tag = file.isValid() ? file.tag() : nullptr;
    if (tag == nullptr && !properties_.present) return NS_E_INVALID_INPUT_FORMAT;
    if (tag != nullptr) addTags(*tag);
    loaded_ = true;
    return S_OK;
}

void FileAttributes::addTags(const TagLib::ASF::Tag &tag) {
    // The content description's texts; an empty one is stored as absent.
    const std::pair<const WCHAR *, TagLib::String> described[] = {
        {g_wszWMTitle, tag.title()},         {g_wszWMAuthor, tag.artist()}, {g_wszWMCopyright, tag.copyright()},
        {g_wszWMDescription, tag.comment()}, {u"Rating", tag.rating()},
    };
    for (const auto &entry : described)
        if (!entry.second.isEmpty()) addTag(0, entry.first, WMT_TYPE_STRING, stringValue(utf16Of(entry.second)));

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

#include "file_attributes.h"

#include "regular_file.h"

#include <taglib/asffile.h>
#include <taglib/asftag.h>
#include <taglib/tfilestream.h>

#include <cstdio>
#include <cstring>

namespace mediaruntime {
namespace {

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

// TagLib's own UTF-16 units, taken as they are: through UTF-8 (to8Bit) a
// text with half a surrogate pair in it would come back empty.
std::u16string utf16Of(const TagLib::String &text) {
    TagLib::ByteVector bytes = text.data(TagLib::String::UTF16LE);
    std::u16string result(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < result.size(); ++i)
        result[i] = static_cast<char16_t>(static_cast<BYTE>(bytes[2 * i]) | static_cast<BYTE>(bytes[2 * i + 1]) << 8);
    return result;
}

std::vector<BYTE> bytesOf(const TagLib::ByteVector &data) { return std::vector<BYTE>(data.begin(), data.end()); }

// The value as the runtime hands it out, with the runtime's type.
bool convertAttribute(const TagLib::String &name, const TagLib::ASF::Attribute &attribute, WMT_ATTR_DATATYPE *type,
                      std::vector<BYTE> *value) {
    switch (attribute.type()) {
    case TagLib::ASF::Attribute::UnicodeType:
        *type = WMT_TYPE_STRING;
        *value = asf::stringValue(utf16Of(attribute.toString()));
        return true;
    case TagLib::ASF::Attribute::BytesType:
        *type = WMT_TYPE_BINARY;
        // TagLib keeps a picture it could parse as a picture only.
        *value = bytesOf(attribute.toByteVector().isEmpty() && name == "WM/Picture" ? attribute.toPicture().render()
                                                                                    : attribute.toByteVector());
        return true;
    case TagLib::ASF::Attribute::BoolType:
        *type = WMT_TYPE_BOOL;
        *value = asf::hostValue<BOOL>(attribute.toBool() ? TRUE : FALSE);
        return true;
    case TagLib::ASF::Attribute::DWordType:
        *type = WMT_TYPE_DWORD;
        *value = asf::hostValue<DWORD>(attribute.toUInt());
        return true;
    case TagLib::ASF::Attribute::QWordType:
        *type = WMT_TYPE_QWORD;
        *value = asf::hostValue<QWORD>(attribute.toULongLong());
        return true;
    case TagLib::ASF::Attribute::WordType:
        *type = WMT_TYPE_WORD;
        *value = asf::hostValue<WORD>(attribute.toUShort());
        return true;
    case TagLib::ASF::Attribute::GuidType:
        *type = WMT_TYPE_GUID;
        *value = bytesOf(attribute.toByteVector());
        return value->size() == sizeof(GUID);
    }
    return false;
}

}  // namespace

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
    const asf::HeaderObjects objects = asf::readHeaderObjects(file.get());
    file.reset();
    if (!objects.properties.present) return NS_E_INVALID_INPUT_FORMAT;
    properties_ = objects.properties;
    countsFit_ = objects.countsFit;
    // Where a name is stored more than once: the content description's
    // texts, then the extended content description's values, then what the
    // metadata objects hold.
    addTags(asf::descriptionTexts(objects.description));
    addTags(asf::extendedContent(objects.extendedContent));
    if (objects.hasMetadata && objects.consistent) addMetadata(path);
    loaded_ = true;
    return S_OK;
}

void FileAttributes::addTags(const std::vector<Attribute> &attributes) {
    for (const Attribute &attribute : attributes) addTag(0, attribute.name.c_str(), attribute.type, attribute.value);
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

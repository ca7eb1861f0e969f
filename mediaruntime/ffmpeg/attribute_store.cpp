#include "attribute_store.h"

#include "asf_objects.h"
#include "no_throw.h"

#include <cstring>

namespace mediaruntime {
namespace {

// The five texts of the content description object, in their stored order.
const char16_t *const kDescriptionNames[] = {u"Title", u"Author", u"Copyright", u"Description", u"Rating"};

// Values the file itself determines; a tag of the same name would
// contradict it.
const char16_t *const kReadOnlyNames[] = {u"Duration", u"Bitrate", u"FileSize", u"Seekable", u"Stridable",
                                          u"Broadcast", u"HasAudio", u"HasVideo", u"Is_Protected"};

bool isOneOf(const std::u16string &name, const char16_t *const *names, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (name == names[i]) return true;
    return false;
}

bool isDescriptionName(const std::u16string &name) {
    return isOneOf(name, kDescriptionNames, sizeof kDescriptionNames / sizeof *kDescriptionNames);
}

// The value type codes of the extended content description object.
bool extendedTypeOf(WMT_ATTR_DATATYPE type, WORD *code) {
    switch (type) {
    case WMT_TYPE_STRING: *code = 0; return true;
    case WMT_TYPE_BINARY: *code = 1; return true;
    case WMT_TYPE_BOOL: *code = 2; return true;
    case WMT_TYPE_DWORD: *code = 3; return true;
    case WMT_TYPE_QWORD: *code = 4; return true;
    case WMT_TYPE_WORD: *code = 5; return true;
    default: return false;
    }
}

bool sizeFitsType(WMT_ATTR_DATATYPE type, WORD length) {
    switch (type) {
    case WMT_TYPE_DWORD:
    case WMT_TYPE_BOOL: return length == 4;
    case WMT_TYPE_QWORD: return length == 8;
    case WMT_TYPE_WORD: return length == 2;
    case WMT_TYPE_STRING: return length % 2 == 0;
    case WMT_TYPE_BINARY: return true;
    default: return false;
    }
}

// The value in the file's byte order (little-endian numbers; a BOOL is 0
// or 1 in four bytes).
std::vector<BYTE> storedValue(const Attribute &attribute) {
    std::vector<BYTE> out;
    DWORD dword = 0;
    QWORD qword = 0;
    WORD word = 0;
    switch (attribute.type) {
    case WMT_TYPE_DWORD:
        std::memcpy(&dword, attribute.value.data(), 4);
        asf::appendLe32(out, dword);
        break;
    case WMT_TYPE_BOOL:
        std::memcpy(&dword, attribute.value.data(), 4);
        asf::appendLe32(out, dword != 0 ? 1 : 0);
        break;
    case WMT_TYPE_QWORD:
        std::memcpy(&qword, attribute.value.data(), 8);
        asf::appendLe64(out, qword);
        break;
    case WMT_TYPE_WORD:
        std::memcpy(&word, attribute.value.data(), 2);
        asf::appendLe16(out, word);
        break;
    default:  // strings are UTF-16LE already, bytes are bytes
        out = attribute.value;
        break;
    }
    return out;
}

void appendUtf16(std::vector<BYTE> &out, const std::u16string &text) {
    for (char16_t c : text) asf::appendLe16(out, static_cast<WORD>(c));
    asf::appendLe16(out, 0);
}

}  // namespace

HRESULT AttributeStore::set(WORD streamNumber, const WCHAR *name, WMT_ATTR_DATATYPE type, const BYTE *value,
                            WORD length) {
    return noThrow([&]() -> HRESULT {
        if (name == nullptr) return E_POINTER;
        if (streamNumber != 0) return NS_E_INVALID_REQUEST;
        std::u16string key(reinterpret_cast<const char16_t *>(name));
        if (key.empty() || key.size() > 0x3FFE) return E_INVALIDARG;
        if (isOneOf(key, kReadOnlyNames, sizeof kReadOnlyNames / sizeof *kReadOnlyNames)) return E_INVALIDARG;
        if (value == nullptr && length == 0) {
            for (auto it = attributes_.begin(); it != attributes_.end(); ++it) {
                if (it->name == key) {
                    attributes_.erase(it);
                    break;
                }
            }
            return S_OK;
        }
        if (value == nullptr) return E_POINTER;
        WORD code;
        if (!extendedTypeOf(type, &code) || !sizeFitsType(type, length)) return E_INVALIDARG;
        if (isDescriptionName(key) && type != WMT_TYPE_STRING) return E_INVALIDARG;

        Attribute attribute{key, type, std::vector<BYTE>(value, value + length)};
        if (type == WMT_TYPE_STRING && (length == 0 || value[length - 2] != 0 || value[length - 1] != 0)) {
            if (length > 0xFFFD) return E_INVALIDARG;
            attribute.value.push_back(0);
            attribute.value.push_back(0);
        }
        for (Attribute &existing : attributes_) {
            if (existing.name == key) {
                existing = std::move(attribute);
                return S_OK;
            }
        }
        // The extended content description counts its entries in 16 bits.
        if (attributes_.size() >= 0xFFFF) return E_INVALIDARG;
        attributes_.push_back(std::move(attribute));
        return S_OK;
    });
}

const Attribute *AttributeStore::find(const std::u16string &name) const {
    for (const Attribute &attribute : attributes_)
        if (attribute.name == name) return &attribute;
    return nullptr;
}

// The value of a found attribute by the size-then-data rule.
static HRESULT copyOutValue(const Attribute &attribute, WMT_ATTR_DATATYPE *type, BYTE *value, WORD *length) {
    const WORD needed = static_cast<WORD>(attribute.value.size());
    *type = attribute.type;
    if (value != nullptr) {
        if (*length < needed) {
            *length = needed;
            return NS_E_SDK_BUFFERTOOSMALL;
        }
        if (needed > 0) std::memcpy(value, attribute.value.data(), needed);  // an empty value may have no bytes at all
    }
    *length = needed;
    return S_OK;
}

HRESULT AttributeStore::getByName(WORD *streamNumber, const WCHAR *name, WMT_ATTR_DATATYPE *type, BYTE *value,
                                  WORD *length) const {
    return noThrow([&]() -> HRESULT {
        if (streamNumber == nullptr || name == nullptr || type == nullptr || length == nullptr) return E_POINTER;
        if (*streamNumber != 0) return ASF_E_NOTFOUND;
        const Attribute *attribute = find(reinterpret_cast<const char16_t *>(name));
        if (attribute == nullptr) return ASF_E_NOTFOUND;
        return copyOutValue(*attribute, type, value, length);
    });
}

HRESULT AttributeStore::count(WORD streamNumber, WORD *count) const {
    if (count == nullptr) return E_POINTER;
    *count = streamNumber == 0 ? static_cast<WORD>(attributes_.size()) : 0;
    return S_OK;
}

HRESULT AttributeStore::getByIndex(WORD index, WORD *streamNumber, WCHAR *name, WORD *nameLength,
                                   WMT_ATTR_DATATYPE *type, BYTE *value, WORD *length) const {
    if (streamNumber == nullptr || nameLength == nullptr || type == nullptr || length == nullptr) return E_POINTER;
    if (*streamNumber != 0 || index >= attributes_.size()) return E_INVALIDARG;
    const Attribute &attribute = attributes_[index];
    const WORD nameNeeded = static_cast<WORD>(attribute.name.size() + 1);
    if (name != nullptr && *nameLength < nameNeeded) {
        *nameLength = nameNeeded;
        return NS_E_SDK_BUFFERTOOSMALL;
    }
    if (value != nullptr && *length < attribute.value.size()) {
        *length = static_cast<WORD>(attribute.value.size());
        return NS_E_SDK_BUFFERTOOSMALL;
    }
    if (name != nullptr) {
        attribute.name.copy(reinterpret_cast<char16_t *>(name), attribute.name.size());
        name[attribute.name.size()] = 0;
    }
    *nameLength = nameNeeded;
    return copyOutValue(attribute, type, value, length);
}

std::vector<BYTE> AttributeStore::headerObjects(DWORD *objectCount) const {
    std::vector<BYTE> out;
    *objectCount = 0;

    std::vector<BYTE> texts[5];
    bool anyText = false;
    std::vector<const Attribute *> extended;
    for (const Attribute &attribute : attributes_) {
        bool described = false;
        for (size_t i = 0; i < 5; ++i) {
            if (attribute.name == kDescriptionNames[i]) {
                texts[i] = attribute.value;
                described = anyText = true;
            }
        }
        if (!described) extended.push_back(&attribute);
    }

    if (anyText) {
        size_t start = asf::beginObject(out, asf::kContentDescriptionObject);
        for (const std::vector<BYTE> &text : texts) asf::appendLe16(out, static_cast<WORD>(text.size()));
        for (const std::vector<BYTE> &text : texts) asf::appendBytes(out, text.data(), text.size());
        asf::finishObject(out, start);
        ++*objectCount;
    }
    if (!extended.empty()) {
        size_t start = asf::beginObject(out, asf::kExtendedContentDescriptionObject);
        asf::appendLe16(out, static_cast<WORD>(extended.size()));
        for (const Attribute *attribute : extended) {
            WORD code = 0;
            extendedTypeOf(attribute->type, &code);
            std::vector<BYTE> value = storedValue(*attribute);
            asf::appendLe16(out, static_cast<WORD>((attribute->name.size() + 1) * 2));
            appendUtf16(out, attribute->name);
            asf::appendLe16(out, code);
            asf::appendLe16(out, static_cast<WORD>(value.size()));
            asf::appendBytes(out, value.data(), value.size());
        }
        asf::finishObject(out, start);
        ++*objectCount;
    }
    return out;
}

}  // namespace mediaruntime

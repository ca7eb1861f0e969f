/*
 * Keeps a list of named, typed byte values for stream 0 and hands them back by name or by index.
 * set checks and normalises a value before it enters the list, so the read paths copy stored bytes
 * without checking them again. Names stay unique because set overwrites an existing entry. An
 * index holds only until an earlier entry is removed, which moves the later ones down.
 */
#include "attribute_store.h"

#include "asf/asf_format.h"
#include "no_throw.h"

#include <cstring>

namespace mediaruntime {
namespace {

// Values the file itself determines; a tag of the same name would
// contradict it.
const char16_t *const kReadOnlyNames[] = {u"Duration",  u"Bitrate",  u"FileSize", u"Seekable",    u"Stridable",
                                          u"Broadcast", u"HasAudio", u"HasVideo", u"Is_Protected"};

bool isOneOf(const std::u16string &name, const char16_t *const *names, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (name == names[i]) return true;
    return false;
}

// Types outside these cases are refused, so only the listed ones reach the list.
bool sizeFitsType(WMT_ATTR_DATATYPE type, WORD length) {
    switch (type) {
    case WMT_TYPE_DWORD:
    case WMT_TYPE_BOOL:
        return length == 4;
    case WMT_TYPE_QWORD:
        return length == 8;
    case WMT_TYPE_WORD:
        return length == 2;
    case WMT_TYPE_STRING:
        return length % 2 == 0;
    case WMT_TYPE_BINARY:
        return true;
    default:
        return false;
    }
}

// The value of a found attribute by the size-then-data rule.
HRESULT copyOutValue(const Attribute &attribute, WMT_ATTR_DATATYPE *type, BYTE *value, WORD *length) {
    // The cast loses nothing: set takes a WORD length and refuses a string whose added terminator
    // would overflow it.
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

}  // namespace

HRESULT AttributeStore::set(WORD streamNumber, const WCHAR *name, WMT_ATTR_DATATYPE type, const BYTE *value,
                            WORD length) {
    return noThrow([&]() -> HRESULT {
        if (name == nullptr) return E_POINTER;
        if (streamNumber != 0) return NS_E_INVALID_REQUEST;
        std::u16string key(reinterpret_cast<const char16_t *>(name));
        // At most 0x3FFE units plus the terminator make 0x3FFF, so the WORD name length in
        // getByIndex cannot wrap.
        if (key.empty() || key.size() > 0x3FFE) return E_INVALIDARG;
        if (isOneOf(key, kReadOnlyNames, sizeof kReadOnlyNames / sizeof *kReadOnlyNames)) return E_INVALIDARG;
        // Removal comes before the type checks, so type is ignored here, and removing an absent
        // name still succeeds.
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
        if (!sizeFitsType(type, length)) return E_INVALIDARG;
        if (asf::isDescriptionName(key) && type != WMT_TYPE_STRING) return E_INVALIDARG;

        Attribute attribute{key, type, std::vector<BYTE>(value, value + length)};
        // The length test must come first, as an empty string has no last two bytes to look at.
        // The length is even here, so those bytes are one whole character.
        if (type == WMT_TYPE_STRING && (length == 0 || value[length - 2] != 0 || value[length - 1] != 0)) {
            // Two more bytes must still fit a WORD: 0xFFFC grows to 0xFFFE, while an unterminated
            // 0xFFFE is refused.
            if (length > 0xFFFD) return E_INVALIDARG;
            attribute.value.push_back(0);
            attribute.value.push_back(0);
        }
        // Overwriting keeps the entry's index and may change its type. It precedes the limit
        // below, so a full list still accepts new values for names it holds.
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

// The pointer goes into the vector, so it is good only until the next set.
const Attribute *AttributeStore::find(const std::u16string &name) const {
    for (const Attribute &attribute : attributes_)
        if (attribute.name == name) return &attribute;
    return nullptr;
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

// Another stream counts as having no attributes rather than as an error. The cast is exact because
// set stops at 0xFFFF entries.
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
    // Counted in characters with the terminator: "Title" needs 6.
    const WORD nameNeeded = static_cast<WORD>(attribute.name.size() + 1);
    if (name != nullptr && *nameLength < nameNeeded) {
        *nameLength = nameNeeded;
        return NS_E_SDK_BUFFERTOOSMALL;
    }
    // Both sizes are checked before anything is copied, so a short value buffer leaves the name
    // buffer untouched too.
    if (value != nullptr && *length < attribute.value.size()) {
        *length = static_cast<WORD>(attribute.value.size());
        return NS_E_SDK_BUFFERTOOSMALL;
    }
    if (name != nullptr) {
        attribute.name.copy(reinterpret_cast<char16_t *>(name), attribute.name.size());
        // copy writes no terminator of its own.
        name[attribute.name.size()] = 0;
    }
    *nameLength = nameNeeded;
    return copyOutValue(attribute, type, value, length);
}

}  // namespace mediaruntime

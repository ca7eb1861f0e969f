/*
 * Answers attribute lookups from a journal held in memory. Open reads and parses the whole file
 * and closes it again, so later lookups touch journal_ alone. A second Open is refused until Close
 * has dropped the parsed records, and Close or a lookup with valid arguments gets
 * NS_E_INVALID_REQUEST while nothing is open.
 */
#include "editor.h"

#include "faults.h"
#include "utf8.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace wmvdouble {
namespace {

bool readWholeFile(const WCHAR *name, std::string *content) {
    // Binary mode matters: samples are raw bytes counted by length, and text mode would turn CR LF
    // into LF and shift every record after them.
    FILE *file = _wfopen(name, L"rb");
    if (!file) return false;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) content->append(chunk, got);
    std::fclose(file);
    return true;
}

}  // namespace

HRESULT STDMETHODCALLTYPE Editor::Open(const WCHAR *name) {
    return guarded([&]() -> HRESULT {
        if (HRESULT hr = injectedResult("EditorOpen")) return hr;
        if (!name) return E_POINTER;
        if (opened_) return NS_E_INVALID_REQUEST;
        std::string content;
        // parseJournal clears journal_ before it reads, so a failed Open leaves nothing that could
        // mix into the next try.
        if (!readWholeFile(name, &content) || !parseJournal(content, &journal_)) return NS_E_FILE_OPEN_FAILED;
        opened_ = true;
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE Editor::Close() {
    return guarded([&]() -> HRESULT {
        if (!opened_) return NS_E_INVALID_REQUEST;
        opened_ = false;
        journal_ = Journal();
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE Editor::GetAttributeByName(WORD *stream, LPCWSTR name, WMT_ATTR_DATATYPE *type, BYTE *value,
                                                     WORD *length) {
    return guarded([&]() -> HRESULT {
        if (!stream || !name || !type || !length) return E_INVALIDARG;
        if (!opened_) return NS_E_INVALID_REQUEST;
        const JournalAttribute *found = nullptr;
        std::string key = utf8(name);
        for (const JournalAttribute &a : journal_.attributes)
            if (a.name == key && a.stream == *stream) found = &a;  // the last one set wins, as in a real header
        if (!found) return ASF_E_NOTFOUND;
        *type = static_cast<WMT_ATTR_DATATYPE>(found->type);
        WORD size = static_cast<WORD>(found->value.size());
        if (!value) {
            *length = size;
            return S_OK;
        }
        // A 4-byte value asked for with *length 2 copies nothing and sets *length to 4, so the
        // caller can retry.
        if (*length < size) {
            *length = size;
            return NS_E_SDK_BUFFERTOOSMALL;
        }
        std::memcpy(value, found->value.data(), size);
        *length = size;
        return S_OK;
    });
}

}  // namespace wmvdouble

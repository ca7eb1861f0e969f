/*
 * Opens and closes a file's attributes for the header getters the editor inherits, with open_
 * deciding which calls are allowed: one file at a time, closed before the next.
 */
#include "metadata_editor.h"

#include "regular_file.h"

#include <new>

namespace mediaruntime {

HRESULT MetadataEditor::Open(const WCHAR *fileName) {
    if (fileName == nullptr) return E_POINTER;
    if (open_) return NS_E_INVALID_REQUEST;
    std::string path;
    if (!pathOfFileName(fileName, &path)) return E_INVALIDARG;
    HRESULT result = openAttributes(path);
    // A failed load leaves the editor closed, so Open can be tried again without a Close.
    open_ = SUCCEEDED(result);
    return result;
}

HRESULT MetadataEditor::Close() {
    if (!open_) return NS_E_INVALID_REQUEST;
    closeAttributes();
    open_ = false;
    return S_OK;
}

// Nothing was changed, so there is nothing to write.
HRESULT MetadataEditor::Flush() { return open_ ? S_OK : NS_E_INVALID_REQUEST; }

}  // namespace mediaruntime

extern "C" HRESULT WMCreateEditor(IWMMetadataEditor **editor) {
    if (editor == nullptr) return E_POINTER;
    *editor = new (std::nothrow) mediaruntime::MetadataEditor();
    return *editor != nullptr ? S_OK : E_OUTOFMEMORY;
}

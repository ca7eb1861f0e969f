// The metadata editor: opens a journal file (journal_format.h) and answers
// IWMHeaderInfo::GetAttributeByName from its attribute lines.
#ifndef WMVCORE_DOUBLE_EDITOR_H
#define WMVCORE_DOUBLE_EDITOR_H

#include "com_base.h"
#include "header_info_stubs.h"
#include "journal_format.h"

namespace wmvdouble {

class Editor : public HeaderInfoStubs<ComObject<IWMMetadataEditor, IWMHeaderInfo>> {
public:
    HRESULT STDMETHODCALLTYPE Open(const WCHAR *name) override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE Flush() override { return opened_ ? S_OK : NS_E_INVALID_REQUEST; }

    HRESULT STDMETHODCALLTYPE GetAttributeByName(WORD *stream, LPCWSTR name, WMT_ATTR_DATATYPE *type, BYTE *value,
                                                 WORD *length) override;

private:
    bool opened_ = false;
    Journal journal_;
};

}  // namespace wmvdouble

#endif

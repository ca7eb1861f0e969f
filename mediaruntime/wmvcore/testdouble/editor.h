// The metadata editor: opens a journal file (journal_format.h) and answers
// IWMHeaderInfo::GetAttributeByName from its attribute lines.
#ifndef WMVCORE_DOUBLE_EDITOR_H
#define WMVCORE_DOUBLE_EDITOR_H

#include "com_base.h"
#include "journal_format.h"

namespace wmvdouble {

class Editor : public ComBase<IWMMetadataEditor, IWMHeaderInfo> {
public:
    HRESULT STDMETHODCALLTYPE Open(const WCHAR *name) override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE Flush() override { return opened_ ? S_OK : NS_E_INVALID_REQUEST; }

    HRESULT STDMETHODCALLTYPE GetAttributeCount(WORD, WORD *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAttributeByIndex(WORD, WORD *, WCHAR *, WORD *, WMT_ATTR_DATATYPE *, BYTE *,
                                                  WORD *) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetAttributeByName(WORD *stream, LPCWSTR name, WMT_ATTR_DATATYPE *type, BYTE *value,
                                                 WORD *length) override;
    HRESULT STDMETHODCALLTYPE SetAttribute(WORD, LPCWSTR, WMT_ATTR_DATATYPE, const BYTE *, WORD) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetMarkerCount(WORD *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMarker(WORD, WCHAR *, WORD *, QWORD *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddMarker(LPCWSTR_WMSDK_TYPE_SAFE, QWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveMarker(WORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetScriptCount(WORD *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetScript(WORD, WCHAR *, WORD *, WCHAR *, WORD *, QWORD *) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE AddScript(LPCWSTR_WMSDK_TYPE_SAFE, LPCWSTR_WMSDK_TYPE_SAFE, QWORD) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RemoveScript(WORD) override { return E_NOTIMPL; }

private:
    bool opened_ = false;
    Journal journal_;
};

}  // namespace wmvdouble

#endif

// IWMHeaderInfo with every method answering E_NOTIMPL: the editor and the
// writer each override the one or two calls they really serve.
#ifndef WMVCORE_DOUBLE_HEADER_INFO_STUBS_H
#define WMVCORE_DOUBLE_HEADER_INFO_STUBS_H

#include "mediaruntime/wmsdk.h"

namespace wmvdouble {

// Base is a ComObject<..., IWMHeaderInfo, ...>.
template <typename Base>
class HeaderInfoStubs : public Base {
public:
    // The out parameters are left untouched, so a caller must check the result before it reads the
    // count.
    HRESULT STDMETHODCALLTYPE GetAttributeCount(WORD, WORD *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAttributeByIndex(WORD, WORD *, WCHAR *, WORD *, WMT_ATTR_DATATYPE *, BYTE *,
                                                  WORD *) override {
        return E_NOTIMPL;
    }
    // Editor replaces this one with a lookup in its journal; a class that doesn't override it
    // keeps this refusal.
    HRESULT STDMETHODCALLTYPE GetAttributeByName(WORD *, LPCWSTR, WMT_ATTR_DATATYPE *, BYTE *, WORD *) override {
        return E_NOTIMPL;
    }
    // Editor leaves this as it is, so attributes can be read through an editor but not set.
    HRESULT STDMETHODCALLTYPE SetAttribute(WORD, LPCWSTR, WMT_ATTR_DATATYPE, const BYTE *, WORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetMarkerCount(WORD *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMarker(WORD, WCHAR *, WORD *, QWORD *) override { return E_NOTIMPL; }
    // The parameter types must match the SDK's own declaration, LPCWSTR_WMSDK_TYPE_SAFE included,
    // or override stops the build.
    HRESULT STDMETHODCALLTYPE AddMarker(LPCWSTR_WMSDK_TYPE_SAFE, QWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveMarker(WORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetScriptCount(WORD *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetScript(WORD, WCHAR *, WORD *, WCHAR *, WORD *, QWORD *) override { return E_NOTIMPL; }
    // A refused script or marker is not remembered anywhere: these stubs hold no state.
    HRESULT STDMETHODCALLTYPE AddScript(LPCWSTR_WMSDK_TYPE_SAFE, LPCWSTR_WMSDK_TYPE_SAFE, QWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RemoveScript(WORD) override { return E_NOTIMPL; }
};

}  // namespace wmvdouble

#endif

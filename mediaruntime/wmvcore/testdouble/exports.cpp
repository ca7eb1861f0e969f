// The runtime's factories. The reader is not ours: it is left to the
// system's own runtime, so a program that plays files keeps working next to
// this stand-in.
#include "editor.h"
#include "faults.h"
#include "profile.h"
#include "writer.h"

using namespace wmvdouble;

extern "C" {

HRESULT WINAPI WMCreateProfileManager(IWMProfileManager **manager) {
    if (HRESULT hr = injectedResult("WMCreateProfileManager")) return hr;
    return createInto<ProfileManager>(manager);
}

HRESULT WINAPI WMCreateWriter(IUnknown *, IWMWriter **writer) {
    if (HRESULT hr = injectedResult("WMCreateWriter")) return hr;
    return createInto<Writer>(writer);
}

HRESULT WINAPI WMCreateEditor(IWMMetadataEditor **editor) {
    if (HRESULT hr = injectedResult("WMCreateEditor")) return hr;
    return createInto<Editor>(editor);
}

HRESULT WINAPI WMCreateSyncReader(IUnknown *, DWORD, IWMSyncReader **reader) {
    if (reader) *reader = nullptr;
    return E_NOTIMPL;
}

}  // extern "C"

/* Reference counting and QueryInterface for objects that implement runtime
 * interfaces: the runtime's own, the stand-in runtime's under Wine, and the
 * test fakes. Works with the SDK's declarations (Windows) and ours (POSIX). */
#ifndef MEDIARUNTIME_COM_OBJECT_H
#define MEDIARUNTIME_COM_OBJECT_H

#include "mediaruntime/wmsdk.h"

#include <atomic>
#include <tuple>

namespace mediaruntime {

// Maps an interface type to its id, so that QueryInterface needs no table
// per class. One specialisation per interface, all of them here.
template <typename I>
const IID &iidOf();
#define MEDIARUNTIME_IID(I)        \
    template <>                    \
    inline const IID &iidOf<I>() { \
        return IID_##I;            \
    }
MEDIARUNTIME_IID(INSSBuffer)
MEDIARUNTIME_IID(IWMMediaProps)
MEDIARUNTIME_IID(IWMInputMediaProps)
MEDIARUNTIME_IID(IWMOutputMediaProps)
MEDIARUNTIME_IID(IWMStreamConfig)
MEDIARUNTIME_IID(IWMProfile)
MEDIARUNTIME_IID(IWMProfileManager)
MEDIARUNTIME_IID(IWMCodecInfo)
MEDIARUNTIME_IID(IWMWriter)
MEDIARUNTIME_IID(IWMWriterAdvanced)
MEDIARUNTIME_IID(IWMHeaderInfo)
MEDIARUNTIME_IID(IWMSyncReader)
MEDIARUNTIME_IID(IWMMetadataEditor)
#undef MEDIARUNTIME_IID

// An object implementing the interfaces Is...; the first one also answers
// for IUnknown. Created with a count of 1; deleted when it drops to 0, from
// any thread. An interface that another one derives from (IWMMediaProps
// under IWMInputMediaProps) is answered through baseInterface().
template <typename... Is>
class ComObject : public Is... {
public:
    ComObject(const ComObject &) = delete;
    ComObject &operator=(const ComObject &) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (IsEqualGUID(riid, IID_IUnknown)) *out = static_cast<IUnknown *>(static_cast<First *>(this));
        if (*out == nullptr) (void)((tryAs<Is>(riid, out)) || ...);
        if (*out == nullptr) *out = baseInterface(riid);
        if (*out == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;
    virtual void *baseInterface(REFIID) { return nullptr; }

private:
    using First = std::tuple_element_t<0, std::tuple<Is...>>;
    template <typename I>
    bool tryAs(REFIID riid, void **out) {
        if (!IsEqualGUID(riid, iidOf<I>())) return false;
        *out = static_cast<I *>(this);
        return true;
    }
    std::atomic<ULONG> references_{1};
};

}  // namespace mediaruntime

#endif

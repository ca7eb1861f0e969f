// Reference counting and QueryInterface for the stand-in runtime's objects.
#ifndef WMVCORE_DOUBLE_COM_BASE_H
#define WMVCORE_DOUBLE_COM_BASE_H

#include "mediaruntime/wmsdk.h"

#include <new>
#include <tuple>
#include <utility>

namespace wmvdouble {

// Implements IUnknown over the interfaces Is...; the first one also answers
// IID_IUnknown. Extra ids answered by an interface (its bases) come from
// alsoAnswers().
template <typename... Is>
class ComBase : public Is... {
public:
    ComBase() = default;
    ComBase(const ComBase &) = delete;
    ComBase &operator=(const ComBase &) = delete;
    virtual ~ComBase() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (IsEqualGUID(riid, IID_IUnknown))
            *out = static_cast<IUnknown *>(static_cast<First *>(this));
        else
            *out = find<Is...>(riid);
        if (!*out)
            *out = alsoAnswers(riid);
        if (!*out)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG left = InterlockedDecrement(&references_);
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }

protected:
    virtual void *alsoAnswers(REFIID) { return nullptr; }

private:
    using First = typename std::tuple_element<0, std::tuple<Is...>>::type;

    template <typename I, typename... Rest>
    void *find(REFIID riid)
    {
        if (IsEqualGUID(riid, __uuidof(I)))
            return static_cast<I *>(this);
        if constexpr (sizeof...(Rest) > 0)
            return find<Rest...>(riid);
        return nullptr;
    }

    LONG volatile references_ = 1;
};

// Runs a method's body so that no exception leaves the method: running out
// of memory becomes E_OUTOFMEMORY.
template <typename Body>
HRESULT guarded(Body &&body) noexcept
{
    try {
        return body();
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// A new object with its one reference handed to *out.
template <typename Object, typename Interface, typename... Args>
HRESULT createInto(Interface **out, Args &&...args) noexcept
{
    if (!out)
        return E_POINTER;
    return guarded([&]() -> HRESULT {
        *out = new Object(std::forward<Args>(args)...);
        return S_OK;
    });
}

}  // namespace wmvdouble

#endif

// The stand-in runtime's objects: the common COM base, and the guard that
// keeps exceptions inside a method.
#ifndef WMVCORE_DOUBLE_COM_BASE_H
#define WMVCORE_DOUBLE_COM_BASE_H

#include "mediaruntime/com_object.h"

#include <utility>

namespace wmvdouble {

using mediaruntime::ComObject;

// Runs a method's body so that no exception leaves the method: running out
// of memory becomes E_OUTOFMEMORY.
template <typename Body>
HRESULT guarded(Body &&body) noexcept {
    try {
        return body();
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// A new object with its one reference handed to *out.
template <typename Object, typename Interface, typename... Args>
HRESULT createInto(Interface **out, Args &&...args) noexcept {
    if (!out) return E_POINTER;
    return guarded([&]() -> HRESULT {
        *out = new Object(std::forward<Args>(args)...);
        return S_OK;
    });
}

}  // namespace wmvdouble

#endif

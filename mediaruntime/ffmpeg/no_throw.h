// Runs the body of a COM method so that no exception leaves it: a failed
// allocation becomes E_OUTOFMEMORY, anything else E_FAIL.
#ifndef MEDIARUNTIME_FFMPEG_NO_THROW_H
#define MEDIARUNTIME_FFMPEG_NO_THROW_H

#include "mediaruntime/com_object.h"

#include <new>

namespace mediaruntime {

template <typename Body>
HRESULT noThrow(Body &&body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

}  // namespace mediaruntime

#endif

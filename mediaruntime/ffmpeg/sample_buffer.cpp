/*
 * Wraps a byte vector whose size is the fixed capacity and keeps the used length as a separate
 * number. The length starts at zero and is moved by SetLength, which touches no bytes.
 */
#include "sample_buffer.h"

#include <new>

namespace mediaruntime {

SampleBuffer *SampleBuffer::create(DWORD capacity) {
    try {
        // A capacity of 0 first takes one byte; shrinking to 0 keeps that storage, so GetBuffer
        // still has an address to give.
        std::vector<BYTE> bytes(capacity == 0 ? 1 : capacity);
        bytes.resize(capacity);
        return new SampleBuffer(std::move(bytes));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

HRESULT SampleBuffer::GetLength(DWORD *length) {
    if (length == nullptr) return E_POINTER;
    *length = length_;
    return S_OK;
}

HRESULT SampleBuffer::SetLength(DWORD length) {
    if (length > bytes_.size()) return E_INVALIDARG;
    length_ = length;
    return S_OK;
}

HRESULT SampleBuffer::GetMaxLength(DWORD *length) {
    if (length == nullptr) return E_POINTER;
    *length = static_cast<DWORD>(bytes_.size());
    return S_OK;
}

HRESULT SampleBuffer::GetBuffer(BYTE **buffer) {
    if (buffer == nullptr) return E_POINTER;
    *buffer = bytes_.data();
    return S_OK;
}

HRESULT SampleBuffer::GetBufferAndLength(BYTE **buffer, DWORD *length) {
    if (buffer == nullptr || length == nullptr) return E_POINTER;
    *buffer = bytes_.data();
    *length = length_;
    return S_OK;
}

}  // namespace mediaruntime

/* A small owning pointer for reference-counted runtime objects. */
#ifndef MEDIARUNTIME_COM_PTR_H
#define MEDIARUNTIME_COM_PTR_H

#include <utility>

template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr &other) : object_(other.object_) {
        if (object_) object_->AddRef();
    }
    ComPtr(ComPtr &&other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ~ComPtr() { reset(); }
    ComPtr &operator=(ComPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }

    /* Takes over a reference the caller already owns. */
    static ComPtr adopt(T *object) {
        ComPtr p;
        p.object_ = object;
        return p;
    }

    T *get() const { return object_; }
    T *operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

    /* The place for an out-parameter; releases what was held before. */
    T **put() {
        reset();
        return &object_;
    }
    void **putVoid() { return reinterpret_cast<void **>(put()); }

    /* Hands the reference to the caller. */
    T *detach() { return std::exchange(object_, nullptr); }
    void reset() {
        if (T *o = std::exchange(object_, nullptr)) o->Release();
    }

private:
    T *object_ = nullptr;
};

#endif

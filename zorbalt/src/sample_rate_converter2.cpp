/*
 * Wraps a zorbalt::Converter behind a pointer, so that callers see only plain integers and raw
 * buffers. The first Init creates the converter and later ones set the same object up again; until
 * then Resample and Flush return 0.
 */
#include "zorbalt/SampleRateConverter2.h"

#include "converter.h"

#include <new>

// No exception leaves the library: every member catches what the
// converter may throw.
struct CSampleRateConverter2::Impl {
    zorbalt::Converter converter;
};

CSampleRateConverter2::CSampleRateConverter2() : impl_(nullptr) {}

CSampleRateConverter2::~CSampleRateConverter2() { delete impl_; }

int CSampleRateConverter2::Init(unsigned int sourceBits, unsigned int sourceChannels, unsigned int sourceRate,
                                unsigned int maxInputBytes, unsigned int targetBits, unsigned int targetChannels,
                                unsigned int targetRate, void **inputRef, void **outputRef) {
    bool ready = false;
    try {
        // If this allocation throws, impl_ stays null and both references below receive null.
        if (impl_ == nullptr) impl_ = new Impl();
        zorbalt::PcmFormat source{sourceBits, sourceChannels, sourceRate};
        zorbalt::PcmFormat target{targetBits, targetChannels, targetRate};
        ready = impl_->converter.init(source, target, maxInputBytes, zorbalt::defaultResamplerKind());
    } catch (...) {
        ready = false;
    }
    // Set on failure too, so the caller's pointers are never left unwritten. They point into the
    // converter's own vectors and die with this object.
    if (inputRef != nullptr) *inputRef = impl_ != nullptr ? impl_->converter.input() : nullptr;
    if (outputRef != nullptr) *outputRef = impl_ != nullptr ? impl_->converter.output() : nullptr;
    return ready ? 1 : 0;
}

unsigned int CSampleRateConverter2::Resample(unsigned int frames) {
    if (impl_ == nullptr) return 0;
    try {
        return impl_->converter.resample(frames);
    } catch (...) {
        return 0;
    }
}

unsigned int CSampleRateConverter2::Flush() {
    if (impl_ == nullptr) return 0;
    try {
        return impl_->converter.flush();
    } catch (...) {
        // The same 0 that a converter which is not ready gives.
        return 0;
    }
}

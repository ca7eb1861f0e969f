#include "converter.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zorbalt {
namespace {

inline float sampleAt(const uint8_t *bytes, unsigned bits) {
    switch (bits) {
    case 8:
        return (static_cast<int>(bytes[0]) - 128) * (1.0f / 128);
    case 16:
        return static_cast<int16_t>(bytes[0] | (bytes[1] << 8)) * (1.0f / 32768);
    default: {
        int32_t value =
            static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) << 8 | static_cast<uint32_t>(bytes[1]) << 16 |
                                 static_cast<uint32_t>(bytes[2]) << 24);
        return static_cast<float>(value) * (1.0f / 2147483648.0f);
    }
    }
}

// Rounds to nearest (ties to even) by the float unit's own rounding: adding
// 1.5 * 2^23 leaves the rounded value in the low bits of the sum, exact for
// any magnitude below 2^22 (a filter's output of full-scale input stays far
// below). The limits then apply to an integer, which, unlike a comparison
// of floats, lets the compiler vectorise the loops around.
inline int16_t toSample16(float value) {
    const float roundingBias = 12582912.0f;
    const int32_t biasBits = 0x4B400000;  // the bit pattern of roundingBias
    float biased = value * 32768.0f + roundingBias;
    int32_t bits;
    std::memcpy(&bits, &biased, sizeof bits);
    int32_t rounded = bits - biasBits;
    rounded = rounded < -32768 ? -32768 : rounded;
    rounded = rounded > 32767 ? 32767 : rounded;
    return static_cast<int16_t>(rounded);
}

// Source frames to float frames of the target's channel count, one loop
// per layout so that the common ones run without a branch per sample.
template <unsigned Bits, unsigned InChannels, unsigned OutChannels>
void framesToFloat(const uint8_t *in, size_t frames, float *out) {
    constexpr unsigned width = Bits / 8;
    for (size_t i = 0; i < frames; ++i, in += width * InChannels) {
        float first = sampleAt(in, Bits);
        float second = InChannels == 2 ? sampleAt(in + width, Bits) : first;
        if (OutChannels == 2) {
            *out++ = first;
            *out++ = second;
        } else {
            *out++ = InChannels == 2 ? 0.5f * (first + second) : first;
        }
    }
}

template <unsigned Bits>
void framesToFloatOf(unsigned inChannels, unsigned outChannels, const uint8_t *in, size_t frames, float *out) {
    if (inChannels == 1 && outChannels == 1) framesToFloat<Bits, 1, 1>(in, frames, out);
    if (inChannels == 1 && outChannels == 2) framesToFloat<Bits, 1, 2>(in, frames, out);
    if (inChannels == 2 && outChannels == 1) framesToFloat<Bits, 2, 1>(in, frames, out);
    if (inChannels == 2 && outChannels == 2) framesToFloat<Bits, 2, 2>(in, frames, out);
}

uint64_t scaledLength(uint64_t frames, unsigned fromRate, unsigned toRate) {
    // round(frames * toRate / fromRate) without a 128-bit product (which
    // 32-bit targets lack): split frames into whole multiples of fromRate
    // and a remainder whose product always fits in 64 bits.
    uint64_t whole = frames / fromRate, rest = frames % fromRate;
    return whole * toRate + (rest * toRate + fromRate / 2) / fromRate;
}

}  // namespace

bool Converter::supported(const PcmFormat &source, const PcmFormat &target) {
    bool sourceOk = (source.bits == 8 || source.bits == 16 || source.bits == 24) && source.channels >= 1 &&
                    source.channels <= 2 && source.rate >= 1000 && source.rate <= 768000;
    bool targetOk = target.bits == 16 && target.channels >= 1 && target.channels <= 2 && target.rate >= 8000 &&
                    target.rate <= 192000;
    return sourceOk && targetOk;
}

void Converter::reset() {
    framesIn_ = 0;
    framesOut_ = 0;
}

bool Converter::init(const PcmFormat &source, const PcmFormat &target, unsigned maxInputBytes, ResamplerKind kind) {
    ready_ = false;
    resampler_.reset();
    reset();
    if (maxInputBytes > kMaxInputBytes) {
        input_.clear();
        output_.clear();
        return false;
    }
    try {
        // Whatever the formats, the caller may copy maxInputBytes in.
        input_.assign(std::max(maxInputBytes, 4u), 0);
        if (!supported(source, target)) {
            output_.assign(2, 0);
            return false;
        }
        source_ = source;
        target_ = target;
        maxInputFrames_ = maxInputBytes / source.frameBytes();
        bool sameRate = source.rate == target.rate;
        outputCapacity_ = sameRate ? maxInputFrames_ : maxOutputFrames(maxInputFrames_, source.rate, target.rate);
        workChannels_ = std::min(source.channels, target.channels);
        output_.assign(std::max<size_t>(outputCapacity_, 1) * target.channels, 0);
        floatIn_.assign(maxInputFrames_ * workChannels_, 0.0f);
        floatOut_.assign(sameRate ? 0 : outputCapacity_ * workChannels_, 0.0f);
        if (!sameRate) {
            resampler_ = makeResampler(kind, workChannels_, source.rate, target.rate);
            if (!resampler_) return false;
        }
    } catch (const std::bad_alloc &) {
        input_.clear();
        output_.clear();
        return false;
    }
    ready_ = true;
    return true;
}

// Float frames of the filter's channel count: stereo folded to mono is the
// mean of the two; mono is spread to both channels at full level only by
// floatToTarget.
void Converter::sourceToFloat(size_t frames) {
    const uint8_t *in = input_.data();
    float *out = floatIn_.data();
    if (source_.bits == 8) framesToFloatOf<8>(source_.channels, workChannels_, in, frames, out);
    if (source_.bits == 16) framesToFloatOf<16>(source_.channels, workChannels_, in, frames, out);
    if (source_.bits == 24) framesToFloatOf<24>(source_.channels, workChannels_, in, frames, out);
}

void Converter::floatToTarget(const float *samples, size_t frames) {
    int16_t *out = output_.data();
    if (workChannels_ == target_.channels) {
        for (size_t i = 0; i < frames * target_.channels; ++i) out[i] = toSample16(samples[i]);
        return;
    }
    for (size_t i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = toSample16(samples[i]);
}

unsigned Converter::resample(unsigned frames) {
    if (!ready_) return 0;
    size_t taken = std::min<size_t>(frames, maxInputFrames_);
    sourceToFloat(taken);
    framesIn_ += taken;
    if (!resampler_) {
        floatToTarget(floatIn_.data(), taken);
        framesOut_ += taken;
        return static_cast<unsigned>(taken);
    }
    size_t produced = resampler_->process(floatIn_.data(), taken, floatOut_.data(), outputCapacity_);
    floatToTarget(floatOut_.data(), produced);
    framesOut_ += produced;
    return static_cast<unsigned>(produced);
}

// The stream's output comes to exactly round(input x ratio) frames: the
// filter's tail is cut there, or padded with silence up to it.
unsigned Converter::flush() {
    if (!ready_) return 0;
    size_t produced = resampler_ ? resampler_->drain(floatOut_.data(), outputCapacity_) : 0;
    uint64_t wanted = scaledLength(framesIn_, source_.rate, target_.rate);
    uint64_t missing = wanted > framesOut_ ? wanted - framesOut_ : 0;
    size_t kept = static_cast<size_t>(std::min<uint64_t>(std::min<uint64_t>(produced, missing), outputCapacity_));
    if (kept > 0) floatToTarget(floatOut_.data(), kept);
    size_t padded = static_cast<size_t>(std::min<uint64_t>(missing, outputCapacity_));
    std::fill(output_.begin() + static_cast<std::ptrdiff_t>(kept * target_.channels),
              output_.begin() + static_cast<std::ptrdiff_t>(padded * target_.channels), int16_t{0});
    size_t given = std::max(kept, padded);
    reset();
    return static_cast<unsigned>(given);
}

}  // namespace zorbalt

#include "resampler.h"

#include <numeric>

namespace zorbalt {

std::unique_ptr<Resampler> makeResampler(ResamplerKind kind, unsigned channels, unsigned inRate, unsigned outRate) {
#if ZORBALT_HAVE_SWR
    if (kind == ResamplerKind::Swr) return makeSwrResampler(channels, inRate, outRate);
#else
    if (kind == ResamplerKind::Swr) return nullptr;
#endif
    return makeSincResampler(channels, inRate, outRate);
}

unsigned exactPhaseCount(unsigned inRate, unsigned outRate) {
    unsigned period = outRate / std::gcd(inRate, outRate);
    return period <= FilterDesign::phases ? period : 0;
}

// The library's own filter on every build: it gives the same result as the
// libswresample backend of the same design (the tests hold both to it) and
// costs less, four output frames sharing one reduction.
ResamplerKind defaultResamplerKind() { return ResamplerKind::Sinc; }

}  // namespace zorbalt

#include "resampler.h"

namespace zorbalt {

std::unique_ptr<Resampler> makeResampler(ResamplerKind kind, unsigned channels, unsigned inRate, unsigned outRate) {
#if ZORBALT_HAVE_SWR
    if (kind == ResamplerKind::Swr) return makeSwrResampler(channels, inRate, outRate);
#else
    if (kind == ResamplerKind::Swr) return nullptr;
#endif
    return makeSincResampler(channels, inRate, outRate);
}

ResamplerKind defaultResamplerKind() {
#if ZORBALT_HAVE_SWR
    return ResamplerKind::Swr;
#else
    return ResamplerKind::Sinc;
#endif
}

}  // namespace zorbalt

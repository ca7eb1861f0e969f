#include "ripcore/accuraterip_id.h"

#include <algorithm>

#include "ripcore/disc_ids.h"

namespace ripcore {

AccurateRipDiscId accurateRipDiscId(const DiscToc &toc) {
    // Data tracks are left out and the audio tracks counted from 1, but the
    // lead-out is the disc's, past an enhanced CD's data session.
    const std::vector<int> audio = toc.audioStarts();
    AccurateRipDiscId id;
    id.trackCount = static_cast<int>(audio.size());
    std::uint32_t number = 1;
    for (int start : audio) {
        const auto lsn = static_cast<std::uint32_t>(start);
        id.id1 += lsn;
        // A track at 0 would add nothing: the second sum counts it as 1.
        id.id2 += std::max<std::uint32_t>(lsn, 1) * number++;
    }
    const auto leadOut = static_cast<std::uint32_t>(toc.leadOut);
    id.id1 += leadOut;
    id.id2 += leadOut * number;
    id.freedb = freedbDiscId(toc);
    return id;
}

std::string accurateRipIdText(const AccurateRipDiscId &id) {
    std::string count = std::to_string(id.trackCount);
    count.insert(0, count.size() < 3 ? 3 - count.size() : 0, '0');
    return count + "-" + hex8(id.id1) + "-" + hex8(id.id2) + "-" + hex8(id.freedb);
}

std::string accurateRipDatabasePath(const AccurateRipDiscId &id) {
    const std::string digits = hex8(id.id1);
    return std::string{digits[7], '/', digits[6], '/', digits[5], '/'} + "dBAR-" + accurateRipIdText(id) + ".bin";
}

}  // namespace ripcore

/*
 * Computes the FreeDB and MusicBrainz identifiers of a disc from its table of contents. Both count
 * sectors from the start of the disc, so kLeadInSectors is added to the table's positions. The
 * FreeDB ID is plain arithmetic over all tracks; the MusicBrainz one comes from libdiscid after
 * trailing data tracks are removed.
 */
#include "ripcore/disc_ids.h"

#include <discid/discid.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace ripcore {

namespace {

constexpr int kSectorsPerSecond = 75;

int digitSum(int n) {
    int sum = 0;
    for (; n > 0; n /= 10) sum += n % 10;
    return sum;
}

int secondsFromDiscStart(int lsn) { return (lsn + kLeadInSectors) / kSectorsPerSecond; }

}  // namespace

std::uint32_t freedbDiscId(const DiscToc &toc) {
    if (toc.trackStarts.empty()) return 0;
    int digits = 0;
    for (int start : toc.trackStarts) digits += digitSum(secondsFromDiscStart(start));
    // Each end is cut to whole seconds before subtracting, so this can differ by one from the
    // rounded length.
    const int playing = secondsFromDiscStart(toc.leadOut) - secondsFromDiscStart(toc.trackStarts.front());
    // From the top: 8 bits of digit sum, 16 bits of playing seconds, then the track count.
    return static_cast<std::uint32_t>(digits % 255) << 24 | static_cast<std::uint32_t>(playing & 0xffff) << 8 |
           static_cast<std::uint32_t>(toc.trackCount());
}

std::string hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

bool musicBrainzDisc(const DiscToc &toc, MusicBrainzDisc &disc, std::string &error) {
    if (!isUsableToc(toc, error)) return false;
    std::unique_ptr<DiscId, void (*)(DiscId *)> handle(discid_new(), discid_free);
    if (!handle) {
        error = "out of memory";
        return false;
    }
    int last = toc.lastTrackNumber();
    int leadOut = toc.leadOut;
    // Drops data tracks at the end and moves the lead-out to the session gap before them.
    // isUsableToc() guarantees an audio track, so the loop stops; a data track in front stays.
    while (toc.isDataTrack(last)) {
        leadOut = toc.trackStarts[static_cast<std::size_t>(last - toc.firstTrackNumber)] - kSessionGapSectors;
        --last;
    }
    // libdiscid's table: [0] the lead-out, then each track by its number,
    // all counted from the start of the disc.
    std::vector<int> offsets(100, 0);
    offsets[0] = leadOut + kLeadInSectors;
    for (int number = toc.firstTrackNumber; number <= last; ++number)
        offsets[static_cast<std::size_t>(number)] =
            toc.trackStarts[static_cast<std::size_t>(number - toc.firstTrackNumber)] + kLeadInSectors;
    if (!discid_put(handle.get(), toc.firstTrackNumber, last, offsets.data())) {
        error = discid_get_error_msg(handle.get());
        return false;
    }
    disc.discId = discid_get_id(handle.get());
    disc.lookupUrl = discid_get_submission_url(handle.get());
    return true;
}

}  // namespace ripcore

/*
 * Answers questions about a disc's table of contents and decides whether it can be used. Track
 * numbers are those on the disc, so number n has its start at index n - firstTrackNumber.
 * isUsableToc() stops at the first problem and puts it in `why`, which is left alone on success.
 */
#include "ripcore/disc_toc.h"

#include <algorithm>

namespace ripcore {

bool DiscToc::isDataTrack(int number) const {
    return std::find(dataTracks.begin(), dataTracks.end(), number) != dataTracks.end();
}

std::vector<int> DiscToc::audioStarts() const {
    std::vector<int> starts;
    // Disc order is kept, so the results ascend if the table does.
    for (int i = 0; i < trackCount(); ++i)
        if (!isDataTrack(firstTrackNumber + i)) starts.push_back(trackStarts[static_cast<std::size_t>(i)]);
    return starts;
}

bool isUsableToc(const DiscToc &toc, std::string &why) {
    const int count = toc.trackCount();
    if (count < 1 || count > 99) {
        why = "a disc has 1 to 99 tracks, this table has " + std::to_string(count);
        return false;
    }
    if (toc.firstTrackNumber < 1 || toc.lastTrackNumber() > 99) {
        why = "track numbers run from 1 to 99";
        return false;
    }
    for (int number : toc.dataTracks) {
        if (number < toc.firstTrackNumber || number > toc.lastTrackNumber()) {
            why = "data track " + std::to_string(number) + " is not on the disc";
            return false;
        }
    }
    if (toc.audioStarts().empty()) {
        why = "the disc has no audio track";
        return false;
    }
    // Lets the first track start at sector 0 but not before it.
    int previous = -1;
    for (int i = 0; i < count; ++i) {
        // Equal starts are refused too, so every track holds at least one sector; the lead-out
        // check below does the same for the last.
        if (toc.trackStarts[static_cast<std::size_t>(i)] <= previous) {
            why = "track " + std::to_string(toc.firstTrackNumber + i) + " does not start after the one before";
            return false;
        }
        previous = toc.trackStarts[static_cast<std::size_t>(i)];
    }
    if (toc.leadOut <= previous) {
        why = "the lead-out does not start after the last track";
        return false;
    }
    return true;
}

}  // namespace ripcore

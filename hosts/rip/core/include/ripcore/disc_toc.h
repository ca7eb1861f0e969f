// A disc's table of contents as the disc identifiers need it: where each
// track starts and where the lead-out starts, in sectors from the start of
// track 1's program area (LSN, so a usual first track starts at 0; the 150
// sectors of the lead-in gap are not counted). Data tracks are listed with
// the audio ones: before them on a mixed-mode disc, after them (in a second
// session) on an enhanced CD, and the lead-out is the disc's last one.
#ifndef RIPCORE_DISC_TOC_H
#define RIPCORE_DISC_TOC_H

#include <string>
#include <vector>

namespace ripcore {

struct DiscToc {
    int firstTrackNumber = 1;
    std::vector<int> trackStarts;  // LSN of each track, in track order
    int leadOut = 0;               // LSN of the lead-out
    std::vector<int> dataTracks;   // the numbers of the tracks that are not audio

    int trackCount() const { return static_cast<int>(trackStarts.size()); }
    int lastTrackNumber() const { return firstTrackNumber + trackCount() - 1; }
    bool isDataTrack(int number) const;
    // The starts of the audio tracks alone, in track order.
    std::vector<int> audioStarts() const;
};

// The number of sectors of the lead-in gap before LSN 0: what the
// identifiers that count from the start of the disc add to every position.
constexpr int kLeadInSectors = 150;

// The gap between the end of an enhanced CD's audio session and the start
// of its data session (lead-out, lead-in and pregap: 2 min 32 s).
constexpr int kSessionGapSectors = 11400;

// True for a table a disc can have: 1 to 99 tracks numbered within 1..99,
// at least one of them audio, starts from 0 on that rise, a lead-out after
// the last start. Otherwise false with the reason in `why`.
bool isUsableToc(const DiscToc &toc, std::string &why);

}  // namespace ripcore

#endif

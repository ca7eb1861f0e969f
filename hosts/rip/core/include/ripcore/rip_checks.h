// What a rip learns about its disc beyond the audio: the identifiers that
// metadata services and the AccurateRip database know it by, the
// database's verdict on each ripped track, audio hidden before track 1, and
// the drive's read offset found from the database.
#ifndef RIPCORE_RIP_CHECKS_H
#define RIPCORE_RIP_CHECKS_H

#include <optional>
#include <string>
#include <vector>

#include "ripcore/accuraterip_db.h"
#include "ripcore/accuraterip_fetch.h"
#include "ripcore/disc_toc.h"
#include "ripcore/offset_finder.h"
#include "ripcore/ripper.h"
#include "ripcore/sector_source.h"

namespace ripcore {

struct DiscFacts {
    std::string freedbId;        // 8 hexadecimal digits
    std::string musicBrainzId;   // empty when libdiscid refused the table (see musicBrainzNote)
    std::string musicBrainzUrl;  // where the user finds or attaches the release
    std::string musicBrainzNote;
    std::string accurateRipId;  // "004-0002189a-00087f33-1f02e004"
    bool accurateRipAsked = false;
    std::string accurateRipWhere;  // the database asked
    // Empty when the database has the disc; else "not in database", or why
    // no answer could be had ("database unavailable: ...", "database answer
    // unreadable: ...").
    std::string accurateRipNote;
    int hiddenSectors = 0;     // sectors before track 1 (0: it starts the disc)
    bool hiddenAudio = false;  // and they hold audio, not silence
    std::string hiddenNote;    // when they could not be read
};

// "accurate (v2, confidence 7)", "not accurate (confidence 9 for other
// checksums)", "not in database", "unavailable".
std::string accurateRipText(const AccurateRipVerdict &verdict);

// The identifiers of a usable table; false with the reason otherwise.
bool discFactsOf(const DiscToc &toc, DiscFacts &facts, std::string &error);

// Asks the database for the disc; the note in `facts` says what came of it.
AccurateRipAnswer askAccurateRip(const AccurateRipSource &source, const DiscToc &toc, DiscFacts &facts);

// Gives every complete track of `reports` its verdict, by its place on the
// disc (data tracks count); the audio before track 1 (track 0) has none.
void judgeTracks(const AccurateRipAnswer &answer, const DiscToc &toc, std::vector<TrackReport> &reports);

// Reads the sectors before `firstTrackStart` and notes in `facts` whether
// any sample in them is not zero.
void lookForHiddenAudio(SectorSource &source, int firstTrackStart, DiscFacts &facts);

struct FoundOffset {
    bool found = false;
    OffsetMatch match;
    int tracksTried = 0;
    std::string note;  // why nothing was found
};

// Reads each of `tracks` uncorrected, widened by kOffsetSearchRadius
// samples on both sides, and looks for the correction at which the
// database's checksums match.
FoundOffset findOffsetOnDisc(SectorSource &disc, const std::vector<TrackInfo> &tracks,
                             const std::vector<TrackInfo> &audioTracks, const DiscToc &toc,
                             const AccurateRipAnswer &answer);

}  // namespace ripcore

#endif

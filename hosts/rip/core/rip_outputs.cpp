/*
 * Turns the results of a rip into the text of its log and into the list of files for a cue sheet.
 * ripLogOf writes the settings, the facts about the disc, a block for each track and the totals,
 * and the order of its calls is the order of the lines. cueFilesOf joins the track list, the
 * pregap starts and the track reports by track number. Both give files by name alone, without
 * their folder.
 */
#include "ripcore/rip_outputs.h"

#include <cdio/version.h>
#include <curl/curl.h>
#include <discid/discid.h>
#include <sndfile.h>
#include <taglib/taglib.h>

#include <cstdio>

namespace ripcore {

namespace {

// A peak is the magnitude of a 16-bit sample, so it can reach 32768 and that is 100 %. A peak of
// 16384 gives "50.0 %"; 32767 is rounded to "100.0 %" as well.
std::string percent(int peak) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f %%", peak * 100.0 / 32768);
    return text;
}

// Without a '/' in the path, rfind gives npos and npos + 1 wraps to 0, so the whole path is
// returned.
std::string fileName(const std::string &path) { return path.substr(path.rfind('/') + 1); }

void addDisc(RipLog &log, const LogSettings &s) {
    if (!s.disc) return;
    const DiscFacts &d = *s.disc;
    log.add("FreeDB disc ID: " + d.freedbId);
    log.add("MusicBrainz disc ID: " + (d.musicBrainzId.empty() ? "none (" + d.musicBrainzNote + ")" : d.musicBrainzId));
    if (!d.musicBrainzUrl.empty()) log.add("MusicBrainz lookup: " + d.musicBrainzUrl);
    log.add("AccurateRip disc ID: " + d.accurateRipId);
    if (d.accurateRipAsked)
        log.add("AccurateRip database: " + d.accurateRipWhere +
                (d.accurateRipNote.empty() ? "" : " (" + d.accurateRipNote + ")"));
    else
        log.add("AccurateRip database: not asked");
    // With no sectors before track 1 the line is left out altogether, so a log without it says
    // nothing about hidden audio.
    if (d.hiddenSectors > 0)
        log.add("Before track 1: " + std::to_string(d.hiddenSectors) + " sectors, " +
                (d.hiddenAudio ? "audio (hidden track)" : "silence") +
                (d.hiddenNote.empty() ? "" : "; " + d.hiddenNote));
}

void addTrack(RipLog &log, const TrackReport &t) {
    char head[64];
    std::snprintf(head, sizeof head, "Track %02d", t.track.number);
    log.add(std::string(head) + (t.track.number == 0 ? " (audio before track 1)" : ""));
    log.add(std::string("  Status: ") + statusName(t.status) + (t.message.empty() ? "" : " (" + t.message + ")"));
    log.add("  Sectors: " + std::to_string(t.track.firstSector) + "-" + std::to_string(t.track.lastSector) + " (" +
            std::to_string(t.track.sectors()) + "), delivered " + std::to_string(t.sectorsDelivered));
    // Peak and checksums describe a whole track, so the block of an incomplete one ends after its
    // status and sector counts.
    if (!t.complete()) return;
    log.add("  Peak level: " + percent(t.peak));
    if (t.testCrc32) log.add("  Test CRC32: " + hex32(*t.testCrc32));
    // The label depends on the test pass: with a test sum the two lines read "Test CRC32" and
    // "Copy CRC32", without one there is a single "CRC32".
    log.add(std::string(t.testCrc32 ? "  Copy CRC32: " : "  CRC32: ") + hex32(t.crc32));
    log.add("  AccurateRip v1: " + hex32(t.accurateRipV1) + ", v2: " + hex32(t.accurateRipV2));
    if (t.accurateRip) log.add("  AccurateRip: " + accurateRipText(*t.accurateRip));
    log.add("  Skipped sectors: " + (t.skippedSectors.empty() ? std::string("none")
                                                              : sectorRuns(t.skippedSectors) + " (" +
                                                                    std::to_string(t.skippedSectors.size()) + ")"));
    if (!t.file.empty()) log.add("  File: " + fileName(t.file));
}

void addTotals(RipLog &log, const std::vector<TrackReport> &tracks) {
    int verified = 0, accurate = 0, judged = 0;
    std::size_t skipped = 0;
    for (const TrackReport &t : tracks) {
        // The comparison adds 0 or 1.
        verified += t.status == TrackStatus::kVerified;
        skipped += t.skippedSectors.size();
        // Only tracks that carry an AccurateRip result count as judged. With 10 tracks, 7 results
        // and 6 of them accurate, the line reads "6 of 7", not "6 of 10".
        if (t.accurateRip) {
            ++judged;
            accurate += t.accurateRip->status == AccurateRipStatus::Accurate;
        }
    }
    const int count = static_cast<int>(tracks.size());
    // "Not verified" is the remainder, so it covers tracks that were merely read as well as
    // skipped, mismatched and failed ones.
    log.add("Totals: " + std::to_string(count) + " tracks, " + std::to_string(verified) + " verified, " +
            std::to_string(count - verified) + " not verified, " + std::to_string(skipped) + " skipped sectors");
    log.add("AccurateRip: " + std::to_string(accurate) + " of " + std::to_string(judged) + " tracks accurate");
}

}  // namespace

std::string libraryVersions() {
    const char *discid = discid_get_version_string();
    return std::string("libcdio ") + cdio_version_string + ", " + curl_version() + ", " +
           (discid ? discid : "libdiscid") + ", TagLib " + std::to_string(TAGLIB_MAJOR_VERSION) + "." +
           std::to_string(TAGLIB_MINOR_VERSION) + "." + std::to_string(TAGLIB_PATCH_VERSION) + ", " +
           sf_version_string();
}

RipLog ripLogOf(const LogSettings &s, const std::vector<TrackReport> &tracks) {
    RipLog log;
    log.add("cdrip rip log");
    log.add("Libraries: " + libraryVersions());
    log.add("Verified reading library: " + s.run.library);
    log.add("Source: " + s.run.source +
            (s.isImage              ? " (image)"
             : s.driveModel.empty() ? " (drive)"
                                    : " (drive " + s.driveModel + ")"));
    log.add("Read offset correction: " + std::to_string(s.run.readOffset) + " samples");
    log.add("Mode: " + modeName(s.run.mode) + (s.testAndCopy ? ", test and copy" : ""));
    // A negative retry count and an overlap of zero are settings with a meaning of their own and
    // are printed as words.
    log.add("Settings: retries " + (s.retries < 0 ? std::string("library default") : std::to_string(s.retries)) +
            ", overlap " + (s.overlap ? std::to_string(s.overlap) + " sectors" : std::string("adaptive")) +
            ", sectors per request " + std::to_string(s.sectorsPerRequest) + ", give up after " +
            std::to_string(s.giveUp) + " sectors, format " + s.format);
    if (!s.run.faults.empty()) log.add("Fault layer: " + s.run.faults + " (seed " + std::to_string(s.run.seed) + ")");
    addDisc(log, s);
    // A null foundOffset gives no line at all, which differs from a search that ran and found
    // nothing: that one logs its note.
    if (const FoundOffset *f = s.run.foundOffset)
        log.add(f->found ? "Read offset found: " + std::to_string(f->match.correction) + " samples (" +
                               std::to_string(f->match.tracksMatched) + " of " + std::to_string(f->tracksTried) +
                               " tracks, confidence " + std::to_string(f->match.confidence) + ")"
                         : "Read offset not found: " + f->note);
    for (const TrackReport &t : tracks) addTrack(log, t);
    addTotals(log, tracks);
    return log;
}

// Each audio track gets an entry, even one that was not ripped or has no file; its file field then
// keeps the value a new CueTrackFile has. The entries keep the order of audioTracks.
CueSheetFiles cueFilesOf(const std::vector<TrackInfo> &audioTracks, const std::map<int, int> &pregapStarts,
                         const std::vector<TrackReport> &tracks) {
    CueSheetFiles files;
    for (const TrackInfo &t : audioTracks) {
        CueTrackFile f;
        f.number = t.number;
        f.start = t.firstSector;
        auto gap = pregapStarts.find(t.number);
        if (gap != pregapStarts.end()) f.pregapStart = gap->second;
        files.tracks.push_back(f);
    }
    for (const TrackReport &r : tracks) {
        if (r.file.empty()) continue;
        // Number 0 is the audio before track 1, whose file has a field of its own.
        if (r.track.number == 0) files.hiddenTrackFile = fileName(r.file);
        for (CueTrackFile &f : files.tracks)
            if (f.number == r.track.number) f.file = fileName(r.file);
    }
    return files;
}

}  // namespace ripcore

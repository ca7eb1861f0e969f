/*
 * Works out what the AccurateRip database and the disc itself can tell about a rip: the disc's
 * identifiers, a verdict for each track, audio hidden before the first track and the drive's read
 * offset. discFactsOf and askAccurateRip fill a DiscFacts, and the answer from the lookup is then
 * passed to judgeTracks and findOffsetOnDisc. Failures along the way mostly end up as notes for
 * the report, so that a rip can go on without them.
 */
#include "ripcore/rip_checks.h"

#include <algorithm>
#include <cstdint>

#include "ripcore/accuraterip_id.h"
#include "ripcore/disc_ids.h"
#include "ripcore/sector_source.h"

namespace ripcore {

namespace {

// The track's place on the disc as the database counts it, from 1.
int placeOnDisc(const DiscToc &toc, int trackNumber) { return trackNumber - toc.firstTrackNumber + 1; }

// Goes by the disc's audio tracks, not by those chosen for the rip: if only track 3 of 9 is
// ripped, it is neither first nor last. audioTracks must not be empty.
TrackPlace edgesOf(const TrackInfo &track, const std::vector<TrackInfo> &audioTracks) {
    return {track.number == audioTracks.front().number, track.number == audioTracks.back().number};
}

}  // namespace

std::string accurateRipText(const AccurateRipVerdict &v) {
    std::string text = accurateRipStatusText(v.status);
    if (v.status == AccurateRipStatus::Accurate)
        text += " (v" + std::to_string(v.version) + ", confidence " + std::to_string(v.confidence) + ")";
    else if (v.status == AccurateRipStatus::NotAccurate)
        text += " (confidence " + std::to_string(v.totalConfidence) + " for other checksums)";
    return text;
}

// Returns false only for a table of contents that cannot be used, and then leaves facts as it was.
// A missing MusicBrainz id is no failure; its reason goes into the note.
bool discFactsOf(const DiscToc &toc, DiscFacts &facts, std::string &error) {
    if (!isUsableToc(toc, error)) return false;
    facts.freedbId = hex8(freedbDiscId(toc));
    facts.accurateRipId = accurateRipIdText(accurateRipDiscId(toc));
    MusicBrainzDisc mb;
    std::string why;
    if (musicBrainzDisc(toc, mb, why)) {
        facts.musicBrainzId = mb.discId;
        facts.musicBrainzUrl = mb.lookupUrl;
    } else {
        facts.musicBrainzNote = why;
    }
    return true;
}

AccurateRipAnswer askAccurateRip(const AccurateRipSource &source, const DiscToc &toc, DiscFacts &facts) {
    const AccurateRipDiscId id = accurateRipDiscId(toc);
    // Set before the lookup, so it stays true when the lookup fails.
    facts.accurateRipAsked = true;
    facts.accurateRipWhere = (source.location.empty() ? std::string(kAccurateRipDatabaseUrl) : source.location) + "/" +
                             accurateRipDatabasePath(id);
    AccurateRipAnswer answer = lookUpAccurateRip(source, id);
    if (!answer.readable)
        facts.accurateRipNote = answer.error;
    else if (answer.blocks.empty())
        facts.accurateRipNote = "not in database";
    return answer;
}

void judgeTracks(const AccurateRipAnswer &answer, const DiscToc &toc, std::vector<TrackReport> &reports) {
    for (TrackReport &r : reports) {
        // Passes over hidden track 0, which has no place in the database, and tracks without
        // finished checksums; their verdicts stay as they were. On a disc that starts at track 3,
        // track 5 is judged as place 3.
        if (r.track.number < toc.firstTrackNumber || !r.complete()) continue;
        r.accurateRip = judgeTrack(answer, placeOnDisc(toc, r.track.number), r.accurateRipV1, r.accurateRipV2);
    }
}

void lookForHiddenAudio(SectorSource &source, int firstTrackStart, DiscFacts &facts) {
    facts.hiddenSectors = std::max(0, firstTrackStart);
    facts.hiddenAudio = false;
    if (facts.hiddenSectors == 0) return;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(facts.hiddenSectors) * kSectorBytes);
    const long frames = static_cast<long>(facts.hiddenSectors) * kFramesPerSector;
    const long valid = ripcore::readFrames(source, 0, frames, bytes.data());
    if (valid < frames) facts.hiddenNote = "the sectors before track 1 could not all be read";
    // A negative count is treated as 0 so that end cannot fall before begin. After a short read
    // the part that did arrive is still searched, so hidden audio can be reported together with
    // the note.
    const auto end = bytes.begin() + std::max(0L, valid) * 4;
    facts.hiddenAudio = std::any_of(bytes.begin(), end, [](std::uint8_t b) { return b != 0; });
}

FoundOffset findOffsetOnDisc(SectorSource &disc, const std::vector<TrackInfo> &tracks,
                             const std::vector<TrackInfo> &audioTracks, const DiscToc &toc,
                             const AccurateRipAnswer &answer) {
    FoundOffset found;
    if (!answer.readable || answer.blocks.empty()) {
        found.note = answer.readable ? "the disc is not in the AccurateRip database" : answer.error;
        return found;
    }
    std::vector<std::vector<std::uint8_t>> buffers;
    std::vector<ReadTrack> read;
    for (const TrackInfo &t : tracks) {
        if (t.number < toc.firstTrackNumber || t.sectors() <= 0) continue;
        const long trackFrames = static_cast<long>(t.sectors()) * kFramesPerSector;
        // Reads the search radius on both sides of the track, as findReadOffset expects. For a
        // track at sector 0 the start below is negative.
        const long frames = trackFrames + 2L * kOffsetSearchRadius;
        buffers.emplace_back(static_cast<std::size_t>(frames) * 4);
        const long first = static_cast<long>(t.firstSector) * kFramesPerSector - kOffsetSearchRadius;
        if (ripcore::readFrames(disc, first, frames, buffers.back().data()) < frames) {
            found.note = "track " + std::to_string(t.number) + " could not be read whole";
            return found;
        }
        ReadTrack r;
        r.trackNumber = t.number - toc.firstTrackNumber + 1;
        r.trackFrames = trackFrames;
        r.place = edgesOf(t, audioTracks);
        // Stays valid while buffers grows, because moving an inner vector keeps its storage.
        // buffers has to live until findReadOffset returns.
        r.frames = buffers.back().data();
        read.push_back(r);
    }
    found.tracksTried = static_cast<int>(read.size());
    std::vector<OffsetMatch> matches = findReadOffset(read, answer);
    if (matches.empty()) {
        found.note = "no correction within +-" + std::to_string(kOffsetSearchRadius) +
                     " samples matches the database's checksums";
        return found;
    }
    found.found = true;
    // The list comes sorted with the likeliest correction first.
    found.match = matches.front();
    return found;
}

}  // namespace ripcore

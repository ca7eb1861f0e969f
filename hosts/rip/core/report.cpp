/*
 * Turns the results of a rip into two reports, one as plain text and one as JSON. textReport joins
 * runText, a trackText for each track and runFilesText, while jsonReport builds one object and
 * fits the pieces from discJson and trackJson into it. Facts that were not gathered reach this
 * code as null pointers, empty strings or unset optionals, and the text leaves them out where the
 * JSON leaves out the key or writes null. The functions build strings from their arguments and
 * share no state, so they can be called in any order.
 */
#include "ripcore/report.h"

#include "hostcommon/json_text.h"

#include <cstdio>

namespace ripcore {

using hostcommon::jsonString;

namespace {

// Gives the inside of a JSON array without its brackets, so an empty list becomes [] in trackJson.
std::string sectorList(const std::vector<long> &sectors) {
    std::string out;
    for (std::size_t i = 0; i < sectors.size(); ++i) out += (i ? ", " : "") + std::to_string(sectors[i]);
    return out;
}

// Both parts hang on pointers that may be null, so the result can be empty. Each line put in ends
// with a newline, which lets the callers append the next part directly.
std::string discText(const RunSettings &run) {
    std::string out;
    if (const DiscFacts *d = run.disc) {
        out += "disc: FreeDB " + d->freedbId + ", MusicBrainz " +
               (d->musicBrainzId.empty() ? "none (" + d->musicBrainzNote + ")" : d->musicBrainzId) + ", AccurateRip " +
               d->accurateRipId + "\n";
        if (!d->musicBrainzUrl.empty()) out += "  look up: " + d->musicBrainzUrl + "\n";
        if (d->accurateRipAsked && !d->accurateRipNote.empty()) out += "  AccurateRip: " + d->accurateRipNote + "\n";
        // hiddenSectors is a count from sector 0, so 150 of them are shown as sectors 0-149.
        if (d->hiddenAudio)
            out += "  hidden audio before track 1: sectors 0-" + std::to_string(d->hiddenSectors - 1) +
                   " (--htoa rips it as track 00)\n";
        if (!d->hiddenNote.empty()) out += "  " + d->hiddenNote + "\n";
    }
    if (const FoundOffset *f = run.foundOffset) {
        if (f->found)
            out += "read offset found: " + std::to_string(f->match.correction) + " samples (" +
                   std::to_string(f->match.tracksMatched) + " of " + std::to_string(f->tracksTried) +
                   " tracks match, confidence " + std::to_string(f->match.confidence) + ")\n";
        else
            out += "read offset not found: " + f->note + "\n";
    }
    return out;
}

// Each piece begins with its own comma, so it can follow a finished member of the outer object and
// drop out without leaving a stray comma. It must therefore not be placed first in the object.
std::string discJson(const RunSettings &run) {
    std::string out;
    if (const DiscFacts *d = run.disc) {
        auto orNull = [](const std::string &text) { return text.empty() ? std::string("null") : jsonString(text); };
        out += ",\n  \"disc\": {\"freedbId\": " + jsonString(d->freedbId) +
               ", \"musicBrainzId\": " + orNull(d->musicBrainzId) +
               ", \"musicBrainzLookup\": " + orNull(d->musicBrainzUrl) +
               ", \"accurateRipId\": " + jsonString(d->accurateRipId) +
               ", \"accurateRipNote\": " + orNull(d->accurateRipNote) +
               ", \"hiddenSectors\": " + std::to_string(d->hiddenSectors) +
               ", \"hiddenAudio\": " + (d->hiddenAudio ? "true" : "false") + "}";
    }
    // Three outcomes stay apart here: no key when no search result was handed over, null when the
    // search found nothing, and an object when it found an offset. The reason for a failed search
    // is given in the text report alone.
    if (const FoundOffset *f = run.foundOffset) {
        out += ",\n  \"offsetFound\": ";
        out += f->found ? "{\"offset\": " + std::to_string(f->match.correction) +
                              ", \"tracksMatched\": " + std::to_string(f->match.tracksMatched) +
                              ", \"tracksTried\": " + std::to_string(f->tracksTried) +
                              ", \"confidence\": " + std::to_string(f->match.confidence) + "}"
                        : std::string("null");
    }
    if (!run.files.empty()) {
        out += ",\n  \"files\": [";
        for (std::size_t i = 0; i < run.files.size(); ++i) out += (i ? ", " : "") + jsonString(run.files[i]);
        out += "]";
    }
    return out;
}

// Version and confidence describe the matching checksum, so they are null unless the status is
// Accurate; totalConfidence is written for every status.
std::string verdictJson(const AccurateRipVerdict &v) {
    const bool accurate = v.status == AccurateRipStatus::Accurate;
    return std::string("{\"status\": ") + jsonString(accurateRipStatusText(v.status)) +
           ", \"version\": " + (accurate ? std::to_string(v.version) : "null") +
           ", \"confidence\": " + (accurate ? std::to_string(v.confidence) : "null") +
           ", \"totalConfidence\": " + std::to_string(v.totalConfidence) + "}";
}

}  // namespace

// Compares the whole value, not single flags, so a combination that is not one of these three is
// shown by its number.
std::string modeName(int mode) {
    if (mode == kModeSecure) return "secure";
    if (mode == kModeFast) return "fast";
    if (mode == (kModeSecure & ~kModeNeverSkip)) return "secure, skips allowed";
    return "mode " + std::to_string(mode);
}

// Shortens neighbouring sectors to ranges: 3, 4, 5, 9 becomes "3-5, 9". From i = 0 the inner loop
// takes j to 2, which writes the run, and the next round starts at 3. The list should be in
// ascending order, since a run goes on only while the next entry is exactly one higher; a repeated
// sector starts a new run.
std::string sectorRuns(const std::vector<long> &sectors) {
    std::string out;
    for (std::size_t i = 0; i < sectors.size();) {
        std::size_t j = i;
        while (j + 1 < sectors.size() && sectors[j + 1] == sectors[j] + 1) ++j;
        // i is 0 for the first run alone, so it also tells whether a separator is due.
        out += (i ? ", " : "") + std::to_string(sectors[i]);
        if (j > i) out += "-" + std::to_string(sectors[j]);
        i = j + 1;
    }
    return out;
}

// Pads with zeros to eight digits, so 255 gives 000000FF. Eight digits and the closing zero byte
// fit in the buffer.
std::string hex32(std::uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

std::string runText(const RunSettings &run) {
    std::string out = "source " + run.source + ", " + modeName(run.mode) + ", read offset " +
                      std::to_string(run.readOffset) + " samples";
    if (!run.faults.empty()) out += ", faults " + run.faults + " (seed " + std::to_string(run.seed) + ")";
    return out + "\n" + discText(run);
}

// The fixed buffer is for lines made of numbers and a short status name, and snprintf cuts off
// what would not fit. Texts of open length, such as file names and messages, are appended to the
// string instead.
std::string trackText(const TrackReport &t) {
    std::string out;
    char line[256];
    std::snprintf(line, sizeof line, "track %02d  %s  sectors %d (%d-%d)  delivered %ld\n", t.track.number,
                  statusName(t.status), t.track.sectors(), t.track.firstSector, t.track.lastSector, t.sectorsDelivered);
    out += line;
    std::snprintf(line, sizeof line,
                  "  host reads %ld, sectors read %ld, re-read %ld, read errors %ld, not verified %zu, restarts %ld\n",
                  t.hostRequests, t.hostSectorsRead, t.reReads, t.readErrors, t.skippedSectors.size(), t.restarts);
    out += line;
    if (t.complete()) {
        out += "  CRC32 " + hex32(t.crc32) + "  AccurateRip v1 " + hex32(t.accurateRipV1) + "  v2 " +
               hex32(t.accurateRipV2) + "\n";
    }
    if (t.accurateRip) out += "  AccurateRip " + accurateRipText(*t.accurateRip) + "\n";
    if (t.testCrc32) out += "  test CRC32 " + hex32(*t.testCrc32) + "  copy CRC32 " + hex32(t.crc32) + "\n";
    if (!t.skippedSectors.empty()) out += "  not verified: sectors " + sectorRuns(t.skippedSectors) + "\n";
    if (!t.file.empty()) out += "  file " + t.file + "\n";
    if (!t.playbackText.empty()) out += "  " + t.playbackText + "\n";
    if (!t.message.empty()) out += "  " + t.message + "\n";
    return out;
}

// The counters are written for each track, while the three checksums are null for one that is not
// complete. The verdict, test CRC, playback part and message appear as keys only when they are
// present.
std::string trackJson(const TrackReport &t) {
    const bool complete = t.complete();
    std::string out = "{\"track\": " + std::to_string(t.track.number);
    out += ", \"status\": " + jsonString(statusName(t.status));
    out += ", \"firstSector\": " + std::to_string(t.track.firstSector);
    out += ", \"lastSector\": " + std::to_string(t.track.lastSector);
    out += ", \"sectors\": " + std::to_string(t.track.sectors());
    out += ", \"delivered\": " + std::to_string(t.sectorsDelivered);
    out += ", \"hostReads\": " + std::to_string(t.hostRequests);
    out += ", \"hostSectorsRead\": " + std::to_string(t.hostSectorsRead);
    out += ", \"reReads\": " + std::to_string(t.reReads);
    out += ", \"readErrors\": " + std::to_string(t.readErrors);
    out += ", \"restarts\": " + std::to_string(t.restarts);
    out += ", \"skippedSectors\": [" + sectorList(t.skippedSectors) + "]";
    out += ", \"crc32\": " + (complete ? jsonString(hex32(t.crc32)) : "null");
    out += ", \"accurateRipV1\": " + (complete ? jsonString(hex32(t.accurateRipV1)) : "null");
    out += ", \"accurateRipV2\": " + (complete ? jsonString(hex32(t.accurateRipV2)) : "null");
    out += ", \"peak\": " + std::to_string(t.peak);
    if (t.accurateRip) out += ", \"accurateRip\": " + verdictJson(*t.accurateRip);
    if (t.testCrc32) out += ", \"testCrc32\": " + jsonString(hex32(*t.testCrc32));
    out += ", \"file\": " + (t.file.empty() ? std::string("null") : jsonString(t.file));
    // Goes in as it is, without quoting, so playbackJson must already be one or more finished
    // members with no comma in front.
    if (!t.playbackJson.empty()) out += ", " + t.playbackJson;
    if (!t.message.empty()) out += ", \"message\": " + jsonString(t.message);
    return out + "}";
}

std::string runFilesText(const RunSettings &run) {
    std::string out;
    for (const std::string &file : run.files) out += "file " + file + "\n";
    return out;
}

std::string textReport(const RunSettings &run, const std::vector<TrackReport> &tracks) {
    std::string out = runText(run);
    for (const TrackReport &t : tracks) out += trackText(t);
    return out + runFilesText(run);
}

// Writes the mode as its number, where runText gives it a name. discJson comes straight after the
// seed because its text starts with a comma.
std::string jsonReport(const RunSettings &run, const std::vector<TrackReport> &tracks) {
    std::string out = "{\n  \"source\": " + jsonString(run.source) + ",\n  \"library\": " + jsonString(run.library) +
                      ",\n  \"mode\": " + std::to_string(run.mode) +
                      ",\n  \"readOffset\": " + std::to_string(run.readOffset) +
                      ",\n  \"faults\": " + (run.faults.empty() ? std::string("null") : jsonString(run.faults)) +
                      ",\n  \"seed\": " + std::to_string(run.seed) + discJson(run) + ",\n  \"tracks\": [";
    // The line break belongs to the separator, so with no tracks the array is still valid JSON.
    for (std::size_t i = 0; i < tracks.size(); ++i) out += (i ? ",\n    " : "\n    ") + trackJson(tracks[i]);
    return out + "\n  ]\n}\n";
}

}  // namespace ripcore

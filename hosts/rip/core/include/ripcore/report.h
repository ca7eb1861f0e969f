// The per-track rip report, as text for people and as JSON for programs.
#ifndef RIPCORE_REPORT_H
#define RIPCORE_REPORT_H

#include <string>
#include <vector>

#include "ripcore/rip_checks.h"
#include "ripcore/ripper.h"

namespace ripcore {

struct RunSettings {
    std::string source;
    std::string library;
    int mode = kModeSecure;
    int readOffset = 0;
    std::string faults;  // empty: no fault layer
    unsigned long long seed = 0;
    const DiscFacts *disc = nullptr;           // the disc's identifiers and lookups, when known
    const FoundOffset *foundOffset = nullptr;  // --find-offset
    std::vector<std::string> files;            // the log and the cue sheet written beside the tracks
};

std::string textReport(const RunSettings &run, const std::vector<TrackReport> &tracks);
std::string jsonReport(const RunSettings &run, const std::vector<TrackReport> &tracks);
// One track's part of either report: its lines, and its JSON object (one
// line, as --json-lines prints it).
std::string trackText(const TrackReport &track);
std::string trackJson(const TrackReport &track);
// The text report's lines before the tracks, and after them (the files
// written beside the tracks).
std::string runText(const RunSettings &run);
std::string runFilesText(const RunSettings &run);
std::string hex32(std::uint32_t value);
// "secure", "fast", "secure, skips allowed", "mode N".
std::string modeName(int mode);
// Ascending sectors as runs: "561-563, 870".
std::string sectorRuns(const std::vector<long> &sectors);

}  // namespace ripcore

#endif

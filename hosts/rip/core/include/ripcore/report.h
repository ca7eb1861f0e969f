// The per-track rip report, as text for people and as JSON for programs.
#ifndef RIPCORE_REPORT_H
#define RIPCORE_REPORT_H

#include <string>
#include <vector>

#include "ripcore/ripper.h"

namespace ripcore {

struct RunSettings {
    std::string source;
    std::string library;
    int mode = kModeSecure;
    int readOffset = 0;
    std::string faults;  // empty: no fault layer
    unsigned long long seed = 0;
};

std::string textReport(const RunSettings &run, const std::vector<TrackReport> &tracks);
std::string jsonReport(const RunSettings &run, const std::vector<TrackReport> &tracks);
std::string hex32(std::uint32_t value);
// `text` as a quoted JSON string.
std::string jsonString(const std::string &text);

}  // namespace ripcore

#endif

#include "ripcore/report.h"

#include <cstdio>

namespace ripcore {

std::string jsonString(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

namespace {

std::string modeName(int mode) {
    if (mode == kModeSecure) return "secure";
    if (mode == kModeFast) return "fast";
    if (mode == (kModeSecure & ~kModeNeverSkip)) return "secure, skips allowed";
    return "mode " + std::to_string(mode);
}

std::string sectorList(const std::vector<long> &sectors) {
    std::string out;
    for (std::size_t i = 0; i < sectors.size(); ++i) out += (i ? ", " : "") + std::to_string(sectors[i]);
    return out;
}

// Ascending sectors as runs: "561-563, 870".
std::string sectorRuns(const std::vector<long> &sectors) {
    std::string out;
    for (std::size_t i = 0; i < sectors.size();) {
        std::size_t j = i;
        while (j + 1 < sectors.size() && sectors[j + 1] == sectors[j] + 1) ++j;
        out += (i ? ", " : "") + std::to_string(sectors[i]);
        if (j > i) out += "-" + std::to_string(sectors[j]);
        i = j + 1;
    }
    return out;
}

}  // namespace

std::string hex32(std::uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

std::string textReport(const RunSettings &run, const std::vector<TrackReport> &tracks) {
    std::string out = "source " + run.source + ", " + modeName(run.mode) + ", read offset " +
                      std::to_string(run.readOffset) + " samples";
    if (!run.faults.empty()) out += ", faults " + run.faults + " (seed " + std::to_string(run.seed) + ")";
    out += "\n";
    for (const TrackReport &t : tracks) {
        char line[256];
        std::snprintf(line, sizeof line, "track %02d  %s  sectors %d (%d-%d)  delivered %ld\n", t.track.number,
                      statusName(t.status), t.track.sectors(), t.track.firstSector, t.track.lastSector,
                      t.sectorsDelivered);
        out += line;
        std::snprintf(line, sizeof line,
                      "  host reads %ld, sectors read %ld, re-read %ld, read errors %ld, not verified %zu, restarts %ld\n",
                      t.hostRequests, t.hostSectorsRead, t.reReads, t.readErrors, t.skippedSectors.size(), t.restarts);
        out += line;
        if (t.complete()) {
            out += "  CRC32 " + hex32(t.crc32) + "  AccurateRip v1 " + hex32(t.accurateRipV1) + "  v2 " +
                   hex32(t.accurateRipV2) + "\n";
        }
        if (t.testCrc32) out += "  test CRC32 " + hex32(*t.testCrc32) + "  copy CRC32 " + hex32(t.crc32) + "\n";
        if (!t.skippedSectors.empty()) out += "  not verified: sectors " + sectorRuns(t.skippedSectors) + "\n";
        if (!t.file.empty()) out += "  file " + t.file + "\n";
        if (!t.message.empty()) out += "  " + t.message + "\n";
    }
    return out;
}

std::string jsonReport(const RunSettings &run, const std::vector<TrackReport> &tracks) {
    std::string out = "{\n  \"source\": " + jsonString(run.source) + ",\n  \"library\": " + jsonString(run.library) +
                      ",\n  \"mode\": " + std::to_string(run.mode) + ",\n  \"readOffset\": " +
                      std::to_string(run.readOffset) + ",\n  \"faults\": " +
                      (run.faults.empty() ? std::string("null") : jsonString(run.faults)) +
                      ",\n  \"seed\": " + std::to_string(run.seed) + ",\n  \"tracks\": [";
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const TrackReport &t = tracks[i];
        const bool complete = t.complete();
        out += i ? ",\n    {" : "\n    {";
        out += "\"track\": " + std::to_string(t.track.number);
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
        if (t.testCrc32) out += ", \"testCrc32\": " + jsonString(hex32(*t.testCrc32));
        out += ", \"file\": " + (t.file.empty() ? std::string("null") : jsonString(t.file));
        if (!t.message.empty()) out += ", \"message\": " + jsonString(t.message);
        out += "}";
    }
    return out + "\n  ]\n}\n";
}

}  // namespace ripcore

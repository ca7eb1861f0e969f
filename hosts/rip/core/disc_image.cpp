#include "ripcore/disc_image.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "ripcore/checksums.h"
#include "ripcore/cue_writer.h"
#include "ripcore/directories.h"
#include "ripcore/disc_metadata.h"
#include "ripsim/simulated_disc.h"

namespace ripcore {

namespace {

std::string isrcOf(int track) {
    char text[16];
    std::snprintf(text, sizeof text, "ZZSIM26%05d", track);
    return text;
}

std::string cueSheet(const ImageRequest &request, const std::vector<SourceTrack> &tracks) {
    std::string cue = request.catalog.empty() ? "" : "CATALOG " + request.catalog + "\n";
    cue += "FILE \"disc.bin\" BINARY\n";
    for (const SourceTrack &t : tracks) {
        if (t.place.number == 0) continue;
        char line[64];
        std::snprintf(line, sizeof line, "  TRACK %02d AUDIO\n", t.place.number);
        cue += line;
        if (request.isrcs) cue += "    ISRC " + isrcOf(t.place.number) + "\n";
        if (t.pregapStart >= 0) cue += "    INDEX 00 " + cueTime(t.pregapStart) + "\n";
        cue += "    INDEX 01 " + cueTime(t.place.firstSector) + "\n";
    }
    return cue;
}

SourceTrack sourceTrack(const std::vector<std::uint8_t> &bytes, TrackInfo place, TrackPlace edges) {
    SourceTrack t;
    t.place = place;
    const std::uint8_t *audio = bytes.data() + static_cast<std::size_t>(place.firstSector) * ripsim::kSectorBytes;
    const long frames = static_cast<long>(place.sectors()) * ripsim::kFramesPerSector;
    Crc32 crc;
    crc.update(audio, static_cast<std::size_t>(frames) * 4);
    AccurateRip ar(frames, edges);
    ar.update(audio, static_cast<std::size_t>(frames));
    t.crc32 = crc.value();
    t.accurateRipV1 = ar.v1();
    t.accurateRipV2 = ar.v2();
    return t;
}

bool writeWhole(const std::string &path, const void *data, std::size_t size, std::string &error) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(data, 1, size, f) == size;
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        std::remove(path.c_str());
    }
    return ok;
}

}  // namespace

bool makeDiscImage(const ImageRequest &request, MadeImage &made, std::string &error) {
    if (request.tracks < 1 || request.tracks > 99) {
        error = "an image holds 1 to 99 tracks";
        return false;
    }
    const int sectorsPerTrack = static_cast<int>(std::lround(request.secondsPerTrack * 75));
    // A track shorter than the edges left out of the AccurateRip sums
    // would have no checksum at all; four seconds is the shortest CD track.
    if (sectorsPerTrack < 300 || static_cast<long>(sectorsPerTrack) * request.tracks > 450000) {
        error = "tracks last 4 seconds at least, and a disc at most 100 minutes";
        return false;
    }
    const int pregap = static_cast<int>(std::lround(request.pregapSeconds * 75));
    const int hidden = static_cast<int>(std::lround(request.hiddenSeconds * 75));
    if (pregap < 0 || hidden < 0 || pregap > 75 * 60 || hidden > 75 * 600) {
        error = "pregaps last at most 60 seconds, a hidden track at most 10 minutes";
        return false;
    }
    if (!request.catalog.empty() && !isValidCatalog(request.catalog)) {
        error = "a catalogue number has 13 digits";
        return false;
    }
    if (!makeDirectories(request.directory, error)) return false;

    const int total = hidden + sectorsPerTrack * request.tracks + pregap * (request.tracks - 1);
    ripsim::SimulatedDisc disc(request.seed, total);
    std::vector<std::uint8_t> bytes = ripsim::readAll(disc);
    made = MadeImage{};
    made.binPath = request.directory + "/disc.bin";
    made.cuePath = request.directory + "/disc.cue";
    if (hidden > 0) made.tracks.push_back(sourceTrack(bytes, {0, 0, hidden - 1}, {}));
    // Each track runs to the next one's INDEX 01, so holds the next one's pregap.
    int start = hidden;
    for (int i = 0; i < request.tracks; ++i) {
        const bool last = i == request.tracks - 1;
        const int end = start + sectorsPerTrack + (last ? 0 : pregap);
        SourceTrack t = sourceTrack(bytes, {i + 1, start, end - 1}, {i == 0, last});
        if (i > 0 && pregap > 0) t.pregapStart = start - pregap;
        if (i == 0 && hidden > 0) t.pregapStart = 0;
        made.tracks.push_back(t);
        start = end;
    }
    if (!writeWhole(made.binPath, bytes.data(), bytes.size(), error)) return false;
    std::string cue = cueSheet(request, made.tracks);
    if (!writeWhole(made.cuePath, cue.data(), cue.size(), error)) {
        std::remove(made.binPath.c_str());
        return false;
    }
    return true;
}

}  // namespace ripcore

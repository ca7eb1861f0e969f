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
#include "ripsim/simulated_disc.h"

namespace ripcore {

namespace {

std::string cueTime(int sector) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", sector / (75 * 60), sector / 75 % 60, sector % 75);
    return text;
}

std::string cueSheet(const std::vector<SourceTrack> &tracks) {
    std::string cue = "FILE \"disc.bin\" BINARY\n";
    for (const SourceTrack &t : tracks) {
        char line[64];
        std::snprintf(line, sizeof line, "  TRACK %02d AUDIO\n", t.place.number);
        cue += line;
        cue += "    INDEX 01 " + cueTime(t.place.firstSector) + "\n";
    }
    return cue;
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
    if (!makeDirectories(request.directory, error)) return false;

    const int total = sectorsPerTrack * request.tracks;
    ripsim::SimulatedDisc disc(request.seed, total);
    std::vector<std::uint8_t> bytes = ripsim::readAll(disc);
    made = MadeImage{};
    made.binPath = request.directory + "/disc.bin";
    made.cuePath = request.directory + "/disc.cue";
    for (int i = 0; i < request.tracks; ++i) {
        SourceTrack t;
        t.place = {i + 1, i * sectorsPerTrack, (i + 1) * sectorsPerTrack - 1};
        const std::uint8_t *audio = bytes.data() + static_cast<std::size_t>(t.place.firstSector) * ripsim::kSectorBytes;
        const long frames = static_cast<long>(sectorsPerTrack) * ripsim::kFramesPerSector;
        Crc32 crc;
        crc.update(audio, static_cast<std::size_t>(frames) * 4);
        AccurateRip ar(frames, {i == 0, i == request.tracks - 1});
        ar.update(audio, static_cast<std::size_t>(frames));
        t.crc32 = crc.value();
        t.accurateRipV1 = ar.v1();
        t.accurateRipV2 = ar.v2();
        made.tracks.push_back(t);
    }
    if (!writeWhole(made.binPath, bytes.data(), bytes.size(), error)) return false;
    std::string cue = cueSheet(made.tracks);
    if (!writeWhole(made.cuePath, cue.data(), cue.size(), error)) {
        std::remove(made.binPath.c_str());
        return false;
    }
    return true;
}

}  // namespace ripcore

/*
 * Makes a disc image, disc.bin with its disc.cue, from a request and a source of sectors.
 * makeDiscImage() checks the request and the length of the audio before it creates anything, lays
 * the tracks out end to end from sector 0, and streams them into the image while summing each one.
 * The cue sheet is written last, from the resulting tracks. A failed write removes the file
 * concerned, and a failed cue sheet takes the image with it.
 */
#include "ripcore/disc_image.h"

#include <algorithm>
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

namespace ripcore {

namespace {

// Has the form isValidIsrc() wants: track 7 gives ZZSIM2600007, two letters, three more characters
// and seven digits.
std::string isrcOf(int track) {
    char text[16];
    std::snprintf(text, sizeof text, "ZZSIM26%05d", track);
    return text;
}

std::string cueSheet(const ImageRequest &request, const std::vector<SourceTrack> &tracks) {
    std::string cue = request.catalog.empty() ? "" : "CATALOG " + request.catalog + "\n";
    cue += "FILE \"disc.bin\" BINARY\n";
    for (const SourceTrack &t : tracks) {
        // Number 0 is the hidden audio, which has no TRACK of its own; track 1's INDEX 00 at
        // sector 0 covers it.
        if (t.place.number == 0) continue;
        char line[64];
        std::snprintf(line, sizeof line, "  TRACK %02d AUDIO\n", t.place.number);
        cue += line;
        if (request.isrcs) cue += "    ISRC " + isrcOf(t.place.number) + "\n";
        // A negative pregapStart means there is no pregap. Times need no offset, as the one file
        // begins at disc sector 0.
        if (t.pregapStart >= 0) cue += "    INDEX 00 " + cueTime(t.pregapStart) + "\n";
        cue += "    INDEX 01 " + cueTime(t.place.firstSector) + "\n";
    }
    return cue;
}

// 600 sectors, or 8 seconds of audio, at a time.
constexpr int kSectorsPerWrite = 75 * 8;

// Reads one track's sectors from the disc in bounded pieces, sums them and
// appends them to the image, so memory does not grow with the disc's length.
bool streamTrack(SectorSource &disc, std::FILE *bin, TrackInfo place, TrackPlace edges, SourceTrack &t) {
    // Clears every field, so anything set on the track beforehand is lost; makeDiscImage() fills
    // in pregapStart afterwards for this reason.
    t = SourceTrack{};
    t.place = place;
    const long frames = static_cast<long>(place.sectors()) * kFramesPerSector;
    Crc32 crc;
    AccurateRip ar(frames, edges);
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(kSectorsPerWrite) * kSectorBytes);
    for (int sector = place.firstSector; sector <= place.lastSector;) {
        // The last piece is what remains: 1300 sectors go as 600, 600 and 100. lastSector is
        // inclusive, hence the + 1.
        const int count = std::min(kSectorsPerWrite, place.lastSector + 1 - sector);
        if (disc.read(sector, count, piece.data()) != count) return false;
        const std::size_t size = static_cast<std::size_t>(count) * kSectorBytes;
        crc.update(piece.data(), size);
        // This sum counts in frames, while the CRC above counts in bytes.
        ar.update(piece.data(), static_cast<std::size_t>(count) * kFramesPerSector);
        if (std::fwrite(piece.data(), 1, size, bin) != size) return false;
        sector += count;
    }
    t.crc32 = crc.value();
    t.accurateRipV1 = ar.v1();
    t.accurateRipV2 = ar.v2();
    return true;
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

// Writes the tracks, which cover the disc from its first sector on, to `path`.
bool writeImage(const std::string &path, SectorSource &disc, const std::vector<TrackInfo> &places,
                std::vector<SourceTrack> &tracks, std::string &error) {
    std::FILE *bin = std::fopen(path.c_str(), "wb");
    bool ok = bin != nullptr;
    for (std::size_t i = 0; ok && i < places.size(); ++i) {
        // "First" goes by track number, since hidden audio may come before track 1 in the list;
        // "last" goes by position. The hidden audio gets a default TrackPlace, as it is neither.
        const bool first = places[i].number == 1, last = i + 1 == places.size();
        SourceTrack t;
        ok = streamTrack(disc, bin, places[i], places[i].number == 0 ? TrackPlace{} : TrackPlace{first, last}, t);
        tracks.push_back(t);
    }
    if (bin && std::fclose(bin) != 0) ok = false;
    if (!ok) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        std::remove(path.c_str());
    }
    return ok;
}

// Where the request puts the audio, in sectors.
struct ImageLayout {
    // The order of these fields matters: layoutOf() fills them and makeDiscImage() unpacks them by
    // position, and as all are int the compiler would not notice a swap.
    int sectorsPerTrack;
    int pregap;
    int hidden;
};

ImageLayout layoutOf(const ImageRequest &request) {
    // Rounds to the nearest sector: 2.5 seconds is 187.5, so 188.
    return {static_cast<int>(std::lround(request.secondsPerTrack * 75)),
            static_cast<int>(std::lround(request.pregapSeconds * 75)),
            static_cast<int>(std::lround(request.hiddenSeconds * 75))};
}

bool isSensible(const ImageRequest &request, const ImageLayout &layout, std::string &error) {
    if (request.tracks < 1 || request.tracks > 99) {
        error = "an image holds 1 to 99 tracks";
        return false;
    }
    // A track shorter than the edges left out of the AccurateRip sums
    // would have no checksum at all; four seconds is the shortest CD track.
    if (layout.sectorsPerTrack < 300 || static_cast<long>(layout.sectorsPerTrack) * request.tracks > 450000) {
        error = "tracks last 4 seconds at least, and a disc at most 100 minutes";
        return false;
    }
    if (layout.pregap < 0 || layout.hidden < 0 || layout.pregap > 75 * 60 || layout.hidden > 75 * 600) {
        error = "pregaps last at most 60 seconds, a hidden track at most 10 minutes";
        return false;
    }
    if (!request.catalog.empty() && !isValidCatalog(request.catalog)) {
        error = "a catalogue number has 13 digits";
        return false;
    }
    return true;
}

}  // namespace

int imageSectorCount(const ImageRequest &request, std::string &error) {
    const ImageLayout layout = layoutOf(request);
    if (!isSensible(request, layout, error)) return -1;
    // Track 1 has no regular pregap, so there is one fewer than tracks: 3 tracks of 300 with
    // pregaps of 150 need 1200 sectors. The limits in isSensible() keep this well within an int.
    return layout.hidden + layout.sectorsPerTrack * request.tracks + layout.pregap * (request.tracks - 1);
}

bool makeDiscImage(const ImageRequest &request, SectorSource &audio, MadeImage &made, std::string &error) {
    const int total = imageSectorCount(request, error);
    if (total < 0) return false;
    if (audio.sectorCount() < total) {
        error = "the audio holds " + std::to_string(audio.sectorCount()) + " sectors, the image needs " +
                std::to_string(total);
        return false;
    }
    const auto [sectorsPerTrack, pregap, hidden] = layoutOf(request);
    if (!makeDirectories(request.directory, error)) return false;

    made = MadeImage{};
    made.binPath = request.directory + "/disc.bin";
    made.cuePath = request.directory + "/disc.cue";
    std::vector<TrackInfo> places;
    if (hidden > 0) places.push_back({0, 0, hidden - 1});
    // Each track runs to the next one's INDEX 01, so holds the next one's pregap.
    int start = hidden;
    for (int i = 0; i < request.tracks; ++i) {
        // With two tracks of 750 and a pregap of 150, track 1 covers 0 to 899 and track 2 covers
        // 900 to 1649. The last track has no following pregap to hold.
        const int end = start + sectorsPerTrack + (i == request.tracks - 1 ? 0 : pregap);
        places.push_back({i + 1, start, end - 1});
        start = end;
    }
    if (!writeImage(made.binPath, audio, places, made.tracks, error)) return false;
    for (SourceTrack &t : made.tracks) {
        // Points back into the end of the track before; in the example above, track 2's INDEX 00
        // is at 750.
        if (t.place.number > 1 && pregap > 0) t.pregapStart = t.place.firstSector - pregap;
        // Hidden audio fills the disc from sector 0 up to track 1, so it all counts as that
        // track's pregap.
        if (t.place.number == 1 && hidden > 0) t.pregapStart = 0;
    }
    std::string cue = cueSheet(request, made.tracks);
    if (!writeWhole(made.cuePath, cue.data(), cue.size(), error)) {
        std::remove(made.binPath.c_str());
        return false;
    }
    return true;
}

}  // namespace ripcore

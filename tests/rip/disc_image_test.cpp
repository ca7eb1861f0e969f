// A CD image written from the audio a source hands in: the image holds that
// audio byte for byte, and a source too short or a request that makes no
// disc leaves nothing behind.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ripcore/disc_image.h"
#include "ripsim/sector_source.h"
#include "ripsim/simulated_disc.h"
#include "testsupport/files.h"

using namespace ripcore;

namespace {

// The shortest tracks a request may ask for: 4 seconds passes and 3.9 is refused below. At 75
// sectors a second, each track takes 4 x 75 = 300 sectors, and the single pregap, before track 2,
// adds 75, so the image comes to 675 sectors.
ImageRequest twoTracks(const std::string &directory) {
    ImageRequest request;
    request.directory = directory;
    request.tracks = 2;
    request.secondsPerTrack = 4;
    request.pregapSeconds = 1;
    return request;
}

}  // namespace

TEST(DiscImage, HoldsTheSourcesAudioAndItsChecksums) {
    testsupport::TempDir dir("disc-image");
    ASSERT_TRUE(dir.made());
    const ImageRequest request = twoTracks(dir.path("image"));
    std::string error;
    const int sectors = imageSectorCount(request, error);
    ASSERT_EQ(sectors, 2 * 300 + 75) << error;

    ripsim::SimulatedDisc music(5, sectors + 10);  // a longer source: only the image's part is written
    const std::vector<std::uint8_t> audio = ripsim::readAll(music);
    MadeImage made;
    ASSERT_TRUE(makeDiscImage(request, music, made, error)) << error;

    const std::string bin = testsupport::readFile(made.binPath);
    ASSERT_EQ(bin.size(), static_cast<std::size_t>(sectors) * kSectorBytes);
    EXPECT_TRUE(std::equal(bin.begin(), bin.end(), audio.begin(),
                           [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
    ASSERT_EQ(made.tracks.size(), 2u);
    // The expected CRC is taken over the source's audio, not over the file just written.
    // lastSector belongs to the track, hence the + 1 in the length.
    for (const SourceTrack &t : made.tracks) {
        const auto *first = audio.data() + static_cast<std::size_t>(t.place.firstSector) * kSectorBytes;
        const std::size_t bytes = static_cast<std::size_t>(t.place.lastSector - t.place.firstSector + 1) * kSectorBytes;
        EXPECT_EQ(t.crc32, ::crc32(0, first, static_cast<uInt>(bytes))) << "track " << t.place.number;
    }
    // One second of pregap is 75 sectors, ending right before track 2's first sector.
    EXPECT_EQ(made.tracks[1].pregapStart, made.tracks[1].place.firstSector - 75);
}

TEST(DiscImage, RefusesWhatMakesNoImageAndLeavesNothing) {
    struct Case {
        const char *what;
        int tracks;
        double seconds;
        int sourceSectors;  // 0: as many as the request needs
    };
    const Case cases[] = {
        {"no tracks", 0, 4, 0},
        {"a hundred tracks", 100, 4, 0},
        {"tracks shorter than 4 seconds", 2, 3.9, 0},
        {"a source one sector short", 2, 4, 2 * 300 + 75 - 1},
        {"an empty source", 2, 4, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir("disc-image");
        ImageRequest request = twoTracks(dir.path("image"));
        request.tracks = c.tracks;
        request.secondsPerTrack = c.seconds;
        std::string error;
        const int sectors = imageSectorCount(request, error);
        // The short source has 674 of the 675 sectors needed. For a refused request the count may
        // be no usable length, so the simulated disc gets at least one sector.
        ripsim::SimulatedDisc music(5, c.sourceSectors ? c.sourceSectors : std::max(sectors, 1));
        MadeImage made;
        // imageSectorCount shares this string and may already have filled it. Clearing it makes
        // the check below prove that makeDiscImage gives a reason of its own.
        error.clear();
        EXPECT_FALSE(makeDiscImage(request, music, made, error));
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(testsupport::fileExists(dir.path("image/disc.bin")));
        EXPECT_FALSE(testsupport::fileExists(dir.path("image/disc.cue")));
    }
}

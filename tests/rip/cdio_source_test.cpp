// An image read through CdioSource: every sector is the data file's bytes,
// whether the image is read directly or through libcdio; reads past the
// data file fail; sheets the direct reader does not handle read as libcdio
// reads them; several readers of one image at once each get exact bytes.
#include <gtest/gtest.h>
#include <cdio/cdio.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ripcore/cdio_source.h"
#include "ripcore/disc_image.h"
#include "ripsim/simulated_disc.h"
#include "testsupport/files.h"

using namespace ripcore;

namespace {

constexpr int kRequest = 26;  // sectors per read, as the engine asks

// bin is a copy of the data file taken when the image is made, and it is what the audio is
// compared with. A test that changes the file on disk has to change this copy too.
struct Image {
    testsupport::TempDir dir{"cdio-source"};
    MadeImage made;
    std::string bin;
};

// Returns void because gtest's fatal assertions can only leave a void function. They do not stop
// the caller either, so callers wrap the call in ASSERT_NO_FATAL_FAILURE.
void makeImage(Image &image, int sectorsExtra = 0) {
    ImageRequest request;
    request.directory = image.dir.path("image");
    request.tracks = 3;
    request.secondsPerTrack = 4;
    request.pregapSeconds = 1;
    std::string error;
    // The simulated disc is made as long as the image needs, counted from the same request.
    ripsim::SimulatedDisc music(7, imageSectorCount(request, error) + sectorsExtra);
    ASSERT_TRUE(makeDiscImage(request, music, image.made, error)) << error;
    image.bin = testsupport::readFile(image.made.binPath);
}

void writeText(const std::string &path, const std::string &text) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// Every readable sector in engine-sized runs; false at the first failure.
bool readAllSectors(CdioSource &source, int readable, std::vector<std::uint8_t> &out) {
    // Sized once before reading, so that each run can be written straight to its place, sector
    // number times sector size.
    out.assign(static_cast<std::size_t>(readable) * kSectorBytes, 0);
    for (int at = 0; at < readable;) {
        // Never asks beyond the readable part: 60 sectors are asked for as 26, 26 and 8. The loop
        // then moves on by what was delivered, which may be less than was asked.
        const int got = source.read(at, std::min(kRequest, readable - at),
                                    out.data() + static_cast<std::size_t>(at) * kSectorBytes);
        // Zero counts as a failure too, since the loop would otherwise ask for the same sector for
        // ever.
        if (got <= 0) return false;
        at += got;
    }
    return true;
}

// The audio may be shorter than the file, which can end inside a sector. Empty audio passes as
// well, so callers first check that the reading succeeded.
bool sameAsBin(const std::vector<std::uint8_t> &audio, const std::string &bin) {
    return audio.size() <= bin.size() && std::memcmp(audio.data(), bin.data(), audio.size()) == 0;
}

}  // namespace

TEST(CdioSource, ImageSectorsAreTheDataFilesBytesAndNothingPastIt) {
    Image image;
    ASSERT_NO_FATAL_FAILURE(makeImage(image));
    // A data file a little short of its sheet, ending inside a sector.
    const int wholeSectors = static_cast<int>(image.bin.size() / kSectorBytes) - 5;
    // Five whole sectors go and 1000 bytes of the next one stay. The sheet is left alone, so the
    // source has to take the length from the file, count the whole sectors only and mention the
    // rest in its warning.
    image.bin.resize(static_cast<std::size_t>(wholeSectors) * kSectorBytes + 1000);
    writeText(image.made.binPath, image.bin);

    std::string error;
    auto source = CdioSource::open(image.made.cuePath, error);
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(source->dataSectors(), wholeSectors);
    EXPECT_NE(source->warning().find("1000 bytes"), std::string::npos) << source->warning();
    std::vector<std::uint8_t> audio;
    ASSERT_TRUE(readAllSectors(*source, wholeSectors, audio));
    EXPECT_TRUE(sameAsBin(audio, image.bin));

    // Room for the full request, although the first read below is expected to fill only two
    // sectors of it.
    std::vector<std::uint8_t> sector(kRequest * kSectorBytes);
    EXPECT_EQ(source->read(wholeSectors - 2, kRequest, sector.data()), 2) << "a run is cut at the data's end";
    EXPECT_EQ(source->read(wholeSectors, 1, sector.data()), -1) << "the partial sector is not delivered";
    EXPECT_EQ(source->read(-1, 1, sector.data()), -1);
    // A count of zero is refused like a negative start, and does not pass for an empty success.
    EXPECT_EQ(source->read(0, 0, sector.data()), -1);
}

// Sheets whose data the direct reader leaves to libcdio: what libcdio
// itself delivers for them is what the source delivers.
TEST(CdioSource, SheetsLeftToLibcdioReadAsLibcdioReadsThem) {
    struct Case {
        const char *what;
        const char *sheet;
    } cases[] = {
        {"big-endian data file",
         "FILE \"disc.bin\" MOTOROLA\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
         "  TRACK 02 AUDIO\n    INDEX 01 00:05:00\n"},
        {"a PREGAP the file lacks",
         "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
         "  TRACK 02 AUDIO\n    PREGAP 00:01:00\n    INDEX 01 00:05:00\n"},
    };
    Image image;
    ASSERT_NO_FATAL_FAILURE(makeImage(image));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Written beside the image's data file, because the sheets name it without a folder.
        const std::string cue = image.dir.path("image/other.cue");
        writeText(cue, c.sheet);
        std::string error;
        auto source = CdioSource::open(cue, error);
        CdIo_t *cdio = cdio_open(cue.c_str(), DRIVER_BINCUE);
        // libcdio may refuse a sheet, and then the source must refuse it as well. When both do,
        // there is nothing to compare and the next case follows.
        ASSERT_EQ(source != nullptr, cdio != nullptr) << error;
        if (!cdio) continue;
        // The sheet and its data may differ in length, so only sectors that both of them cover are
        // compared.
        const int readable = std::min(source->sectorCount(), source->dataSectors());
        std::vector<std::uint8_t> audio, expected(static_cast<std::size_t>(readable) * kSectorBytes);
        ASSERT_TRUE(readAllSectors(*source, readable, audio));
        // Read through a separate handle and one sector at a time, so the expected bytes do not
        // depend on how the source splits its runs.
        for (int at = 0; at < readable; ++at)
            ASSERT_EQ(
                cdio_read_audio_sectors(cdio, expected.data() + static_cast<std::size_t>(at) * kSectorBytes, at, 1),
                DRIVER_OP_SUCCESS);
        cdio_destroy(cdio);
        EXPECT_TRUE(audio == expected);
    }
}

TEST(CdioSource, ParallelReadersOfOneImageEachGetItsBytes) {
    Image image;
    ASSERT_NO_FATAL_FAILURE(makeImage(image));
    const int sectors = static_cast<int>(image.bin.size() / kSectorBytes);
    // The outer vectors get their full size before any thread starts and do not grow after that.
    // Each reader writes only to its own index, so no lock is needed.
    std::vector<std::vector<std::uint8_t>> audio(6);
    std::vector<std::thread> readers;
    // char and not bool, because vector<bool> packs its elements into shared words and
    // neighbouring threads would then write to the same memory.
    std::vector<char> ok(audio.size(), 0);
    for (std::size_t i = 0; i < audio.size(); ++i)
        readers.emplace_back([&, i] {
            std::string error;
            // Each thread opens its own source, so what is shared between them is the image on
            // disk.
            auto source = CdioSource::open(image.made.cuePath, error);
            ok[i] = source && readAllSectors(*source, sectors, audio[i]);
        });
    for (std::thread &t : readers) t.join();
    for (std::size_t i = 0; i < audio.size(); ++i) {
        // Checked besides the bytes, since a reader that never opened the image leaves empty
        // audio, which sameAsBin accepts.
        EXPECT_TRUE(ok[i]) << "reader " << i;
        EXPECT_TRUE(sameAsBin(audio[i], image.bin)) << "reader " << i;
    }
}

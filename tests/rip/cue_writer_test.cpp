// The cue sheet of a rip, read back by two other readers: libcue (file
// names, indexes, texts, REM lines) and libcdio (tracks, pregaps, codes).
#include <gtest/gtest.h>

#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "ripcore/cue_writer.h"
#include "testsupport/files.h"

namespace {

using namespace ripcore;

std::string orEmpty(const char *text) { return text ? text : ""; }

// What libcue reads from the sheet (see cue_dump.cpp).
std::string libcueReads(const std::string &text) {
    testsupport::TempDir dir("cuedump");
    std::ofstream(dir.path("disc.cue"), std::ios::binary) << text;
    std::string out;
    if (std::FILE *pipe = popen((std::string(CUE_DUMP) + " '" + dir.path("disc.cue") + "'").c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

DiscMetadata albumWithThreeTracks() {
    MetadataLayer layer;
    layer.album = {"Live \"at\" Home", "Band", "1997", "Hip Hop", "notes", "0724384960650"};
    layer.tracks[1].title = "Opener";
    layer.tracks[1].isrc = "GBAAA9700012";
    layer.tracks[2].title = "Duet";
    layer.tracks[2].artist = "Guest";
    layer.tracks[3].title = "Old Master";
    layer.tracks[3].preEmphasis = true;
    return mergeMetadata({1, 2, 3}, {&layer});
}

// Tracks starting at 0, 1000 and 2500 sectors; track 2's pregap from 850.
CueSheetFiles threeFiles() {
    CueSheetFiles files;
    files.tracks = {
        {1, 0, -1, "01 - Opener.flac"}, {2, 1000, 850, "02 - Duet.flac"}, {3, 2500, -1, "03 - Old Master.flac"}};
    return files;
}

TEST(CueWriter, ReadBackByLibcue) {
    const std::string text = cueSheetText(albumWithThreeTracks(), threeFiles());
    // A cue sheet has no escape for '"'. The pregap of track 2 lies at the
    // end of track 1's file.
    EXPECT_EQ(libcueReads(text),
              "title=Live 'at' Home\nperformer=Band\ngenre=Hip Hop\ndate=1997\n"
              "track 1: file=01 - Opener.flac title=Opener performer=Band isrc=GBAAA9700012 index0=-1 index1=0 "
              "pregap=-1 pre=0\n"
              "track 2: file=02 - Duet.flac title=Duet performer=Guest isrc= index0=850 index1=0 pregap=-1 pre=0\n"
              "track 3: file=03 - Old Master.flac title=Old Master performer=Band isrc= index0=-1 index1=0 "
              "pregap=-1 pre=1\n")
        << text;
    EXPECT_NE(text.find("REM COMMENT \"notes\"\n"), std::string::npos) << text;
}

TEST(CueWriter, ReadBackByLibcdio) {
    testsupport::TempDir dir("cuewriter");
    // libcdio opens only the files a sheet names: give them their lengths in
    // raw sectors (their content is not looked at). It also wants a .bin of
    // the sheet's own name to exist.
    const int sectors[] = {1000, 1500, 700};
    const CueSheetFiles files = threeFiles();
    for (int i = 0; i < 3; ++i)
        std::ofstream(dir.path(files.tracks[static_cast<std::size_t>(i)].file), std::ios::binary)
            << std::string(static_cast<std::size_t>(sectors[i]) * 2352, '\0');
    std::ofstream(dir.path("disc.bin")) << "";
    std::string error;
    ASSERT_TRUE(writeCueSheet(dir.path("disc.cue"), albumWithThreeTracks(), files, error)) << error;
    EXPECT_FALSE(testsupport::fileExists(dir.path("disc.cue.part")));

    cdio_loglevel_default = CDIO_LOG_ERROR;  // its notes on the short pregaps of one-track files
    CdIo_t *cdio = cdio_open(dir.path("disc.cue").c_str(), DRIVER_UNKNOWN);
    ASSERT_NE(cdio, nullptr);
    EXPECT_EQ(cdio_get_num_tracks(cdio), 3);
    char *mcn = cdio_get_mcn(cdio);
    EXPECT_EQ(orEmpty(mcn), "0724384960650");
    free(mcn);
    char *isrc = cdio_get_track_isrc(cdio, 1);
    EXPECT_EQ(orEmpty(isrc), "GBAAA9700012");
    free(isrc);
    EXPECT_EQ(cdio_get_track_pregap_lsn(cdio, 2), 850) << "libcdio counts within the file that holds it";
    EXPECT_EQ(cdio_get_track_preemphasis(cdio, 3), CDIO_TRACK_FLAG_TRUE);
    EXPECT_EQ(cdio_get_track_preemphasis(cdio, 1), CDIO_TRACK_FLAG_FALSE);
    cdio_destroy(cdio);
}

TEST(CueWriter, HiddenGapAndTracksLeftOut) {
    const DiscMetadata disc = albumWithThreeTracks();
    CueSheetFiles files = threeFiles();
    for (CueTrackFile &t : files.tracks) {
        t.start += 300;
        if (t.pregapStart >= 0) t.pregapStart += 300;
    }
    const std::string discLines = "title=Live 'at' Home\nperformer=Band\ngenre=Hip Hop\ndate=1997\n";

    // The gap before track 1 ripped as a file of its own: track 1's INDEX 00
    // opens that file.
    files.hiddenTrackFile = "00 - hidden.flac";
    std::string text = cueSheetText(disc, files);
    EXPECT_EQ(libcueReads(text),
              discLines +
                  "track 1: file=01 - Opener.flac title=Opener performer=Band isrc=GBAAA9700012 index0=0 index1=0 "
                  "pregap=-1 pre=0\n"
                  "track 2: file=02 - Duet.flac title=Duet performer=Guest isrc= index0=850 index1=0 pregap=-1 pre=0\n"
                  "track 3: file=03 - Old Master.flac title=Old Master performer=Band isrc= index0=-1 index1=0 "
                  "pregap=-1 pre=1\n")
        << text;
    EXPECT_NE(text.find("FILE \"00 - hidden.flac\" WAVE\n  TRACK 01 AUDIO\n"), std::string::npos) << text;

    // Not ripped: the sheet keeps its place as a pregap of silence.
    files.hiddenTrackFile.clear();
    text = cueSheetText(disc, files);
    EXPECT_NE(libcueReads(text).find("track 1: file=01 - Opener.flac title=Opener performer=Band isrc=GBAAA9700012 "
                                     "index0=-1 index1=0 pregap=300 pre=0\n"),
              std::string::npos)
        << text;

    // Track 2 not ripped: track 2's pregap before track 3 would be in no file.
    files.tracks[1].file.clear();
    files.tracks[2].pregapStart = 2700;
    text = cueSheetText(disc, files);
    const std::string read = libcueReads(text);
    EXPECT_NE(read.find("track 2: file=03 - Old Master.flac title=Old Master performer=Band isrc= index0=-1 index1=0 "
                        "pregap=-1 pre=1\n"),
              std::string::npos)
        << text << read;
    EXPECT_EQ(read.find("track 3"), std::string::npos) << read;
    EXPECT_NE(text.find("TRACK 03 AUDIO"), std::string::npos);
    EXPECT_EQ(text.find("TRACK 02"), std::string::npos);
}

TEST(CueWriter, BareDiscAndUnwritablePlace) {
    CueSheetFiles files;
    files.tracks = {{1, 0, -1, "track01.wav"}};
    const std::string text = cueSheetText(mergeMetadata({1}, {}), files);
    EXPECT_EQ(text, "FILE \"track01.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");

    std::string error;
    EXPECT_FALSE(writeCueSheet("/nonexistent-folder/disc.cue", mergeMetadata({1}, {}), files, error));
    EXPECT_NE(error.find("/nonexistent-folder/disc.cue"), std::string::npos) << error;
}

}  // namespace

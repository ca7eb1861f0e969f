// The playback check: through a stand-in plug-in that damages the audio in
// known ways (each must be reported), and through the real mustral.so with
// files the real PELDRIN wrote.
#include "hostcommon/input_plugin.h"
#include "hostcommon/playback_check.h"
#include "hostcommon/track_encoder.h"
#include "testsupport/files.h"
#include "testsupport/music.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

namespace {

using hostcommon::PlaybackResult;
using hostcommon::StereoPcm;

// The result counts single samples, left and right in turn, so the tests halve its size for frames
// and double it for bytes. Two seconds give 88200 frames, 176400 samples and 352800 bytes.
StereoPcm musicPcm(double seconds) {
    const std::vector<short> music = testsupport::makeMusic(seconds);
    return StereoPcm(music.begin(), music.end());
}

// The returned module is reached through the plug-in object, so each test keeps that object as a
// local of its own for as long as it uses the module.
In_Module &loaded(hostcommon::InputPlugin &plugin, const std::string &path) {
    std::string error;
    EXPECT_TRUE(plugin.load(path, error)) << error;
    return *plugin.module();
}

TEST(PlaybackCheck, EveryKindOfDamageIsReported) {
    hostcommon::InputPlugin plugin;
    In_Module &fake = loaded(plugin, FAKE_PLUGIN_PATH);
    testsupport::TempDir dir("playback_check");
    const StereoPcm reference = musicPcm(2.0);
    struct Case {
        const char *extension;
        bool ok;
        const char *errorHas;
        std::uint64_t frames;
        long lag;  // -1: any (unrelated audio has a best lag of its own)
    } cases[] = {
        {".good", true, "", 88200, 0},
        {".shift", false, "shifted by 3 frames", 88200, 3},
        {".short", false, "played 88199 frames, expected 88200", 88199, 0},
        {".silent", false, "below the floor", 88200, 0},
        {".noise", false, "below the floor", 88200, -1},
        {".fail", false, "Play returned -2", 0, 0},
        {".hang", false, "stalled", 44100, 0},
    };
    // The short limit keeps the ".hang" row quick: that one delivers 44100 of the 88200 frames and
    // then nothing more, so the check has to give up by itself.
    hostcommon::PlaybackChecker checker(fake, std::chrono::seconds(1));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.extension);
        const std::string file = dir.path(std::string("track") + c.extension);
        // The stream is a temporary that ends with this statement, so the file is flushed and
        // closed before the checker opens it.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char *>(reference.data()),
                   static_cast<std::streamsize>(reference.size() * 2));
        PlaybackResult r = checker.check(file, reference, hostcommon::snrFloorDb(128000));
        EXPECT_EQ(r.ok, c.ok) << r.error;
        // An empty errorHas is found at position 0 of any text, so the ".good" row places no
        // demand on the error here.
        EXPECT_NE(r.error.find(c.errorHas), std::string::npos) << r.error;
        EXPECT_EQ(r.frames, c.frames);
        // A lag is compared only after a full-length playback. The 0 in the ".short", ".fail" and
        // ".hang" rows is therefore a filler, and the -1 of ".noise" turns the comparison off.
        if (c.frames == reference.size() / 2 && c.lag >= 0) {
            EXPECT_EQ(r.lag, c.lag);
        }
        if (c.ok) {
            // Identical samples leave no noise to divide by, so the ratio is infinite and not
            // merely large.
            EXPECT_TRUE(std::isinf(r.snrDb));
        }
    }
}

TEST(PlaybackCheck, FilesFromTheEncoderPassThroughTheRealPlugin) {
    hostcommon::InputPlugin plugin;
    In_Module &mustral = loaded(plugin, MUSTRAL_PATH);
    testsupport::TempDir dir("playback_check");
    const StereoPcm music = musicPcm(3.0);
    hostcommon::TrackEncoder encoder(PELDRIN_PATH);
    hostcommon::EncodeSettings settings;
    settings.baseName = dir.path("music");
    ASSERT_EQ(encoder.begin(settings), hostcommon::EncodeStatus::Done) << encoder.error();
    ASSERT_TRUE(encoder.write(music.data(), music.size() * 2));
    // The file may be played only after finish has reported Done; until then the track is not
    // complete.
    ASSERT_EQ(encoder.finish(), hostcommon::EncodeStatus::Done) << encoder.error();

    hostcommon::PlaybackChecker checker(mustral);
    PlaybackResult r = checker.check(encoder.outputPath(), music, hostcommon::snrFloorDb(128000));
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.frames, music.size() / 2);
    EXPECT_EQ(r.lag, 0);
    EXPECT_GT(r.snrDb, 20.0);  // music-like audio at 128 kbit/s measures about 28 dB

    // The same file against other audio of the same length fails.
    StereoPcm other = music;
    // Reversing keeps the number of samples, so the frame count still matches and the verdict has
    // to come from comparing the audio itself.
    std::reverse(other.begin(), other.end());
    EXPECT_FALSE(checker.check(encoder.outputPath(), other, hostcommon::snrFloorDb(128000)).ok);
    // A file that is not there.
    PlaybackResult missing = checker.check(dir.path("none.wma"), music, 1.0);
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.error.find("could not play"), std::string::npos);
}

// One checker and one plug-in module are shared by all threads here, unlike the player-process
// test below, where checks may overlap. Four threads with three checks each must give 12 passes; a
// playback disturbed by another thread would lower the count.
TEST(PlaybackCheck, ChecksFromSeveralThreadsTakeTurns) {
    hostcommon::InputPlugin plugin;
    In_Module &fake = loaded(plugin, FAKE_PLUGIN_PATH);
    testsupport::TempDir dir("playback_check");
    const StereoPcm reference = musicPcm(0.5);
    const std::string file = dir.path("t.good");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char *>(reference.data()), static_cast<std::streamsize>(reference.size() * 2));
    hostcommon::PlaybackChecker checker(fake);
    std::vector<std::thread> threads;
    std::atomic<int> passed{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            // Threads only add to the atomic counter; the expectation is made once, after the
            // joins.
            for (int k = 0; k < 3; ++k) passed += checker.check(file, reference, 1.0).ok ? 1 : 0;
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(passed, 12);
}

void writePcm(const std::string &path, const StereoPcm &pcm) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
}

// Runs the damage rows again with the plug-in loaded by a separate player program. The one-second
// reference has 44100 frames, the number the ".short" message must name.
TEST(PlayerProcessCheck, ThePlayerHostInItsOwnProcessIsJudgedAlike) {
    testsupport::TempDir dir("player_check");
    const StereoPcm reference = musicPcm(1.0);
    // The stall limit covers the start of the player and the loading of the plug-in.
    hostcommon::PlayerProcessChecker fake(WMAPLAY_PATH, FAKE_PLUGIN_PATH, std::chrono::seconds(3));
    struct Case {
        const char *extension;
        const char *errorHas;
    } cases[] = {{".good", ""},
                 {".short", "expected 44100"},
                 {".noise", "below the floor"},
                 {".fail", "could not play"},
                 {".hang", "stalled"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.extension);
        const std::string file = dir.path(std::string("t") + c.extension);
        writePcm(file, reference);
        // Collects what the checker reports about its child process: the process id, and whether
        // it is running. A caller can use the pair to register the child and to forget it again,
        // as Leftovers does with addChild and removeChild.
        std::vector<std::pair<pid_t, bool>> calls;
        PlaybackResult r =
            fake.check(file, reference, 1.0, [&](pid_t pid, bool runs) { calls.emplace_back(pid, runs); });
        // A row without an error text is one that must pass.
        EXPECT_EQ(r.ok, *c.errorHas == '\0') << r.error;
        EXPECT_NE(r.error.find(c.errorHas), std::string::npos) << r.error;
        // This has to be an ASSERT, because the lines after it index both entries. The two calls
        // are expected for failed and stalled playbacks as well, so no caller is left holding a
        // stale process id.
        ASSERT_EQ(calls.size(), 2u);  // the player's id, while it runs
        EXPECT_TRUE(calls[0].second);
        EXPECT_FALSE(calls[1].second);
        EXPECT_EQ(calls[0].first, calls[1].first);
    }
}

TEST(PlayerProcessCheck, SeveralChecksOfRealFilesRunAtOnce) {
    testsupport::TempDir dir("player_check");
    std::vector<StereoPcm> tracks;
    std::vector<std::string> files;
    for (int i = 0; i < 4; ++i) {
        // The lengths differ, 1.0, 1.5, 2.0 and 2.5 seconds, so a result mixed up between threads
        // would show in its frame count.
        tracks.push_back(musicPcm(1.0 + i * 0.5));
        hostcommon::TrackEncoder encoder(PELDRIN_PATH);
        hostcommon::EncodeSettings settings;
        settings.baseName = dir.path("t" + std::to_string(i));
        ASSERT_EQ(encoder.begin(settings), hostcommon::EncodeStatus::Done) << encoder.error();
        ASSERT_TRUE(encoder.write(tracks.back().data(), tracks.back().size() * 2));
        ASSERT_EQ(encoder.finish(), hostcommon::EncodeStatus::Done) << encoder.error();
        files.push_back(encoder.outputPath());
    }
    hostcommon::PlayerProcessChecker checker(WMAPLAY_PATH, MUSTRAL_PATH);
    // Sized before the threads start, so each thread writes only its own element and the vector
    // never moves under them. That is why no lock is needed.
    std::vector<PlaybackResult> results(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back(
            [&, i] { results[i] = checker.check(files[i], tracks[i], hostcommon::snrFloorDb(128000)); });
    for (auto &t : threads) t.join();
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(results[i].ok) << i << ": " << results[i].error;
        EXPECT_EQ(results[i].frames, tracks[i].size() / 2);
        EXPECT_GT(results[i].snrDb, 20.0);
    }
    // Each file against another track's audio fails.
    EXPECT_FALSE(checker.check(files[0], tracks[1], hostcommon::snrFloorDb(128000)).ok);
}

// The initialisers follow the order frames, lag, snrDb, ok, error. The ratio is written with one
// decimal, 34.21 as 34.2.
TEST(PlaybackCheck, JsonHasTheFourFieldsAndAReasonOnFailure) {
    PlaybackResult ok{1000, 0, 34.21, true, ""};
    EXPECT_EQ(hostcommon::playbackJson(ok),
              "\"playback\": {\"frames\": 1000, \"lag\": 0, \"snrDb\": 34.2, \"ok\": true}");
    // JSON has no infinity, so a bit-exact playback is written as null.
    PlaybackResult identical{5, 0, INFINITY, true, ""};
    EXPECT_EQ(hostcommon::playbackJson(identical),
              "\"playback\": {\"frames\": 5, \"lag\": 0, \"snrDb\": null, \"ok\": true}");
    PlaybackResult bad{7, -3, -2.5, false, "played \"x\"\n"};
    EXPECT_EQ(hostcommon::playbackJson(bad),
              "\"playback\": {\"frames\": 7, \"lag\": -3, \"snrDb\": -2.5, \"ok\": false, "
              "\"error\": \"played \\\"x\\\"\\u000a\"}");
}

// Walks the bitrates upwards, from 0 to one far above the usual range. Neighbours may share a
// floor, but none may drop, and each must stay above 0 dB.
TEST(PlaybackCheck, FloorsRiseWithTheBitrateAndStayAboveSilence) {
    double previous = 0;
    for (std::uint32_t bitrate : {0u, 24000u, 32000u, 64000u, 128000u, 192000u, 320000u, 1000000u}) {
        SCOPED_TRACE(bitrate);
        EXPECT_GT(hostcommon::snrFloorDb(bitrate), 0.0);
        EXPECT_GE(hostcommon::snrFloorDb(bitrate), previous);
        previous = hostcommon::snrFloorDb(bitrate);
    }
}

}  // namespace

// The encoder host as a user runs it: options, exit codes, conversion of
// other formats, tags in the file, and Ctrl-C leaving no file.
#include "hostcommon/pcm_compare.h"
#include "media_readback.h"
#include "testsupport/decoded_audio.h"
#include "testsupport/child_process.h"
#include "testsupport/fifo_release.h"
#include "testsupport/files.h"
#include "testsupport/stand_in_programs.h"
#include "tone_file.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const std::string kHost = WMAENCODE_PATH;
const std::string kPeldrin = PELDRIN_PATH;
const std::string kPlayer = WMAPLAY_PATH;

// What one run of the host left behind. exitCode is -1 when the host did not exit by itself, for
// example when a signal ended it.
struct Outcome {
    int exitCode;
    std::string out, err;
};

using testsupport::fileExists;

// Runs the host in a directory of the test's own. Run starts it and waits; Spawn and Finish do the
// two halves apart, so a test can act while the host is working. Both output streams go to fixed
// file names, so the runs of one test have to follow one another.
class WmaencodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.made());
        dir_ = temp_.path();
    }

    pid_t Spawn(std::vector<std::string> args) {
        args.insert(args.begin(), kHost);
        return testsupport::startProgram(args, dir_ + "/out.txt", dir_ + "/err.txt");
    }
    Outcome Finish(pid_t pid) {
        // The files are read after the exit, when the host has written everything.
        const testsupport::ExitStatus status = testsupport::waitForExit(pid);
        return {status.exited ? status.code : -1, testsupport::readFile(dir_ + "/out.txt"),
                testsupport::readFile(dir_ + "/err.txt")};
    }
    Outcome Run(std::vector<std::string> args) {
        // Put in front, so a test can name another encoder with a second --peldrin among its own
        // arguments; the tests with a missing or dying encoder need the later one to win. Spawn
        // does not add the option.
        args.insert(args.begin(), {"--peldrin", kPeldrin});
        return Finish(Spawn(args));
    }
    std::string Tone(const std::string &name, int format, int rate, int channels, double seconds,
                     double frequency = 330) {
        const std::string path = dir_ + "/" + name;
        // At 0.4 of full scale, which leaves headroom for what the codec adds.
        EXPECT_TRUE(testing_encoder::writeToneFile(path, format, rate, channels, seconds, frequency, 0.4)) << path;
        return path;
    }
    testsupport::TempDir temp_{"wmaencode_test"};
    std::string dir_;
};

// Every input comes out at its level, read back by FFmpeg: a tone's
// amplitude with no gain fitted, and nothing beyond full scale.
TEST_F(WmaencodeTest, EncodesEveryInputFormatAtItsLevelWithTags) {
    struct Case {
        const char *name;
        int format, rate, channels;
        double frequency, level;
        std::vector<std::string> options;
        int encodedChannels;
    };
    // The mono input is expected to come out as stereo, and the inputs at 22050 and 96000 Hz to
    // keep their length and pitch. Only the last case asks for one channel.
    const Case cases[] = {
        {"cd.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 330, 0.4, {}, 2},
        {"mono.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 22050, 1, 330, 0.4, {}, 2},
        {"hires.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 96000, 2, 330, 0.4, {}, 2},
        {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, 330, 0.4, {}, 2},
        {"double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 44100, 2, 330, 0.4, {}, 2},
        // Both channels alike and loud, mixed to mono: (L+R)/2 is the tone itself.
        {"loud.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 1000, 0.88, {"-c", "1", "-b", "64000"}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = dir_ + "/" + c.name;
        // Two seconds, because measureTone skips half a second at both ends and gives nothing
        // below 1.5 s.
        ASSERT_TRUE(testing_encoder::writeToneFile(input, c.format, c.rate, c.channels, 2.0, c.frequency, c.level));
        // The cases share one output name. The file is removed after each of them, so no case can
        // pass on the output of the one before.
        const std::string base = dir_ + "/encoded";
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-t", "A Title", "-a", "Someone", "-n", "7", "--encoded-by", "wmaencode", "-o",
                                 base + ".wma", input});
        Outcome r = Run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("encoded.wma: 0:02"), std::string::npos) << r.out;
        readback::StreamFacts facts = readback::probe(base + ".wma");
        EXPECT_NEAR(facts.durationSeconds, 2.0, 0.1);
        const std::vector<readback::ToneLevel> levels = readback::measureTone(base + ".wma", c.frequency);
        // Also catches the empty list measureTone returns on failure, with which the loop below
        // would check nothing.
        ASSERT_EQ(levels.size(), static_cast<std::size_t>(c.encodedChannels));
        for (const readback::ToneLevel &level : levels) {
            // Half a dB is about 6 percent: an input of 0.4 may come back between about 0.378 and
            // 0.424. Adding the channels instead of averaging them would be 6 dB off.
            EXPECT_NEAR(20 * std::log10(level.amplitude / c.level), 0.0, 0.5) << "level in dB against the input";
            // 25 dB means the tone has over 300 times the power of the rest.
            EXPECT_GT(level.snrDb, 25);
            EXPECT_EQ(level.beyondFullScale, 0) << "samples that would clip";
        }
        readback::Tags tags = readback::readTags(base + ".wma");
        EXPECT_EQ(tags.title, "A Title");
        EXPECT_EQ(tags.author, "Someone");
        ASSERT_EQ(tags.attributes["WM/Track"].size(), 1u);
        EXPECT_EQ(tags.attributes["WM/Track"][0].value, "7");
        // As for the track, the size is asserted first: operator[] makes an empty list for a
        // missing name, and [0] needs one entry.
        ASSERT_EQ(tags.attributes["EncodedBy"].size(), 1u);
        EXPECT_EQ(tags.attributes["EncodedBy"][0].value, "wmaencode");
        ::unlink((base + ".wma").c_str());
    }
}

// The track number as other software shows it: the plug-in reads "WM/Track",
// the others take "WM/Track" as counted from 0 and prefer "WM/TrackNumber".
TEST_F(WmaencodeTest, EveryReaderShowsTheTrackNumberGiven) {
    const std::string input = Tone("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 0.5);
    const std::string output = dir_ + "/track.wma";
    ASSERT_EQ(Run({"-n", "5", "-o", output, input}).exitCode, 0);
    EXPECT_EQ(readback::readTags(output).track, 5u) << "TagLib";
    struct Reader {
        const char *name;  // and its Debian package
        std::vector<std::string> command;
        const char *shows;
    };
    // The texts in shows end with the line break, so a reader that shows 50 or 5/12 does not pass
    // for 5.
    const Reader readers[] = {
        {"ffprobe (ffmpeg)",
         {"/usr/bin/ffprobe", "-v", "error", "-show_entries", "format_tags=track", output},
         "TAG:track=5\n"},
        {"GStreamer (gstreamer1.0-plugins-base-apps, gstreamer1.0-plugins-ugly)",
         {"/usr/bin/gst-discoverer-1.0", "-v", output},
         "track number: 5\n"},
        {"mutagen (python3-mutagen)", {"/usr/bin/mutagen-inspect", output}, "WM/TrackNumber=5\n"},
        {"the plug-in", {kPlayer, "--tags", output}, "Number: 5\n"},
    };
    for (const Reader &reader : readers) {
        SCOPED_TRACE(reader.name);
        // A reader that is not installed fails the test; it is not skipped.
        ASSERT_TRUE(fileExists(reader.command[0])) << "not installed: " << reader.command[0];
        // The readers write to files of their own, apart from the host's out.txt and err.txt.
        const testsupport::ExitStatus status = testsupport::waitForExit(
            testsupport::startProgram(reader.command, dir_ + "/reader.txt", dir_ + "/reader-err.txt"));
        const std::string shown = testsupport::readFile(dir_ + "/reader.txt");
        EXPECT_TRUE(status.exited && status.code == 0) << testsupport::readFile(dir_ + "/reader-err.txt");
        EXPECT_NE(shown.find(reader.shows), std::string::npos) << shown;
    }
}

TEST_F(WmaencodeTest, DefaultOutputIsTheInputWithoutItsExtension) {
    const std::string input = Tone("song.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, 0.5);
    EXPECT_EQ(Run({input}).exitCode, 0);
    EXPECT_TRUE(fileExists(dir_ + "/song.wma"));
}

TEST_F(WmaencodeTest, ExitCodesSayWhatWentWrong) {
    const std::string input = Tone("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 0.5);
    struct Case {
        const char *what;
        std::vector<std::string> args;
        int exitCode;
        const char *message;  // part of standard error
    };
    // Code 2 stands for a command line that cannot be used, 1 for an unreadable input, 3 for an
    // output or request that is refused, and 4 for an encoder that does not start. With two inputs
    // -o names a folder; the second input there does not exist, so code 3 also shows that the
    // folder is dealt with before the inputs are read.
    const Case cases[] = {
        {"no input", {}, 2, "at least one input"},
        {"one input twice", {input, input}, 2, "both be written to"},
        {"no jobs", {"-j", "0", input}, 2, "not a usable number"},
        {"bitrate not a number", {"-b", "fast", input}, 2, "not a usable number"},
        {"negative track", {"-n", "-3", input}, 2, "not a usable number"},
        {"unknown option", {"--loud", input}, 2, "--help"},
        {"ambiguous option", {"--a", "x", input}, 2, "option --a is ambiguous"},
        {"output name too long", {"-o", dir_ + "/" + std::string(300, 'x'), input}, 2, "256 bytes"},
        {"output folder cannot be made", {"-o", dir_ + "/no/folder", input, input + "x"}, 3, "cannot make the folder"},
        {"input missing", {dir_ + "/nothing.wav"}, 1, "cannot read"},
        {"no codec format at this bitrate", {"-b", "1000", "-o", dir_ + "/refused", input}, 3, "refused"},
        {"output directory missing", {"-o", dir_ + "/no/such/dir/x", input}, 3, "refused"},
        {"encoder program missing", {"--peldrin", dir_ + "/PELDRIN", "-o", dir_ + "/x", input}, 4, "cannot start"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome r = Run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        // Part of the text is enough, so the wording around it can change without breaking the
        // test.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Neither the refused request nor the encoder that did not start may leave an output.
    EXPECT_FALSE(fileExists(dir_ + "/refused.wma"));
    EXPECT_FALSE(fileExists(dir_ + "/x.wma"));
}

// A refused request writes nothing, so whatever has the output name stays
// as it was: an older file, or a FIFO (which is refused, not written into).
TEST_F(WmaencodeTest, RefusalLeavesWhatHasTheOutputName) {
    const std::string input = Tone("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 3.0);
    const std::string older = dir_ + "/older", fifo = dir_ + "/fifo";
    {
        // The inner block closes the stream, so the text is on disk before the host runs.
        std::ofstream out(older + ".wma");
        out << "an older file";
    }
    ASSERT_EQ(::mkfifo((fifo + ".wma").c_str(), 0644), 0);
    struct Case {
        const char *what;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"no codec format", {"-b", "1000", "-o", older, input}},
        {"a FIFO as the output", {"-o", fifo, input}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Opening a FIFO for writing waits for a reader, and there is none here. A true stop() is
        // taken as the sign that the encode got as far as waiting. It is set up anew for each
        // case, before the host starts.
        testsupport::FifoRelease release(fifo + ".wma", std::chrono::seconds(10));
        Outcome r = Run(c.args);
        EXPECT_FALSE(release.stop()) << "the encode waited on the FIFO";
        EXPECT_EQ(r.exitCode, 3) << r.err;
        EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
    }
    // The content is compared, not just the name, since a file truncated and left empty would
    // still exist.
    EXPECT_EQ(testsupport::readFile(older + ".wma"), "an older file");
    struct stat info;
    EXPECT_TRUE(::lstat((fifo + ".wma").c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) << "the FIFO is still there";
}

TEST_F(WmaencodeTest, HelpExplainsTheOptions) {
    Outcome r = Run({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    // Help was asked for, so it belongs on standard output with code 0, while the messages on
    // wrong options are looked for on standard error.
    for (const char *word : {"Usage", "--bitrate", "--title", "--track", "--output", "--peldrin", "Exit codes"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

// The samples of a 44.1 kHz 16-bit stereo input, as libsndfile reads them.
hostcommon::StereoPcm readPcm(const std::string &path) {
    // libsndfile wants the structure zeroed before it opens a file for reading.
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    // An unreadable file gives an empty result.
    if (f == nullptr) return {};
    // Two samples per frame, so the input must not have more than two channels: sf_readf_short
    // writes frames times channels values.
    hostcommon::StereoPcm pcm(static_cast<std::size_t>(info.frames) * 2);
    sf_readf_short(f, pcm.data(), info.frames);
    sf_close(f);
    return pcm;
}

// How well an output decoded by FFmpeg matches an input, once aligned.
double matchDb(const std::string &output, const hostcommon::StereoPcm &input) {
    const hostcommon::StereoPcm decoded = testsupport::interleavedStereo16(testsupport::decodeAudioFile(output));
    // The codec can shift the audio, so the best lag up to 4096 is found first and the ratio is
    // taken there. Without it a good encode would compare badly.
    return hostcommon::snrDb(input, decoded, hostcommon::findLag(input, decoded, 4096));
}

TEST_F(WmaencodeTest, SeveralInputsAreEncodedAtOnceIntoTheFolder) {
    // Each input has its own frequency and length, so that mixed-up outputs can be told apart.
    const std::string inputs[] = {
        Tone("a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 1.5, 330),
        Tone("b.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, 2.5, 550),
        Tone("c.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, 2, 0.7, 880),
        Tone("d.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 1.0, 1200),
    };
    const std::string folder = dir_ + "/out";  // made by wmaencode
    // Three jobs for four inputs: at least one input has to wait until another is done.
    Outcome r = Run({"-j", "3", "-b", "128000", "-o", folder, inputs[0], inputs[1], inputs[2], inputs[3]});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const char *names[] = {"a", "b", "c", "d"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(names[i]);
        const std::string output = folder + "/" + names[i] + ".wma";
        // Matches a reported time below ten seconds, such as 0:01, and ties it to the full output
        // path.
        EXPECT_NE(r.out.find(output + ": 0:0"), std::string::npos) << r.out;
        // other is the next input in the list, and the first one for the last: d.wav is compared
        // with a.wav.
        const hostcommon::StereoPcm own = readPcm(inputs[i]), other = readPcm(inputs[(i + 1) % 4]);
        readback::StreamFacts facts = readback::probe(output);
        EXPECT_EQ(facts.codec, "wmav2");
        // size() counts both channels, so half of it is the frame count. 4096 frames are about 93
        // ms at 44.1 kHz.
        EXPECT_NEAR(static_cast<double>(facts.decodedFrames), own.size() / 2.0, 4096.0);
        EXPECT_GT(matchDb(output, own), 20.0);   // its own input's audio,
        EXPECT_LT(matchDb(output, other), 3.0);  // not another's
    }
}

TEST_F(WmaencodeTest, AFailedInputDoesNotStopTheOthers) {
    const std::string good = Tone("good.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 0.5);
    const std::string missing = dir_ + "/missing.wav";
    const std::string notAudio = dir_ + "/notes.txt";
    // The temporary stream is closed at the end of the statement, so the file is complete when the
    // host reads it.
    std::ofstream(notAudio) << "not audio\n";
    const std::string also = Tone("also.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, 0.5);
    // The two bad inputs stand first and third, so a good one follows each of them, and -j 2 has
    // the jobs overlap.
    Outcome r = Run({"-j", "2", missing, good, notAudio, also});  // outputs next to the inputs
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("cannot read " + missing), std::string::npos) << r.err;
    // A file that exists but holds no audio is reported like one that is missing.
    EXPECT_NE(r.err.find("cannot read " + notAudio), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2 of 4 files failed"), std::string::npos) << r.err;
    EXPECT_GT(matchDb(dir_ + "/good.wma", readPcm(good)), 20.0);
    EXPECT_GT(matchDb(dir_ + "/also.wma", readPcm(also)), 20.0);
    EXPECT_FALSE(fileExists(dir_ + "/notes.wma"));
}

// A WAV header that promises ten seconds, then one second of silence: the
// reader waits for the rest.
bool startSlowWav(int fd) {
    std::string header = "RIFF";
    auto u32 = [&](std::uint32_t v) {
        // RIFF numbers are stored low byte first.
        for (int i = 0; i < 4; ++i) header += static_cast<char>(v >> (8 * i));
    };
    auto u16 = [&](std::uint16_t v) {
        for (int i = 0; i < 2; ++i) header += static_cast<char>(v >> (8 * i));
    };
    // The RIFF size counts what follows it: 4 bytes for "WAVE", 24 for the format chunk, 8 for the
    // data chunk's head, and the data. Ten seconds at 176400 bytes a second are 1764000.
    u32(36 + 1764000);
    header += "WAVEfmt ";
    u32(16);
    // Format 1 is plain PCM, followed by two channels. The byte rate of 176400 is 44100 frames of
    // 4 bytes, and 4 and 16 below are the bytes per frame and the bits per sample.
    u16(1);
    u16(2);
    u32(44100);
    u32(176400);
    u16(4);
    u16(16);
    header += "data";
    u32(1764000);
    // A tenth of the promised data, so the reader still expects nine more seconds.
    header += std::string(176400, '\0');
    // This is 176444 bytes, more than a Linux pipe holds by default, so a full write also shows
    // that the host is reading.
    return ::write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size());
}

TEST_F(WmaencodeTest, InterruptAbortsEveryEncodeOfSeveral) {
    const std::string folder = dir_ + "/out";
    // Three jobs are needed, one for each input. These inputs do not end by themselves, so with
    // fewer jobs one FIFO would find no reader and the open below would wait.
    std::vector<std::string> args = {"--peldrin", kPeldrin, "-j", "3", "-o", folder};
    for (const char *name : {"x.wav", "y.wav", "z.wav"}) {
        ASSERT_EQ(::mkfifo((dir_ + "/" + name).c_str(), 0644), 0);
        args.push_back(dir_ + "/" + name);
    }
    pid_t pid = Spawn(args);
    std::vector<int> fds;
    for (const char *name : {"x", "y", "z"}) {
        // Opening for writing waits until the host has opened the same FIFO for reading.
        fds.push_back(::open((dir_ + "/" + name + ".wav").c_str(), O_WRONLY));
        ASSERT_GE(fds.back(), 0);
        ASSERT_TRUE(startSlowWav(fds.back()));
    }
    auto allBegun = [&] {
        return fileExists(folder + "/x.wma") && fileExists(folder + "/y.wma") && fileExists(folder + "/z.wma");
    };
    // Looks every 10 ms, for about 3 s at most. The output files show that the encodes are under
    // way; an interrupt before that would not test their removal.
    for (int i = 0; i < 300 && !allBegun(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(allBegun()) << "writing did not begin";
    ::kill(pid, SIGINT);
    Outcome r = Finish(pid);
    // Closed after the host has ended. Closing earlier would give it an end of input, and the
    // encodes could stop for that reason instead of the interrupt.
    for (int fd : fds) ::close(fd);
    // 130 is the usual 128 plus the number of SIGINT, 2. The host has to catch the signal and exit
    // with it; dying of the signal would give -1 here.
    EXPECT_EQ(r.exitCode, 130) << r.err;
    for (const char *name : {"x", "y", "z"}) EXPECT_FALSE(fileExists(folder + "/" + name + ".wma")) << name;
}

TEST_F(WmaencodeTest, InterruptAbortsAndLeavesNoFile) {
    // The input is a pipe we feed slowly, so the encode is surely under way
    // when the interrupt comes.
    const std::string fifo = dir_ + "/in.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string base = dir_ + "/cut";
    // Spawn adds no encoder, so it is named here. The output is given without its extension, and
    // the host is expected to write cut.wma.
    pid_t pid = Spawn({"--peldrin", kPeldrin, "-o", base, fifo});
    int fd = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(startSlowWav(fd));
    // Waits up to about 2 s for the output to appear, so that the interrupt meets a file that has
    // to be removed.
    for (int i = 0; i < 200 && !fileExists(base + ".wma"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fileExists(base + ".wma")) << "writing did not begin";
    ::kill(pid, SIGINT);
    // The FIFO stays open until the host is gone, so its end cannot be mistaken for the end of the
    // input.
    Outcome r = Finish(pid);
    ::close(fd);
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(base + ".wma"));
}

TEST_F(WmaencodeTest, EncoderThatDiesMidwayLeavesNoFile) {
    const std::string script = testsupport::writeDyingEncoder(dir_ + "/dying-peldrin");
    const std::string input = Tone("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 3.0);
    // The second --peldrin replaces the one Run puts in front.
    Outcome r = Run({"--peldrin", script, "-o", dir_ + "/died", input});
    // The same code as for an encoder that cannot be started.
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_FALSE(fileExists(dir_ + "/died.wma"));
}

}  // namespace

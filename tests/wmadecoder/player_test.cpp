// End to end: the player host build/wmaplay with the real build/mustral.so,
// checked against FFmpeg's own view of the same files.
#include "testsupport/files.h"
#include "testsupport/fixtures.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kBuildDir = MUSTRAL_BUILD_DIR;
const fs::path kFixtures = MUSTRAL_FIXTURES_WMA;
// Shared by the whole suite and kept between runs: makeTone leaves its files here for reuse, so
// names that must not clash carry the process id.
const fs::path kWork = MUSTRAL_TEST_WORK_DIR;

struct Result {
    int status = -1;  // exit status; 128 + n for a signal; 124 for a hang
    std::string out;
    std::string err;
};

// Inside single quotes the shell treats no character as special, so only the quote itself needs
// work: it closes the string, adds an escaped quote and opens it again. For example it's becomes
// 'it'\''s'. Quoting nests, and run relies on that when it quotes a command whose file names are
// already quoted.
std::string shellQuoted(const std::string &text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

using testsupport::readFile;

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a child process opens it.
void writeFile(const fs::path &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Runs a shell command line with a time limit; a hang counts as status 124.
Result run(const std::string &command, int seconds = 60) {
    // The process id keeps apart test processes that share kWork, the counter the runs within one
    // process.
    static int counter = 0;
    const std::string name = "run" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    fs::path out = kWork / (name + ".out");
    fs::path err = kWork / (name + ".err");
    // The redirections stand outside the quoted command, so they catch whatever the command leaves
    // on its two streams, while pipes and redirections inside it still work. KILL cannot be
    // caught, so a hung program cannot outlive the limit by handling the signal.
    std::string line = "timeout -s KILL " + std::to_string(seconds) + " bash -c " + shellQuoted(command) + " >" +
                       shellQuoted(out) + " 2>" + shellQuoted(err);
    int raw = std::system(line.c_str());
    Result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    // After a KILL, timeout reports 128 + 9 = 137, not its usual 124. A command killed by SIGKILL
    // for another reason ends up as 124 too.
    if (r.status == 137) r.status = 124;
    r.out = readFile(out);
    r.err = readFile(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

// Returns the start of a command line, already quoted; callers append options and quoted file
// names. The tag and progress-bar tests spell out the program themselves, because they run it
// without --quiet.
std::string wmaplay() { return shellQuoted((kBuildDir / "wmaplay").string()) + " --quiet"; }

// An odd last byte is dropped: 5 bytes give 2 samples. The bytes are copied as they are, so the
// s16le data is read correctly on a little-endian host.
std::vector<int16_t> samplesOf(const std::string &bytes) {
    std::vector<int16_t> samples(bytes.size() / 2);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// The plug-in's output for a file, as raw 44100 Hz 16-bit stereo.
std::vector<int16_t> playRaw(const fs::path &file, const std::string &extra = "") {
    // With -o - the audio goes to standard output and messages go to standard error, so r.out
    // holds samples and nothing else. A failed status is recorded but does not stop the caller,
    // which then gets whatever was written.
    Result r = run(wmaplay() + " " + extra + " -o - " + shellQuoted(file.string()));
    EXPECT_EQ(r.status, 0) << r.err;
    return samplesOf(r.out);
}

std::vector<int16_t> ffmpegRaw(const fs::path &file, const std::string &filters = "") {
    std::string af = filters.empty() ? "" : " -af " + shellQuoted(filters);
    // Rate, layout and sample format are forced to those of playRaw, so the two results can be
    // compared element by element.
    Result r = run("ffmpeg -v error -i " + shellQuoted(file.string()) + af + " -f s16le -ac 2 -ar 44100 -");
    EXPECT_EQ(r.status, 0) << r.err;
    return samplesOf(r.out);
}

// A tone file made by FFmpeg's WMA encoder; the two channels differ.
fs::path makeTone(int rate, int channels, double seconds, const std::string &extra = "") {
    // The name holds rate, channels and milliseconds, as in tone_44100_2_3000.wma, but not the
    // extra options. The tagged tone therefore has a length of its own, 1 second, which no plain
    // call uses.
    fs::path file = kWork / ("tone_" + std::to_string(rate) + "_" + std::to_string(channels) + "_" +
                             std::to_string(static_cast<int>(seconds * 1000)) + ".wma");
    if (fs::exists(file) && extra.empty()) return file;
    // In aevalsrc the bar separates channels. Different pitches and levels make swapped or mixed
    // channels show up in a comparison.
    std::string expr = channels == 1 ? "0.5*sin(2*PI*440*t)" : "0.5*sin(2*PI*440*t)|0.4*sin(2*PI*660*t)";
    std::string source = "aevalsrc=" + expr + ":s=" + std::to_string(rate) + ":d=" + std::to_string(seconds);
    // Made under a name of its own, then renamed: tests may run side by side.
    fs::path partial = file.string() + "." + std::to_string(getpid()) + ".wma";
    // The extra options go in unquoted, so the shell splits them and handles the quotes they
    // contain. The partial name still ends in .wma because ffmpeg picks the container from the
    // extension.
    Result r = run("ffmpeg -v error -y -f lavfi -i " + shellQuoted(source) + " -c:a wmav2 -b:a 64k " + extra + " " +
                   shellQuoted(partial.string()));
    EXPECT_EQ(r.status, 0) << r.err;
    // Source and target are in the same folder, so the rename replaces the target in one step:
    // another test process sees either no file or a complete one. If ffmpeg made nothing, the
    // rename throws and the test fails here.
    fs::rename(partial, file);
    return file;
}

std::vector<fs::path> fixtures() {
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(kFixtures)) {
        if (entry.path().extension() == ".wma") files.push_back(entry.path());
    }
    // A directory iterator gives no fixed order; sorting makes runs and their traces repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// wmaplay --tags prints the file, then "  Key: value" lines.
Entries tagsOf(const fs::path &file) {
    Result r = run(shellQuoted((kBuildDir / "wmaplay").string()) + " --tags " + shellQuoted(file.string()));
    EXPECT_EQ(r.status, 0) << r.err;
    Entries entries;
    std::istringstream lines(r.out);
    std::string line;
    // Drops the line with the file's name, which is not an entry.
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        size_t colon = line.find(": ");
        if (line.rfind("  ", 0) != 0 || colon == std::string::npos) continue;
        // The split is at the first ": ", so a value may contain one itself: "  Title: A: B" gives
        // the key "Title" and the value "A: B".
        entries.emplace_back(line.substr(2, colon - 2), line.substr(colon + 2));
    }
    return entries;
}

// The file-level attributes as mutagen reads them: the first value of each
// name, as text. Unlike FFmpeg, mutagen keeps a text stored as only its
// terminator (as empty) apart from one that is not there, as the runtime does.
std::map<std::string, std::string> mutagenTags(const fs::path &file) {
    // Values tied to a stream other than 0 are left out, since only file-level attributes are
    // wanted. A value without a stream property counts as file-level.
    const std::string script =
        "import sys\n"
        "from mutagen.asf import ASF\n"
        "for name, values in ASF(sys.argv[1]).tags.items():\n"
        "    kept = [v for v in values if getattr(v, 'stream', None) in (None, 0)]\n"
        "    if kept: print(name + '=' + str(kept[0]))\n";
    Result r = run("/usr/bin/python3 -c " + shellQuoted(script) + " " + shellQuoted(file.string()));
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> tags;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        size_t equals = line.find('=');
        // Splits at the first equals sign, so a value such as a URL with a query keeps its own.
        if (equals != std::string::npos) tags[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return tags;
}

// The record mutagen's reading of the file calls for, key by key in order.
Entries expectedTags(const fs::path &file) {
    auto tags = mutagenTags(file);
    Entries expected;
    // An absent attribute adds no entry, while one present with empty text adds an entry with an
    // empty value. The order of the calls below matters, because the tests compare whole lists.
    auto add = [&](const char *key, const char *attribute) {
        auto found = tags.find(attribute);
        if (found != tags.end()) expected.emplace_back(key, found->second);
    };
    add("Title", "Title");
    // WM/Track wins when both names are present; the other is then ignored.
    const char *number = tags.count("WM/Track")         ? "WM/Track"
                         : tags.count("WM/TrackNumber") ? "WM/TrackNumber"
                                                        : nullptr;
    if (number != nullptr) {
        // strtoul stops at the first character that is no digit, so "7/12" becomes "7"; base 10
        // makes "08" an 8 and not a bad octal number. Text without leading digits becomes "0".
        expected.emplace_back("Number", std::to_string(std::strtoul(tags[number].c_str(), nullptr, 10)));
    }
    add("Artist", "Author");
    add("Album", "WM/AlbumTitle");
    add("Year", "WM/Year");
    add("Category", "WM/Genre");
    add("Comment", "Description");
    add("Copyright", "Copyright");
    add("URL", "WM/PromotionURL");
    add("EncodedBy", "EncodedBy");
    return expected;
}

// Compares only the length both have, and gives 0 if either is empty, so callers must check the
// sizes themselves. The subtraction is done in int, so even -32768 against 32767 does not
// overflow.
int maxDifference(const std::vector<int16_t> &a, const std::vector<int16_t> &b) {
    int most = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
    return most;
}

// Signal-to-noise ratio of a against the reference b, in dB, over the
// frames both have, skipping a short stretch at each end.
double snrDb(const std::vector<int16_t> &a, const std::vector<int16_t> &b, long lagFrames = 0) {
    const long frames = static_cast<long>(std::min(a.size(), b.size()) / 2);
    const long edge = 256;
    double signal = 0, noise = 0;
    // With 512 frames or fewer the loop body never runs, both sums stay 0 and the result is the
    // 200 dB of a perfect match. Callers need a length check beside this one.
    for (long f = edge; f + edge < frames; ++f) {
        long g = f + lagFrames;
        // A positive lag reads a later than b. Frames whose partner falls outside the common
        // length are left out of both sums.
        if (g < 0 || g >= frames) continue;
        for (int c = 0; c < 2; ++c) {
            double ref = b[2 * f + c];
            double d = a[2 * g + c] - ref;
            signal += ref * ref;
            noise += d * d;
        }
    }
    // 200 stands in for infinity when nothing differs. Otherwise noise with a millionth of the
    // signal's energy gives 60 dB.
    return noise == 0 ? 200.0 : 10 * std::log10(signal / noise);
}

class PlayerTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test. Both run and writeFile need the folder: without it
    // the shell could not open the redirected output files.
    static void SetUpTestSuite() { fs::create_directories(kWork); }
};

// The channels and sample width the file's audio stream is stored with,
// read from its first stream-properties object.
struct StoredFormat {
    int channels = 0;
    int bits = 0;
};

// Returns zeros for both fields when the object is not found or the file ends too early, and the
// fixture test then counts the file as unsupported.
StoredFormat storedFormatOf(const fs::path &file) {
    const std::string bytes = readFile(file);
    // The explicit length is needed because the GUID contains a zero byte, at which a plain C
    // string would end.
    const std::string streamProperties("\x91\x07\xDC\xB7\xB7\xA9\xCF\x11\x8E\xE6\x00\xC0\x0C\x20\x53\x65", 16);
    // Added up: 24 for the object header, 32 for the GUIDs, 8 for the offset, 4 + 4 for the
    // lengths, 2 for the flags and 4 reserved make 78.
    const size_t waveFormatAt = 78;  // object header, two GUIDs, offset, lengths, flags, reserved
    StoredFormat format;
    size_t at = bytes.find(streamProperties);
    if (at == std::string::npos || at + waveFormatAt + 16 > bytes.size()) return format;
    // Reads a little-endian 16-bit number: the bytes 10 00 (hex) give 16. The casts to unsigned
    // char keep bytes from 0x80 up from turning negative and filling the upper bits. The check
    // above allows offsets up to 14.
    auto word = [&](size_t offset) {
        return static_cast<unsigned char>(bytes[at + waveFormatAt + offset]) |
               static_cast<unsigned char>(bytes[at + waveFormatAt + offset + 1]) << 8;
    };
    // In a WAVEFORMATEX the channel count is at byte 2 and the bits per sample at byte 14.
    format.channels = word(2);
    format.bits = word(14);
    return format;
}

TEST_F(PlayerTest, EveryFixturePlaysToItsEndOrIsRefusedAsUnsupported) {
    ASSERT_TRUE(testsupport::wmaFixturesIn(kFixtures));
    for (const fs::path &file : fixtures()) {
        SCOPED_TRACE(file.filename().string());
        StoredFormat stored = storedFormatOf(file);
        // The expectation comes from the file's own header rather than from a list of names, so a
        // new fixture is sorted into the right branch by itself.
        const bool supported = stored.channels <= 2 && (stored.bits == 8 || stored.bits == 16);
        fs::path wav = kWork / ("fixture" + std::to_string(getpid()) + ".wav");
        Result r = run(wmaplay() + " -o " + shellQuoted(wav.string()) + " " + shellQuoted(file.string()));
        if (supported) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.err.find(": ended at "), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.status, 1) << r.err;
            // rfind with position 0 can match only at the start, so the refusal has to be the
            // first thing printed.
            EXPECT_EQ(r.err.rfind("Unsupported format: WMA's with more than 2 channels", 0), 0u) << r.err;
        }
    }
}

TEST_F(PlayerTest, EveryFixtureGivesTheTagRecordItsAttributesCallFor) {
    ASSERT_TRUE(testsupport::wmaFixturesIn(kFixtures));
    for (const fs::path &file : fixtures()) {
        SCOPED_TRACE(file.filename().string());
        EXPECT_EQ(tagsOf(file), expectedTags(file));
    }
}

TEST_F(PlayerTest, FilesAtEveryRateAndLayoutPlayAtTheirLength) {
    for (int rate : {8000, 22050, 44100, 48000}) {
        for (int channels : {1, 2}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " channels");
            fs::path file = makeTone(rate, channels, 2.0);
            std::vector<int16_t> played = playRaw(file);
            std::vector<int16_t> reference = ffmpegRaw(file);  // FFmpeg's decode, resampled to 44.1 kHz
            const long frames = static_cast<long>(played.size() / 2);
            const long expected = static_cast<long>(reference.size() / 2);
            // 64 frames are about 1.5 ms at 44100 Hz, for both the pass-through and the converted
            // rates.
            EXPECT_NEAR(frames, expected, 64);
        }
    }
}

TEST_F(PlayerTest, PassThroughMatchesFfmpegsDecodeWithinOneLsb) {
    ASSERT_TRUE(testsupport::wmaFixturesIn(kFixtures));
    std::vector<fs::path> files = {makeTone(44100, 2, 3.0)};
    for (const char *name : {"mutagen-issue_29.wma", "mutagen-silence-3.wma", "taglib-lossless.wma"}) {
        files.push_back(kFixtures / name);
    }
    for (const fs::path &file : files) {
        SCOPED_TRACE(file.filename().string());
        std::vector<int16_t> played = playRaw(file);
        std::vector<int16_t> reference = ffmpegRaw(file);
        // Same first sample; FFmpeg may add the codec's padding after the
        // last one (at most one 2048-frame block), never take any away.
        EXPECT_LE(played.size(), reference.size());
        // The sizes count samples, not frames, so one block of 2048 stereo frames is 4096 of them.
        EXPECT_GE(played.size() + 2048 * 2, reference.size());
        // Without this an empty result could pass, as maxDifference finds no difference in
        // nothing.
        EXPECT_GT(played.size(), 0u);
        EXPECT_LE(maxDifference(played, reference), 1);
    }
}

TEST_F(PlayerTest, ConvertedAudioMatchesAHighQualityResampling) {
    struct Case {
        int rate;
        int channels;
    };
    // Three of the rates are converted upwards and 48000 downwards, with mono and stereo among
    // them.
    for (Case c : {Case{22050, 1}, Case{48000, 2}, Case{8000, 2}, Case{32000, 1}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
        fs::path file = makeTone(c.rate, c.channels, 3.0);
        std::string soxr = "aresample=44100:resampler=soxr:precision=28";
        // Mono becomes two equal channels at full level.
        std::vector<int16_t> reference = ffmpegRaw(file, c.channels == 1 ? soxr + ",pan=stereo|c0=c0|c1=c0" : soxr);
        std::vector<int16_t> played = playRaw(file);
        // 2 * 4 samples are 4 stereo frames.
        EXPECT_NEAR(static_cast<long>(played.size()), static_cast<long>(reference.size()), 2 * 4);
        // No lag is allowed for, so the converter's delay has to be compensated: a shift of a
        // single frame would by itself limit a 440 Hz tone to about 24 dB, far below the 60 asked
        // for.
        const double snr = snrDb(played, reference);
        std::printf("[ measured ] %d Hz, %d channels: SNR %.1f dB against soxr\n", c.rate, c.channels, snr);
        EXPECT_GE(snr, 60.0);
    }
}

// The output ends at the frame --stop-at names, inside the block that holds
// it, whatever the blocks' sizes (pass-through and converted audio).
TEST_F(PlayerTest, StoppingPartWayEndsExactlyThereWithoutTheEndOfFile) {
    for (int rate : {44100, 48000}) {
        fs::path file = makeTone(rate, 2, 3.0);
        std::vector<int16_t> whole = playRaw(file);
        // A whole second, a time that falls between two frames, and a stop before the first frame,
        // which must give no audio at all.
        for (int ms : {1000, 333, 0}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, stop at " + std::to_string(ms));
            Result r = run(wmaplay() + " --stop-at " + std::to_string(ms) + " -o - " + shellQuoted(file.string()));
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.err.find(": stopped at " + std::to_string(ms) + " ms "), std::string::npos) << r.err;
            std::vector<int16_t> part = samplesOf(r.out);
            // There are 44.1 frames to a millisecond, rounded down before doubling for the two
            // channels: 333 ms is 14685.3, so 14685 frames and 29370 samples. Doubling first could
            // give an odd count.
            EXPECT_EQ(part.size(), static_cast<size_t>(ms) * 441 / 10 * 2);
            EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin()));
        }
    }
}

// The progress bar (drawn only on a terminal: `script` gives it one) shows
// 100% when the file has played to its end.
TEST_F(PlayerTest, TheProgressBarEndsAtAHundredPercent) {
    if (run("command -v script").status != 0) GTEST_SKIP() << "no script(1) to give wmaplay a terminal";
    fs::path file = makeTone(44100, 2, 3.0);
    // The player's command line is quoted once for the shell that script starts and once more for
    // the one around it. The -e option passes on the player's exit status. Both output streams of
    // the player reach the terminal, so its messages are in r.out here and not in r.err.
    Result r =
        run("script -qec " +
            shellQuoted(shellQuoted((kBuildDir / "wmaplay").string()) + " -o /dev/null " + shellQuoted(file.string())) +
            " /dev/null </dev/null");
    ASSERT_EQ(r.status, 0) << r.out;
    // The bar is drawn again and again, so only the last percentage counts.
    const size_t last = r.out.rfind('%');
    ASSERT_NE(last, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(last - 5, 6), "] 100%") << r.out;
}

TEST_F(PlayerTest, PausingLosesNothing) {
    fs::path file = makeTone(48000, 2, 3.0);
    std::vector<int16_t> whole = playRaw(file);
    // One pause comes before any audio, the other in the middle of the 3-second file.
    for (const char *at : {"0", "1500"}) {
        SCOPED_TRACE(at);
        Result r = run(wmaplay() + " --pause-at " + at + " --pause-for 200 -o - " + shellQuoted(file.string()));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(": ended at "), std::string::npos) << r.err;
        // Exact equality, since both runs decode the same file: a single sample lost, repeated or
        // changed around the pause fails.
        EXPECT_EQ(samplesOf(r.out), whole);
    }
}

TEST_F(PlayerTest, AnInterruptStopsEvenWhilePaused) {
    fs::path file = makeTone(44100, 2, 3.0);
    // A shell without job control starts background commands with SIGINT ignored, so a signal sent
    // before the player installs its handler would be lost. The loop therefore polls the mask of
    // caught signals, where signal 2 is the bit of value 2, for about 4 seconds at most. The final
    // wait hands on the player's exit status. The pause lasts 60 s but the run is limited to 20,
    // so a player that sits the pause out is killed and fails.
    Result r = run(wmaplay() + " --pause-at 100 --pause-for 60000 -o /dev/null " + shellQuoted(file.string()) +
                       " & pid=$!; "
                       // Once the player catches SIGINT (and a moment more to reach the pause).
                       "for i in $(seq 200); do m=$(awk '/SigCgt/{print $2}' /proc/$pid/status); "
                       "[ $((0x$m & 2)) -ne 0 ] && break; sleep 0.02; done; sleep 0.3; kill -INT $pid; wait $pid",
                   20);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(": stopped at "), std::string::npos) << r.err;
}

TEST_F(PlayerTest, FfmpegTagsComeBackUnderTheirKeys) {
    fs::path file = makeTone(44100, 2, 1.0,
                             "-metadata title='Se\xC3\xB1or' -metadata artist=Band -metadata album=Disc "
                             "-metadata genre=Rock -metadata copyright=C -metadata comment=Note "
                             "-metadata track=7/12");
    Entries tags = tagsOf(file);
    EXPECT_EQ(tags, expectedTags(file));
    // Checked by itself because the comparison above would also pass if the number were absent on
    // both sides. The track was given as 7/12.
    Entries::value_type number{"Number", "7"};
    EXPECT_NE(std::find(tags.begin(), tags.end(), number), tags.end());
}

TEST_F(PlayerTest, TagsOfSeveralFilesAtOnceAlsoAsJson) {
    ASSERT_TRUE(testsupport::wmaFixturesIn(kFixtures));
    std::vector<fs::path> files = fixtures();
    std::string names;
    for (const auto &f : files) names += " " + shellQuoted(f.string());
    // The missing file goes last, and the JSON checks below depend on that: its record must close
    // the array.
    names += " " + shellQuoted((kWork / "missing.wma").string());
    // The missing file fails the run, named, and the others still print.
    const std::string missing = "wmaplay: cannot open " + (kWork / "missing.wma").string() + ": No such file";
    Result text = run(shellQuoted((kBuildDir / "wmaplay").string()) + " --tags" + names);
    EXPECT_EQ(text.status, 1) << text.err;
    EXPECT_NE(text.err.find(missing), std::string::npos) << text.err;
    for (const auto &f : files) EXPECT_NE(text.out.find(f.string() + "\n"), std::string::npos);
    Result json = run(shellQuoted((kBuildDir / "wmaplay").string()) + " --tags --json" + names);
    EXPECT_EQ(json.status, 1) << json.err;
    EXPECT_NE(json.err.find(missing), std::string::npos) << json.err;
    EXPECT_EQ(json.out.rfind("[\n", 0), 0u);
    EXPECT_NE(json.out.find("\"error\": \"cannot open: No such file or directory\", \"tags\": {}}\n]"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"Title\": \"Se\xC3\xB1or Flamingos Adieu\""), std::string::npos);
    // Parses the JSON with a real parser: one record per file plus the missing one, and an error
    // in the last record only. The quoted 'EOF' stops the shell from expanding anything in the
    // JSON. Where there is no python3 the step counts as passed.
    Result check =
        run("command -v python3 >/dev/null || exit 0; python3 -c 'import json,sys; "
            "d=json.load(sys.stdin); assert len(d)==" +
            std::to_string(files.size() + 1) + "; assert [r for r in d if \"error\" in r]==[d[-1]]' <<'EOF'\n" +
            json.out + "EOF\n");
    EXPECT_EQ(check.status, 0) << check.err;
}

// Damaged copies of a real file, and files that are no WMA at all.
std::vector<std::pair<std::string, std::string>> damagedFiles() {
    std::string good = readFile(kFixtures / "taglib-real_example.wma");
    std::string garbage(40000, '\0');
    uint32_t x = 12345;
    // A generator with a fixed start value, so each run tests the same bytes and a failure can be
    // repeated. Unsigned arithmetic wraps by definition, and the byte is taken from bit 16 up
    // because the lowest bits of such a generator repeat quickly.
    for (char &c : garbage) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
    // 30 bytes are the whole fixed part of the ASF header object: GUID, size, object count and two
    // reserved bytes. The garbage thus stands where the first inner object should be.
    std::string asfHeaderThenGarbage = good.substr(0, 30) + garbage;
    // Every 16-bit length in the content-description object made huge.
    std::string hugeLengths = good;
    const std::string contentDescription("\x33\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
    size_t at = hugeLengths.find(contentDescription);
    if (at != std::string::npos) {
        // The five lengths follow the object's 24-byte header, at bytes 24 to 33. Each becomes
        // 0xFFFF, far more than the object holds.
        for (int i = 0; i < 5; ++i) hugeLengths[at + 24 + 2 * i] = hugeLengths[at + 25 + 2 * i] = '\xFF';
    }
    std::string hugeObjects = good;
    // Bytes 16 to 23 are the header object's 64-bit size. Filled with 0x7F it is enormous, yet
    // still positive if read as a signed number.
    for (size_t i = 16; i < 24 && i < hugeObjects.size(); ++i) hugeObjects[i] = '\x7F';
    return {
        {"empty", ""},
        {"first 100 bytes", good.substr(0, 100)},
        {"first half", good.substr(0, good.size() / 2)},
        {"all but the last 1000 bytes", good.substr(0, good.size() - 1000)},
        {"garbage", garbage},
        {"header guid then garbage", asfHeaderThenGarbage},
        {"huge string lengths", hugeLengths},
        {"huge header size", hugeObjects},
    };
}

TEST_F(PlayerTest, DamagedFilesFailCleanlyOrEndCleanly) {
    for (const auto &[what, bytes] : damagedFiles()) {
        SCOPED_TRACE(what);
        fs::path file = kWork / ("damaged" + std::to_string(getpid()) + ".wma");
        writeFile(file, bytes);
        Result played = run(wmaplay() + " -o /dev/null " + shellQuoted(file.string()), 30);
        // A crash gives 128 or more and a hang 124, so either one fails here.
        EXPECT_TRUE(played.status == 0 || played.status == 1) << played.status << " " << played.err;
        if (played.status == 1) {
            EXPECT_NE(played.err.find("Play returned -2"), std::string::npos) << played.err;
        }
        Result tags = run(shellQuoted((kBuildDir / "wmaplay").string()) + " --tags " + shellQuoted(file.string()), 30);
        // Unlike a file that cannot be opened, a damaged one does not fail --tags, not even an
        // empty one.
        EXPECT_EQ(tags.status, 0) << tags.err;
    }
}

// A real file cut at many places, most of them inside its header.
TEST_F(PlayerTest, AFileCutAnywhereFailsCleanlyOrEndsCleanly) {
    ASSERT_TRUE(testsupport::wmaFixturesIn(kFixtures));
    const std::string good = readFile(kFixtures / "mutagen-issue_29.wma");
    std::vector<size_t> cuts;
    // Close steps through the first 6000 bytes give 41 cuts, at 16, 165 and so on up to 5976. The
    // long rest of the file is sampled far more coarsely to keep the number of runs down.
    for (size_t at = 16; at < 6000; at += 149) cuts.push_back(at);
    for (size_t at = 6000; at < good.size(); at += 4999) cuts.push_back(at);
    std::string names;
    std::vector<fs::path> files;
    for (size_t cut : cuts) {
        fs::path file = kWork / ("cut" + std::to_string(getpid()) + "_" + std::to_string(cut) + ".wma");
        writeFile(file, good.substr(0, cut));
        files.push_back(file);
        names += " " + shellQuoted(file.string());
    }
    // One process reads the tags of all the cut files, so anything a bad file leaves behind meets
    // the next one. Playing is done file by file below.
    Result tags = run(shellQuoted((kBuildDir / "wmaplay").string()) + " --tags" + names, 60);
    EXPECT_EQ(tags.status, 0) << tags.err;
    for (const fs::path &file : files) {
        SCOPED_TRACE(file.filename().string());
        Result played = run(wmaplay() + " -o /dev/null " + shellQuoted(file.string()), 30);
        EXPECT_TRUE(played.status == 0 ||
                    (played.status == 1 && played.err.find("Play returned -2") != std::string::npos))
            << played.status << " " << played.err;
        fs::remove(file);
    }
}

TEST_F(PlayerTest, AFileThatCannotBePlayedSaysWhy) {
    const fs::path text = kWork / "text.wma";
    writeFile(text, "not audio at all, only some text that is long enough\n");
    struct Case {
        fs::path file;
        std::string why;
    };
    const Case cases[] = {
        {kWork / "missing.wma", "cannot open " + (kWork / "missing.wma").string() + ": No such file or directory"},
        {kWork, "cannot open " + kWork.string() + ": is a folder"},
        {text, text.string() + ": cannot play: not a Windows Media file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file.string());
        Result r = run(wmaplay() + " -o /dev/null " + shellQuoted(c.file.string()));
        // Each case must give the exit status, the readable reason and the plug-in's own return
        // value together.
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("wmaplay: " + c.why), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Play returned -2"), std::string::npos) << r.err;
    }
}

TEST_F(PlayerTest, FilesFromTheEncoderComeBackWithTheirTags) {
    fs::path encoder = kBuildDir / "wmaencode";
    // Both files are needed for encoding, so a build that lacks either one skips the test instead
    // of failing it.
    if (!fs::exists(encoder) || !fs::exists(kBuildDir / "PELDRIN")) GTEST_SKIP() << "no encoder in this build";
    fs::path wav = kWork / "encoder_input.wav";
    ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i 'aevalsrc=0.5*sin(2*PI*440*t)|0.3*sin(2*PI*550*t):s=44100:d=2' "
                  "-c:a pcm_s16le " +
                  shellQuoted(wav.string()))
                  .status,
              0);
    fs::path base = kWork / "encoded";
    // The encoder is given a name without extension; the result is looked for under that name with
    // .wma added.
    Result encoded = run(shellQuoted(encoder.string()) + " -o " + shellQuoted(base.string()) +
                         " -t Title -a Author -A Album -y 1999 -g Genre --description Comment --copyright Copy"
                         " --url http://example.org --encoded-by Me -n 7 " +
                         shellQuoted(wav.string()));
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    fs::path file = base.string() + ".wma";
    // Written out in full rather than taken from expectedTags, so this checks the values given on
    // the command line and also their order.
    EXPECT_EQ(tagsOf(file), (Entries{{"Title", "Title"},
                                     {"Number", "7"},
                                     {"Artist", "Author"},
                                     {"Album", "Album"},
                                     {"Year", "1999"},
                                     {"Category", "Genre"},
                                     {"Comment", "Comment"},
                                     {"Copyright", "Copy"},
                                     {"URL", "http://example.org"},
                                     {"EncodedBy", "Me"}}));
    std::vector<int16_t> played = playRaw(file);
    // 2 seconds at 44100 Hz are 88200 frames. The margin of 4096 frames, about 93 ms, leaves room
    // for padding by the encoder.
    EXPECT_NEAR(static_cast<long>(played.size() / 2), 88200L, 4096);
}

}  // namespace

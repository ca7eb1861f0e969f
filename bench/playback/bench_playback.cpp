// Encodes music-like PCM at every bitrate the encoder offers for 44.1 kHz
// stereo, plays each file back through mustral.so and prints the SNR it
// reaches against the playback check's floor for that bitrate. Then times
// the check (playback + comparison) against playback into an output that
// only counts bytes, on a longer piece, and prints the ratio.
#include "hostcommon/input_plugin.h"
#include "hostcommon/playback_check.h"
#include "hostcommon/track_encoder.h"
#include "testsupport/files.h"
#include "testsupport/music.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <algorithm>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

bool encode(const std::string &peldrin, const std::string &base, std::uint32_t bitrate,
            const hostcommon::StereoPcm &pcm) {
    hostcommon::TrackEncoder encoder(peldrin);
    hostcommon::EncodeSettings settings;
    settings.baseName = base;
    settings.bitrate = bitrate;
    if (encoder.begin(settings) != hostcommon::EncodeStatus::Done) return false;
    return encoder.write(pcm.data(), pcm.size() * 2) && encoder.finish() == hostcommon::EncodeStatus::Done;
}

// The music with loud white noise over it (-20 dB): dense content, the
// hardest case for the codec's SNR.
hostcommon::StereoPcm withLoudNoise(const hostcommon::StereoPcm &music) {
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, 0.1 * 32767);
    hostcommon::StereoPcm out(music.size());
    for (std::size_t i = 0; i < music.size(); ++i)
        out[i] = static_cast<std::int16_t>(std::lround(std::clamp(0.7 * music[i] + noise(random), -32768.0, 32767.0)));
    return out;
}

// White noise at -10 dB: no structure for the codec to keep, the lowest
// SNR any content reaches.
hostcommon::StereoPcm whiteNoise(std::size_t samples) {
    std::mt19937 random(13);
    std::normal_distribution<double> noise(0.0, 0.3 * 32767);
    hostcommon::StereoPcm out(samples);
    for (auto &v : out) v = static_cast<std::int16_t>(std::lround(std::clamp(noise(random), -32768.0, 32767.0)));
    return out;
}

double secondsSince(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

}  // namespace

int main(int argc, char **argv) {
    std::string build = BUILD_DIR;
    double seconds = 60, longMinutes = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string o = argv[i];
        if (o == "--build")
            build = argv[i + 1];
        else if (o == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (o == "--long-minutes")
            longMinutes = std::atof(argv[i + 1]);
    }
    hostcommon::InputPlugin plugin;
    std::string error;
    if (!plugin.load(build + "/mustral.so", error)) {
        std::fprintf(stderr, "bench_playback: %s\n", error.c_str());
        return 1;
    }
    const testsupport::TempDir dir("bench_playback");
    const std::vector<short> music = testsupport::makeMusic(seconds);
    const hostcommon::StereoPcm pcm(music.begin(), music.end()), dense = withLoudNoise(pcm),
                                                                 noise = whiteNoise(pcm.size());
    hostcommon::PlaybackChecker checker(*plugin.module());

    std::printf(
        "SNR (dB) at lag 0 after playback through mustral.so of %.0f s of music-like PCM, of it under\n"
        "-20 dB of white noise (dense), and of white noise alone, against the playback check's floor\n",
        seconds);
    std::printf("%10s %8s %8s %8s %8s %8s %8s\n", "bit/s", "music", "dense", "noise", "floor", "margin", "check");
    const std::uint32_t bitrates[] = {24000, 32000,  40000,  48000,  56000,  64000,  80000,
                                      96000, 112000, 128000, 160000, 192000, 256000, 320000};
    bool allOk = true;
    for (std::uint32_t bitrate : bitrates) {
        const std::string base = dir.path("b" + std::to_string(bitrate));
        if (!encode(build + "/PELDRIN", base, bitrate, pcm)) {
            std::printf("%10u %10s\n", bitrate, "no format");
            continue;
        }
        const double floor = hostcommon::snrFloorDb(bitrate);
        hostcommon::PlaybackResult r = checker.check(base + ".wma", pcm, floor);
        hostcommon::PlaybackResult d{}, n{};
        if (encode(build + "/PELDRIN", base + "d", bitrate, dense)) d = checker.check(base + "d.wma", dense, floor);
        if (encode(build + "/PELDRIN", base + "n", bitrate, noise)) n = checker.check(base + "n.wma", noise, floor);
        std::printf("%10u %8.2f %8.2f %8.2f %8.1f %8.2f %8s %s\n", bitrate, r.snrDb, d.snrDb, n.snrDb, floor,
                    std::min({r.snrDb, d.snrDb, n.snrDb}) - floor, r.ok && d.ok && n.ok ? "ok" : "FAILED",
                    (r.error + " " + d.error + " " + n.error).c_str());
        r.ok = r.ok && d.ok && n.ok;
        allOk = allOk && r.ok;
    }

    // The cost of the comparison: the same playback with and without it.
    const std::vector<short> longMusic = testsupport::makeMusic(longMinutes * 60);
    const hostcommon::StereoPcm longPcm(longMusic.begin(), longMusic.end());
    const std::string longBase = dir.path("long");
    if (!encode(build + "/PELDRIN", longBase, 128000, longPcm)) return 1;
    const hostcommon::StereoPcm nothing;
    double playOnly = 1e9, checked = 1e9;
    for (int round = 0; round < 3; ++round) {  // best of three, in turns
        Clock::time_point start = Clock::now();
        checker.check(longBase + ".wma", nothing, 0);
        playOnly = std::min(playOnly, secondsSince(start));
        start = Clock::now();
        checker.check(longBase + ".wma", longPcm, 0);
        checked = std::min(checked, secondsSince(start));
    }
    std::printf("%.0f minutes at 128 kbit/s: playback alone %.3f s, playback + comparison %.3f s\n", longMinutes,
                playOnly, checked);
    std::printf("comparison cost / playback cost: %.2f (target <= 1.0)\n", (checked - playOnly) / playOnly);
    return allOk ? 0 : 1;
}

// Encodes the same music-like PCM at 128 kbps through wmaencode + PELDRIN and
// through the ffmpeg command line, in one run, and compares speed, real
// bitrate, SNR against the input (after finding each file's lag) and
// PELDRIN's peak memory for a short and a long piece.
//
// Usage: bench_encode [--minutes N] [--short-minutes N] [--build DIR]
#include <sndfile.h>

#include "hostcommon/pcm_compare.h"
#include "testsupport/decoded_audio.h"
#include "testsupport/files.h"
#include "testsupport/music.h"

extern "C" {
#include <libavutil/log.h>
}

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Each call to bench generates a PCM piece, writes it as a WAV, has both encoders compress it as
// timed child processes, and then reads sizes, peak memory and optionally decoded quality from
// what they left behind. The runs share one temporary directory, the same file names and one
// stderr log, so every step must read its results before the next one overwrites or deletes them.
// The main function benches a short piece for memory alone, then the long piece that fills the
// table and decides the exit status.
extern char **environ;

namespace {

constexpr int kRate = 44100;

bool writeWav(const std::string &path, const std::vector<short> &pcm) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    // One frame is a left and a right sample, so 10 shorts make 5 frames.
    sf_count_t frames = static_cast<sf_count_t>(pcm.size() / 2);
    bool ok = sf_writef_short(f, pcm.data(), frames) == frames;
    sf_close(f);
    return ok;
}

struct RunStats {
    // Stays -1 if the command could not be started or was ended by a signal.
    int exitCode = -1;
    double seconds = 0;
    long peakKiB = 0;  // of the process itself
};

// Runs a command, its stderr to a file, and measures it.
RunStats run(std::vector<std::string> args, const std::string &errorPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Truncation makes the log hold the latest command's messages alone, which peldrinPeak relies
    // on.
    posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv;
    // The pointers refer to the strings in args, so args must not change before the spawn.
    for (auto &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    RunStats stats;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return stats;
    int status = 0;
    struct rusage usage {};
    // wait4 returns the resource use of this one child; getrusage would mix in the children of
    // earlier runs.
    wait4(pid, &status, 0, &usage);
    stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stats.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    stats.peakKiB = usage.ru_maxrss;
    posix_spawn_file_actions_destroy(&actions);
    return stats;
}

using testsupport::readFile;

// A file decoded back to the 16-bit stereo it was made from.
hostcommon::StereoPcm decode(const std::string &path) {
    return testsupport::interleavedStereo16(testsupport::decodeAudioFile(path));
}

long fileSize(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Takes the number after the first "peak memory " in the log; the marker is 12 characters long,
// hence the offset. Returns -1 when it is absent.
long peldrinPeak(const std::string &errors) {
    const char *marker = std::strstr(errors.c_str(), "peak memory ");
    return marker ? std::atol(marker + 12) : -1;
}

struct Result {
    // The peldrin times are those of the whole wmaencode process, while the encoder's own peak
    // comes from its log through peldrinPeakKiB.
    RunStats peldrin, ffmpeg;
    long peldrinPeakKiB = -1;
    double peldrinKbps = 0, ffmpegKbps = 0, peldrinSnr = 0, ffmpegSnr = 0;
    long peldrinLag = 0, ffmpegLag = 0;
};

Result bench(const std::string &build, const std::string &dir, double minutes, bool quality) {
    Result r;
    const std::vector<short> pcm = testsupport::makeMusic(minutes * 60);
    const std::string wav = dir + "/input.wav", ours = dir + "/peldrin", theirs = dir + "/ffmpeg.wma";
    const std::string errors = dir + "/errors.txt";
    if (!writeWav(wav, pcm)) {
        std::fprintf(stderr, "cannot write %s\n", wav.c_str());
        std::exit(1);
    }
    r.peldrin = run({build + "/wmaencode", "--stats", "--peldrin", build + "/PELDRIN", "-b", "128000", "-o", ours, wav},
                    errors);
    // Must come before the ffmpeg run, which truncates the same log.
    r.peldrinPeakKiB = peldrinPeak(readFile(errors));
    if (r.peldrin.exitCode != 0) std::fprintf(stderr, "wmaencode failed:\n%s", readFile(errors).c_str());
    r.ffmpeg =
        run({"ffmpeg", "-nostdin", "-y", "-v", "error", "-i", wav, "-c:a", "wmav2", "-b:a", "128k", theirs}, errors);
    if (r.ffmpeg.exitCode != 0) std::fprintf(stderr, "ffmpeg failed:\n%s", readFile(errors).c_str());
    const double seconds = minutes * 60;
    // Container bytes count too: 9,600,000 bytes over 600 s give 128.0 kbit/s.
    r.peldrinKbps = fileSize(ours + ".wma") * 8 / seconds / 1000;
    r.ffmpegKbps = fileSize(theirs) * 8 / seconds / 1000;
    if (quality) {
        const hostcommon::StereoPcm a = decode(ours + ".wma"), b = decode(theirs);
        // The lag has to be found first, because snrDb compares the samples at that shift.
        r.peldrinLag = hostcommon::findLag(pcm, a);
        r.ffmpegLag = hostcommon::findLag(pcm, b);
        r.peldrinSnr = hostcommon::snrDb(pcm, a, r.peldrinLag);
        r.ffmpegSnr = hostcommon::snrDb(pcm, b, r.ffmpegLag);
    }
    // The next call reuses these names, so a failed encode cannot be measured by an earlier call's
    // output.
    for (const std::string &p : {wav, ours + ".wma", theirs, errors}) ::unlink(p.c_str());
    return r;
}

}  // namespace

int main(int argc, char **argv) {
    av_log_set_level(AV_LOG_ERROR);
    double minutes = 10, shortMinutes = 2;
    std::string build = BUILD_DIR;
    // Options are read in pairs: an unknown one is skipped with its value, and a last one without
    // a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string o = argv[i];
        if (o == "--minutes")
            minutes = std::atof(argv[i + 1]);
        else if (o == "--short-minutes")
            shortMinutes = std::atof(argv[i + 1]);
        else if (o == "--build")
            build = argv[i + 1];
    }
    const testsupport::TempDir dir("bench_encode");
    if (!dir.made()) return 1;

    // Without the quality step, lags and SNRs stay 0; only the peak memory of this run is printed.
    Result shortRun = bench(build, dir.path(), shortMinutes, false);
    Result r = bench(build, dir.path(), minutes, true);

    std::printf("128 kbps encode of %.0f minutes of music-like PCM\n", minutes);
    std::printf("%-28s %12s %12s\n", "", "PELDRIN", "ffmpeg");
    std::printf("%-28s %12.2f %12.2f\n", "wall time (s)", r.peldrin.seconds, r.ffmpeg.seconds);
    std::printf("%-28s %12.1f %12.1f\n", "real bitrate (kbit/s)", r.peldrinKbps, r.ffmpegKbps);
    std::printf("%-28s %12ld %12ld\n", "lag found (frames)", r.peldrinLag, r.ffmpegLag);
    std::printf("%-28s %12.2f %12.2f\n", "SNR vs input (dB)", r.peldrinSnr, r.ffmpegSnr);
    std::printf("%-28s %12ld %12ld\n", "peak memory (KiB)", r.peldrinPeakKiB, r.ffmpeg.peakKiB);
    // Above 1 means PELDRIN was faster: 6 s against 5 s prints 1.20.
    std::printf("speed ratio (ffmpeg time / PELDRIN time): %.2f (target >= 1.2)\n",
                r.ffmpeg.seconds / r.peldrin.seconds);
    std::printf("SNR difference (PELDRIN - ffmpeg): %+.2f dB (target >= 0)\n", r.peldrinSnr - r.ffmpegSnr);
    std::printf("PELDRIN peak memory: %ld KiB for %.0f min, %ld KiB for %.0f min\n", shortRun.peldrinPeakKiB,
                shortMinutes, r.peldrinPeakKiB, minutes);
    // Missing a printed target does not change the status; only the long run's exit codes do.
    return r.peldrin.exitCode == 0 && r.ffmpeg.exitCode == 0 ? 0 : 1;
}

// Encodes the same music-like PCM at 128 kbps through wmaencode + PELDRIN and
// through the ffmpeg command line, in one run, and compares speed, real
// bitrate, SNR against the input (after finding each file's lag) and
// PELDRIN's peak memory for a short and a long piece.
//
// Usage: bench_encode [--minutes N] [--short-minutes N] [--build DIR]
#include <sndfile.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr int kRate = 44100;

// A few minutes of something like music: chords of decaying harmonic notes,
// a bass line, a little noise, so that the codec has real work to do.
std::vector<short> MakeMusic(double minutes) {
    const std::size_t frames = static_cast<std::size_t>(minutes * 60 * kRate);
    std::vector<short> pcm(frames * 2);
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 0.01);
    const double scale[] = {261.63, 293.66, 329.63, 349.23, 392.00, 440.00, 493.88, 523.25};
    const std::size_t beat = kRate / 4;
    double phase[6] = {};
    double freq[6] = {};
    for (std::size_t i = 0; i < frames; ++i) {
        if (i % beat == 0) {
            std::size_t n = i / beat;
            for (int v = 0; v < 3; ++v) freq[v] = scale[(n * 3 + v * 2 + (n / 8)) % 8] * (v == 2 ? 2 : 1);
            freq[3] = scale[(n / 4) % 8] / 4;
        }
        double env = std::exp(-3.0 * (i % beat) / beat);
        double left = 0, right = 0;
        for (int v = 0; v < 4; ++v) {
            phase[v] += 2 * M_PI * freq[v] / kRate;
            double tone = std::sin(phase[v]) + 0.3 * std::sin(2 * phase[v]) + 0.1 * std::sin(3 * phase[v]);
            double amp = v == 3 ? 0.25 : 0.15 * env;
            left += amp * tone * (v == 1 ? 0.6 : 1.0);
            right += amp * tone * (v == 0 ? 0.6 : 1.0);
        }
        left += noise(random);
        right += noise(random);
        pcm[2 * i] = static_cast<short>(std::lround(std::max(-1.0, std::min(1.0, left)) * 32767));
        pcm[2 * i + 1] = static_cast<short>(std::lround(std::max(-1.0, std::min(1.0, right)) * 32767));
    }
    return pcm;
}

bool WriteWav(const std::string &path, const std::vector<short> &pcm) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    sf_count_t frames = static_cast<sf_count_t>(pcm.size() / 2);
    bool ok = sf_writef_short(f, pcm.data(), frames) == frames;
    sf_close(f);
    return ok;
}

struct RunStats {
    int exitCode = -1;
    double seconds = 0;
    long peakKiB = 0;  // of the process itself
};

// Runs a command, its stderr to a file, and measures it.
RunStats Run(std::vector<std::string> args, const std::string &errorPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    RunStats stats;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return stats;
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stats.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    stats.peakKiB = usage.ru_maxrss;
    posix_spawn_file_actions_destroy(&actions);
    return stats;
}

std::string Slurp(const std::string &path) {
    std::string all;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return all;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) all.append(buffer, n);
    std::fclose(f);
    return all;
}

// Decodes a file to interleaved stereo float at 44.1 kHz.
std::vector<float> Decode(const std::string &path) {
    std::vector<float> out;
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) return out;
    avformat_find_stream_info(format, nullptr);
    int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0) return out;
    const AVCodecParameters *par = format->streams[stream]->codecpar;
    const AVCodec *codec = avcodec_find_decoder(par->codec_id);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, par);
    avcodec_open2(ctx, codec, nullptr);
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    SwrContext *swr = nullptr;
    swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLT, kRate, &ctx->ch_layout, ctx->sample_fmt, ctx->sample_rate,
                        0, nullptr);
    swr_init(swr);
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            std::size_t at = out.size();
            int room = frame->nb_samples * 2 + 256;
            out.resize(at + static_cast<std::size_t>(room) * 2);
            uint8_t *dst[1] = {reinterpret_cast<uint8_t *>(out.data() + at)};
            int made = swr_convert(swr, dst, room, const_cast<const uint8_t **>(frame->extended_data), frame->nb_samples);
            out.resize(at + static_cast<std::size_t>(made > 0 ? made : 0) * 2);
        }
    };
    while (av_read_frame(format, packet) == 0) {
        if (packet->stream_index == stream && avcodec_send_packet(ctx, packet) == 0) drain();
        av_packet_unref(packet);
    }
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&swr);
    avcodec_free_context(&ctx);
    avformat_close_input(&format);
    return out;
}

// The shift (in frames) at which the decoded audio lines up with the input:
// decoded[i + lag] ~ input[i]. Cross-correlation of a 1-second window.
long FindLag(const std::vector<short> &input, const std::vector<float> &decoded) {
    const long window = kRate, start = 5 * kRate, maxLag = 8192;
    long best = 0;
    double bestScore = -1e300;
    for (long lag = -maxLag; lag <= maxLag; ++lag) {
        if (start + lag < 0 || static_cast<std::size_t>(start + lag + window) * 2 > decoded.size()) continue;
        double score = 0;
        for (long i = start; i < start + window; ++i) {
            double x = (input[2 * i] + input[2 * i + 1]) / 65536.0;
            double y = decoded[2 * (i + lag)] + decoded[2 * (i + lag) + 1];
            score += x * y;
        }
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

double Snr(const std::vector<short> &input, const std::vector<float> &decoded, long lag) {
    double signal = 0, error = 0;
    const long frames = static_cast<long>(input.size() / 2);
    for (long i = 0; i < frames; ++i) {
        long j = i + lag;
        if (j < 0 || static_cast<std::size_t>(j) * 2 + 1 >= decoded.size()) continue;
        for (int c = 0; c < 2; ++c) {
            double x = input[2 * i + c] / 32768.0;
            double e = x - decoded[2 * j + c];
            signal += x * x;
            error += e * e;
        }
    }
    return error > 0 ? 10 * std::log10(signal / error) : 999;
}

long FileSize(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

long PeldrinPeak(const std::string &errors) {
    const char *marker = std::strstr(errors.c_str(), "peak memory ");
    return marker ? std::atol(marker + 12) : -1;
}

struct Result {
    RunStats peldrin, ffmpeg;
    long peldrinPeakKiB = -1;
    double peldrinKbps = 0, ffmpegKbps = 0, peldrinSnr = 0, ffmpegSnr = 0;
    long peldrinLag = 0, ffmpegLag = 0;
};

Result Bench(const std::string &build, const std::string &dir, double minutes, bool quality) {
    Result r;
    const std::vector<short> pcm = MakeMusic(minutes);
    const std::string wav = dir + "/input.wav", ours = dir + "/peldrin", theirs = dir + "/ffmpeg.wma";
    const std::string errors = dir + "/errors.txt";
    if (!WriteWav(wav, pcm)) {
        std::fprintf(stderr, "cannot write %s\n", wav.c_str());
        std::exit(1);
    }
    r.peldrin = Run({build + "/wmaencode", "--stats", "--peldrin", build + "/PELDRIN", "-b", "128000", "-o", ours, wav},
                    errors);
    r.peldrinPeakKiB = PeldrinPeak(Slurp(errors));
    if (r.peldrin.exitCode != 0) std::fprintf(stderr, "wmaencode failed:\n%s", Slurp(errors).c_str());
    r.ffmpeg = Run({"ffmpeg", "-nostdin", "-y", "-v", "error", "-i", wav, "-c:a", "wmav2", "-b:a", "128k", theirs},
                   errors);
    if (r.ffmpeg.exitCode != 0) std::fprintf(stderr, "ffmpeg failed:\n%s", Slurp(errors).c_str());
    const double seconds = minutes * 60;
    r.peldrinKbps = FileSize(ours + ".wma") * 8 / seconds / 1000;
    r.ffmpegKbps = FileSize(theirs) * 8 / seconds / 1000;
    if (quality) {
        std::vector<float> a = Decode(ours + ".wma"), b = Decode(theirs);
        r.peldrinLag = FindLag(pcm, a);
        r.ffmpegLag = FindLag(pcm, b);
        r.peldrinSnr = Snr(pcm, a, r.peldrinLag);
        r.ffmpegSnr = Snr(pcm, b, r.ffmpegLag);
    }
    for (const std::string &p : {wav, ours + ".wma", theirs, errors}) ::unlink(p.c_str());
    return r;
}

}  // namespace

int main(int argc, char **argv) {
    av_log_set_level(AV_LOG_ERROR);
    double minutes = 10, shortMinutes = 2;
    std::string build = BUILD_DIR;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string o = argv[i];
        if (o == "--minutes") minutes = std::atof(argv[i + 1]);
        else if (o == "--short-minutes") shortMinutes = std::atof(argv[i + 1]);
        else if (o == "--build") build = argv[i + 1];
    }
    char pattern[] = "/tmp/bench_encode.XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const std::string dir = pattern;

    Result shortRun = Bench(build, dir, shortMinutes, false);
    Result r = Bench(build, dir, minutes, true);
    ::rmdir(dir.c_str());

    std::printf("128 kbps encode of %.0f minutes of music-like PCM\n", minutes);
    std::printf("%-28s %12s %12s\n", "", "PELDRIN", "ffmpeg");
    std::printf("%-28s %12.2f %12.2f\n", "wall time (s)", r.peldrin.seconds, r.ffmpeg.seconds);
    std::printf("%-28s %12.1f %12.1f\n", "real bitrate (kbit/s)", r.peldrinKbps, r.ffmpegKbps);
    std::printf("%-28s %12ld %12ld\n", "lag found (frames)", r.peldrinLag, r.ffmpegLag);
    std::printf("%-28s %12.2f %12.2f\n", "SNR vs input (dB)", r.peldrinSnr, r.ffmpegSnr);
    std::printf("%-28s %12ld %12ld\n", "peak memory (KiB)", r.peldrinPeakKiB, r.ffmpeg.peakKiB);
    std::printf("speed ratio (ffmpeg time / PELDRIN time): %.2f (target >= 1.2)\n", r.ffmpeg.seconds / r.peldrin.seconds);
    std::printf("SNR difference (PELDRIN - ffmpeg): %+.2f dB (target >= 0)\n", r.peldrinSnr - r.ffmpegSnr);
    std::printf("PELDRIN peak memory: %ld KiB for %.0f min, %ld KiB for %.0f min\n", shortRun.peldrinPeakKiB,
                shortMinutes, r.peldrinPeakKiB, minutes);
    return r.peldrin.exitCode == 0 && r.ffmpeg.exitCode == 0 ? 0 : 1;
}

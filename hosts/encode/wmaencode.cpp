// wmaencode: encodes an audio file to a tagged WMA file through PELDRIN,
// feeding it over its two pipes as the suite's host library does.
#include "audio_source.h"
#include "hostcommon/encoding_options.h"
#include "hostcommon/progress_bar.h"
#include "hostcommon/track_encoder.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

enum ExitCode {
    kDone = 0,
    kUsage = 1,
    kInputUnreadable = 2,
    kRefused = 3,
    kEncoderFailed = 4,
    kInterrupted = 130,
};

constexpr std::size_t kMaxBaseNameBytes = 256;

volatile std::sig_atomic_t interrupted = 0;
void OnInterrupt(int) { interrupted = 1; }

const char kHelp[] =
    "Usage: wmaencode [options] INPUT\n"
    "\n"
    "Encodes INPUT (WAV, FLAC, AIFF or another format libsndfile reads) to a\n"
    "Windows Media Audio file with PELDRIN. Audio that is not 44.1 kHz 16-bit\n"
    "stereo is converted first. PELDRIN is started over two pipes, fed the\n"
    "request and the PCM, and told to finish; Ctrl-C tells it to abort, which\n"
    "deletes the unfinished file.\n"
    "\n"
    "Output:\n"
    "  -o, --output BASE     output path; \".wma\" is appended (given as\n"
    "                        NAME.wma it is used as it is). Default: INPUT\n"
    "                        without its extension. At most 256 bytes.\n"
    "%s"
    "Tags (each left out of the file when empty):\n"
    "  -t, --title TEXT      -a, --author TEXT (also --artist)\n"
    "  -A, --album TEXT      -y, --year TEXT        -g, --genre TEXT\n"
    "  --description TEXT    --copyright TEXT       --url TEXT\n"
    "  --encoded-by TEXT     -n, --track N (0, the default, stores none)\n"
    "Program:\n"
    "  --peldrin PATH        the encoder program (default: PELDRIN next to\n"
    "                        this program)\n"
    "  --block-size BYTES    PCM bytes per sample command (default 65536)\n"
    "  --stats               print PELDRIN's exit code and peak memory\n"
    "  -h, --help            this text\n"
    "\n"
    "Exit codes: 0 file written; 1 bad options; 2 input unreadable;\n"
    "3 PELDRIN refused the request (no matching codec format, output not\n"
    "writable, name too long); 4 PELDRIN could not be started or failed;\n"
    "130 interrupted (no file is left).\n";

struct Options {
    hostcommon::EncodeSettings settings;
    std::string input;
    std::string output;
    std::string peldrin;
    std::size_t blockBytes = 65536;
    bool stats = false;
};

std::string ProgramDirectory() {
    std::vector<char> path(4096);
    ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) return ".";
    std::string self(path.data(), static_cast<std::size_t>(n));
    std::size_t slash = self.rfind('/');
    return slash == std::string::npos ? "." : self.substr(0, slash);
}

std::string WithoutExtension(const std::string &path) {
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) return path;
    return path.substr(0, dot);
}

bool EndsWith(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Returns -1 when all is well, else the exit code.
int ParseOptions(int argc, char **argv, Options &o) {
    enum { kDescription = 1000, kCopyright, kUrl, kEncodedBy, kPeldrin, kBlockSize, kStats };
    static const option ownOptions[] = {
        {"output", required_argument, nullptr, 'o'},
        {"title", required_argument, nullptr, 't'},    {"author", required_argument, nullptr, 'a'},
        {"artist", required_argument, nullptr, 'a'},   {"album", required_argument, nullptr, 'A'},
        {"year", required_argument, nullptr, 'y'},     {"genre", required_argument, nullptr, 'g'},
        {"track", required_argument, nullptr, 'n'},    {"description", required_argument, nullptr, kDescription},
        {"copyright", required_argument, nullptr, kCopyright}, {"url", required_argument, nullptr, kUrl},
        {"encoded-by", required_argument, nullptr, kEncodedBy}, {"peldrin", required_argument, nullptr, kPeldrin},
        {"block-size", required_argument, nullptr, kBlockSize}, {"stats", no_argument, nullptr, kStats},
        {"help", no_argument, nullptr, 'h'}};
    static const std::vector<option> longOptions = [] {
        std::vector<option> all(std::begin(ownOptions), std::end(ownOptions));
        all.insert(all.end(), hostcommon::kEncodingLongOptions,
                   hostcommon::kEncodingLongOptions + hostcommon::kEncodingOptionCount);
        all.push_back({nullptr, 0, nullptr, 0});
        return all;
    }();
    static const std::string shortOptions = std::string("o:t:a:A:y:g:n:h") + hostcommon::kEncodingShortOptions;
    auto &s = o.settings;
    int c;
    unsigned long long n = 0;
    while ((c = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr)) != -1) {
        auto encoding = hostcommon::ApplyEncodingOption(c, optarg, s);
        if (encoding == hostcommon::OptionResult::Applied) continue;
        if (encoding == hostcommon::OptionResult::BadValue) {
            std::fprintf(stderr, "wmaencode: not a usable number: %s\n", optarg);
            return kUsage;
        }
        switch (c) {
        case 'o': o.output = optarg; break;
        case 't': s.tags[0] = optarg; break;
        case 'a': s.tags[1] = optarg; break;
        case 'A': s.tags[2] = optarg; break;
        case 'y': s.tags[3] = optarg; break;
        case 'g': s.tags[4] = optarg; break;
        case kDescription: s.tags[5] = optarg; break;
        case kCopyright: s.tags[6] = optarg; break;
        case kUrl: s.tags[7] = optarg; break;
        case kEncodedBy: s.tags[8] = optarg; break;
        case kPeldrin: o.peldrin = optarg; break;
        case kStats: o.stats = true; break;
        case 'h': std::printf(kHelp, hostcommon::kEncodingHelp); return kDone;
        case 'n': case kBlockSize:
            if (!hostcommon::ParseUnsigned(optarg, 0xFFFFFFFFull, n) || (c == kBlockSize && (n == 0 || n > (64u << 20)))) {
                std::fprintf(stderr, "wmaencode: not a usable number: %s\n", optarg);
                return kUsage;
            }
            if (c == 'n') s.track = static_cast<std::uint32_t>(n);
            if (c == kBlockSize) o.blockBytes = n < 4 ? 4 : static_cast<std::size_t>(n) / 4 * 4;  // whole frames
            break;
        default: std::fputs("Try 'wmaencode --help'.\n", stderr); return kUsage;
        }
    }
    if (optind + 1 != argc) {
        std::fputs("wmaencode: give exactly one input file. Try 'wmaencode --help'.\n", stderr);
        return kUsage;
    }
    o.input = argv[optind];
    std::string base = o.output.empty() ? WithoutExtension(o.input) : o.output;
    if (EndsWith(base, ".wma")) base.resize(base.size() - 4);
    if (base.empty() || base.size() > kMaxBaseNameBytes) {
        std::fprintf(stderr, "wmaencode: the output path must be 1 to %zu bytes without \".wma\"\n", kMaxBaseNameBytes);
        return kUsage;
    }
    s.baseName = base;
    if (o.peldrin.empty()) o.peldrin = ProgramDirectory() + "/PELDRIN";
    return -1;
}

std::string Seconds(std::uint64_t bytes) {
    char text[32];
    std::uint64_t s = bytes / 176400;
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                  static_cast<unsigned long long>(s % 60));
    return text;
}

void PrintStats(const hostcommon::TrackEncoder &encoder, const Options &o) {
    if (o.stats)
        std::fprintf(stderr, "PELDRIN exit code %d, peak memory %ld KiB\n", encoder.exitCode(),
                     encoder.peakMemoryKiB());
}

int Encode(const Options &o) {
    std::string error;
    auto source = encodehost::AudioSource::open(o.input, error);
    if (!source) {
        std::fprintf(stderr, "wmaencode: cannot read %s: %s\n", o.input.c_str(), error.c_str());
        return kInputUnreadable;
    }
    if (source->converted())
        std::fprintf(stderr, "wmaencode: converting %d Hz, %d channel(s) to 44100 Hz 16-bit stereo\n",
                     source->sourceRate(), source->sourceChannels());

    hostcommon::TrackEncoder encoder(o.peldrin, o.blockBytes);
    hostcommon::EncodeStatus status = encoder.begin(o.settings);
    if (status != hostcommon::EncodeStatus::Done) {
        std::fprintf(stderr, "wmaencode: %s\n", encoder.error().c_str());
        if (status == hostcommon::EncodeStatus::Refused) PrintStats(encoder, o);
        return status == hostcommon::EncodeStatus::Refused ? kRefused : kEncoderFailed;
    }

    hostcommon::ProgressBar bar("Encoding", source->expectedBytes(), "B");
    std::vector<std::uint8_t> block(o.blockBytes);
    for (;;) {
        long got = interrupted ? 0 : source->read(block.data(), block.size());
        if (interrupted || got < 0) {  // an interrupt also when it cut a read short
            bar.finish(interrupted ? "interrupted" : "read error");
            encoder.abort();
            PrintStats(encoder, o);
            if (interrupted) {
                std::fprintf(stderr, "wmaencode: interrupted; the unfinished file was deleted\n");
                return kInterrupted;
            }
            std::fprintf(stderr, "wmaencode: read error in %s; the unfinished file was deleted\n", o.input.c_str());
            return kInputUnreadable;
        }
        if (got == 0) break;
        if (!encoder.write(block.data(), static_cast<std::size_t>(got))) {
            bar.finish("failed");
            std::fprintf(stderr, "wmaencode: %s\n", encoder.error().c_str());
            return kEncoderFailed;
        }
        bar.update(encoder.bytesSent());
    }
    bar.finish();
    status = encoder.finish();
    PrintStats(encoder, o);
    if (status != hostcommon::EncodeStatus::Done) {
        std::fprintf(stderr, "wmaencode: %s\n", encoder.error().c_str());
        return kEncoderFailed;
    }
    std::printf("%s: %s of audio, %u bit/s, %u Hz, %u channel(s)\n", encoder.outputPath().c_str(),
                Seconds(encoder.bytesSent()).c_str(), o.settings.bitrate, o.settings.sampleRate, o.settings.channels);
    return kDone;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    int parsed = ParseOptions(argc, argv, options);
    if (parsed >= 0) return parsed;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return Encode(options);
}

// wmaplay: plays a WMA file through the mustral input plug-in on the sound
// server, to a WAV file or to raw PCM, and prints tag records.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_output.h"
#include "input_file.h"
#include "player.h"
#include "hostcommon/input_plugin.h"
#include "pulse_output.h"
#include "tag_printer.h"

namespace {

const char kUsage[] =
    "usage: wmaplay [options] FILE.wma               play FILE on the sound device\n"
    "       wmaplay [options] -o OUTPUT FILE.wma     play FILE to OUTPUT\n"
    "       wmaplay [--plugin PATH] --tags [--json] FILE...   print tag records\n"
    "\n"
    "  --device NAME       the sound server's sink to play on (default: its default)\n"
    "  --volume N          volume, 0..255 (default 255, as stored), on the device\n"
    "  --pan N             balance, -128 (left only) .. 128 (right only), on the device\n"
    "  -o, --output PATH   a WAV file (44100 Hz, 16-bit, stereo); \"-\" writes raw\n"
    "                      s16le PCM to standard output\n"
    "  --plugin PATH       the input plug-in (default: mustral.so next to wmaplay)\n"
    "  --pause-at MS       pause when playback reaches MS milliseconds ...\n"
    "  --pause-for MS      ... for MS milliseconds (default 500)\n"
    "  --stop-at MS        stop when playback reaches MS milliseconds\n"
    "  --quiet             no progress bar\n"
    "  --tags              print the tag record of each FILE\n"
    "  --json              print tag records as a JSON array\n"
    "\n"
    "While playing, p or space pauses and resumes and q stops (on a terminal);\n"
    "SIGINT or SIGTERM stops and SIGUSR1 pauses or resumes.\n"
    "Exit status: 0 played or stopped, 1 the plug-in or the file failed, 2 usage.\n";

struct Options {
    std::string plugin = hostcommon::InputPlugin::defaultPath();
    std::string output;
    std::string device;
    bool deviceGiven = false;
    bool tags = false;
    bool json = false;
    wmaplay::PlayOptions play;
    std::vector<std::string> files;
};

int usageError(const std::string &message) {
    std::fprintf(stderr, "wmaplay: %s\n%s", message.c_str(), kUsage);
    return 2;
}

bool parseNumber(const char *text, long long lowest, long long highest, long long &number) {
    char *end = nullptr;
    errno = 0;
    long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < lowest || value > highest) return false;
    number = value;
    return true;
}

// 0 when the options are usable, else the exit status.
int parseOptions(int argc, char **argv, Options &options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return -1;
        } else if (arg == "--tags") {
            options.tags = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--quiet") {
            options.play.progress = false;
        } else if (arg == "-o" || arg == "--output" || arg == "--plugin" || arg == "--device") {
            const char *v = value();
            if (v == nullptr) return usageError(arg + " needs a value");
            (arg == "--plugin" ? options.plugin : arg == "--device" ? options.device : options.output) = v;
            options.deviceGiven = options.deviceGiven || arg == "--device";
        } else if (arg == "--volume" || arg == "--pan") {
            const char *v = value();
            long long number = 0;
            const bool pan = arg == "--pan";
            if (v == nullptr || !parseNumber(v, pan ? -128 : 0, pan ? 128 : 255, number)) {
                return usageError(arg + (pan ? " needs a number from -128 to 128" : " needs a number from 0 to 255"));
            }
            (pan ? options.play.pan : options.play.volume) = static_cast<int>(number);
        } else if (arg == "--pause-at" || arg == "--pause-for" || arg == "--stop-at") {
            const char *v = value();
            long long ms = 0;
            if (v == nullptr || !parseNumber(v, 0, INT32_MAX, ms)) return usageError(arg + " needs a number of milliseconds");
            if (arg == "--pause-at") options.play.pauseAtMs = ms;
            if (arg == "--pause-for") options.play.pauseForMs = ms;
            if (arg == "--stop-at") options.play.stopAtMs = ms;
        } else if (arg == "--") {
            for (++i; i < argc; ++i) options.files.push_back(argv[i]);
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            return usageError("unknown option " + arg);
        } else {
            options.files.push_back(arg);
        }
    }
    if (options.files.empty()) return usageError("no file given");
    if (options.json && !options.tags) return usageError("--json goes with --tags");
    if (!options.tags) {
        if (options.files.size() != 1) return usageError("play one file at a time");
        const bool deviceSettings = options.deviceGiven || options.play.volume >= 0 ||
                                    options.play.pan != wmaplay::PlayOptions::kNoPan;
        if (deviceSettings && !options.output.empty()) {
            return usageError("--device, --volume and --pan act on the sound device, not with -o");
        }
    }
    return 0;
}

// A file that cannot be opened is reported (in JSON also as an "error"
// member) and makes the exit status 1; the other files are still printed.
int printTags(In_Module &module, const Options &options) {
    int status = 0;
    if (options.json) std::fputs("[\n", stdout);
    for (std::size_t i = 0; i < options.files.size(); ++i) {
        const std::string &file = options.files[i];
        const std::string problem = wmaplay::whyNotReadable(file);
        wmaplay::TagEntries entries;
        if (problem.empty()) {
            TagRecord *record = module.GetTagRecord(file.c_str());
            if (record != nullptr) entries = wmaplay::entriesOf(*record);
            wmaplay::freeTagRecord(record);
        } else {
            std::fprintf(stderr, "wmaplay: cannot open %s: %s\n", file.c_str(), problem.c_str());
            status = 1;
        }
        if (options.json) {
            wmaplay::printTagsJson(stdout, file, entries, problem.empty() ? "" : "cannot open: " + problem);
            std::fputs(i + 1 < options.files.size() ? ",\n" : "\n", stdout);
        } else if (problem.empty()) {
            wmaplay::printTagsText(stdout, file, entries);
        }
    }
    if (options.json) std::fputs("]\n", stdout);
    return std::fflush(stdout) == 0 ? status : 1;
}

void onStopSignal(int) { wmaplay::requestStop(); }
void onPauseSignal(int) { wmaplay::requestPauseToggle(); }

// The file's output: the sound device unless -o names a file.
std::unique_ptr<wmaplay::OutputDevice> openOutput(const Options &options) {
    std::string error;
    if (options.output.empty()) {
        std::unique_ptr<wmaplay::OutputDevice> device = wmaplay::openPulseOutput(options.device, error);
        if (!device) std::fprintf(stderr, "wmaplay: %s\n", error.c_str());
        return device;
    }
    std::unique_ptr<wmaplay::PcmSink> sink = wmaplay::openPcmSink(options.output, error);
    if (!sink) {
        std::fprintf(stderr, "wmaplay: cannot write %s: %s\n", options.output.c_str(), error.c_str());
        return nullptr;
    }
    return wmaplay::fileOutput(std::move(sink));
}

// Why the plug-in refused a file it was given, as far as the player can tell.
std::string whyNotPlayed(const std::string &file) {
    if (!wmaplay::startsLikeWma(file)) return "not a Windows Media file";
    return "damaged, or no audio the plug-in can decode";
}

int playFile(In_Module &module, Options &options) {
    const char *file = options.files.front().c_str();
    const std::string problem = wmaplay::whyNotReadable(file);
    if (!problem.empty()) {
        std::fprintf(stderr, "wmaplay: cannot open %s: %s (Play returned -2)\n", file, problem.c_str());
        return 1;
    }
    std::unique_ptr<wmaplay::OutputDevice> device = openOutput(options);
    if (!device) return 1;
    wmaplay::HostOutput &output = wmaplay::HostOutput::instance();
    output.attach(std::move(device));
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
    std::signal(SIGUSR1, onPauseSignal);
    options.play.file = options.files.front();
    wmaplay::PlayResult result = wmaplay::play(module, options.play);
    const std::string where = output.deviceDescription();
    const bool stored = output.finishSink();
    if (result.outcome == wmaplay::PlayOutcome::PlayFailed) {
        std::fprintf(stderr, "wmaplay: %s: cannot play: %s (Play returned %d)\n", file, whyNotPlayed(file).c_str(),
                     result.playCode);
        return 1;
    }
    std::fprintf(stderr, "wmaplay: %s: %s at %d ms of %d ms, %llu bytes written%s%s\n", file,
                 result.outcome == wmaplay::PlayOutcome::Ended ? "ended" : "stopped", result.outputTimeMs,
                 result.lengthMs, static_cast<unsigned long long>(result.bytesWritten), where.empty() ? "" : ", ",
                 where.c_str());
    if (!stored && options.output.empty()) {
        std::fprintf(stderr, "wmaplay: playback failed: %s\n", output.deviceError().c_str());
        return 1;
    }
    if (!stored) {
        std::fprintf(stderr, "wmaplay: could not store all of %s\n", options.output.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    int status = parseOptions(argc, argv, options);
    if (status != 0) return status < 0 ? 0 : status;
    hostcommon::InputPlugin plugin;
    std::string error;
    if (!plugin.load(options.plugin, error)) {
        std::fprintf(stderr, "wmaplay: %s\n", error.c_str());
        return 1;
    }
    In_Module &module = *plugin.module();
    return options.tags ? printTags(module, options) : playFile(module, options);
}

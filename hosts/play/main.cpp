// wmaplay: plays a WMA file through the mustral input plug-in to a WAV file
// or raw PCM, and prints tag records.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_output.h"
#include "player.h"
#include "hostcommon/input_plugin.h"
#include "tag_printer.h"

namespace {

const char kUsage[] =
    "usage: wmaplay [options] -o OUTPUT FILE.wma     play FILE to OUTPUT\n"
    "       wmaplay [--plugin PATH] --tags [--json] FILE...   print tag records\n"
    "\n"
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
    bool tags = false;
    bool json = false;
    wmaplay::PlayOptions play;
    std::vector<std::string> files;
};

int usageError(const std::string &message) {
    std::fprintf(stderr, "wmaplay: %s\n%s", message.c_str(), kUsage);
    return 2;
}

bool parseMs(const char *text, std::int64_t &ms) {
    char *end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || value < 0) return false;
    ms = value;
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
        } else if (arg == "-o" || arg == "--output" || arg == "--plugin") {
            const char *v = value();
            if (v == nullptr) return usageError(arg + " needs a value");
            (arg == "--plugin" ? options.plugin : options.output) = v;
        } else if (arg == "--pause-at" || arg == "--pause-for" || arg == "--stop-at") {
            const char *v = value();
            std::int64_t ms = 0;
            if (v == nullptr || !parseMs(v, ms)) return usageError(arg + " needs a number of milliseconds");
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
        if (options.output.empty() && isatty(STDOUT_FILENO)) return usageError("give -o OUTPUT (or redirect standard output)");
        if (options.output.empty()) options.output = "-";
    }
    return 0;
}

int printTags(In_Module &module, const Options &options) {
    if (options.json) std::fputs("[\n", stdout);
    for (std::size_t i = 0; i < options.files.size(); ++i) {
        const std::string &file = options.files[i];
        TagRecord *record = module.GetTagRecord(file.c_str());
        wmaplay::TagEntries entries = record ? wmaplay::entriesOf(*record) : wmaplay::TagEntries{};
        wmaplay::freeTagRecord(record);
        if (options.json) {
            wmaplay::printTagsJson(stdout, file, entries);
            std::fputs(i + 1 < options.files.size() ? ",\n" : "\n", stdout);
        } else {
            wmaplay::printTagsText(stdout, file, entries);
        }
    }
    if (options.json) std::fputs("]\n", stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

void onStopSignal(int) { wmaplay::requestStop(); }
void onPauseSignal(int) { wmaplay::requestPauseToggle(); }

int playFile(In_Module &module, Options &options) {
    std::string error;
    std::unique_ptr<wmaplay::PcmSink> sink = wmaplay::openPcmSink(options.output, error);
    if (!sink) {
        std::fprintf(stderr, "wmaplay: cannot write %s: %s\n", options.output.c_str(), error.c_str());
        return 1;
    }
    wmaplay::HostOutput &output = wmaplay::HostOutput::instance();
    output.attach(std::move(sink));
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
    std::signal(SIGUSR1, onPauseSignal);
    options.play.file = options.files.front();
    wmaplay::PlayResult result = wmaplay::play(module, options.play);
    bool stored = output.finishSink();
    const char *file = options.play.file.c_str();
    if (result.outcome == wmaplay::PlayOutcome::PlayFailed) {
        std::fprintf(stderr, "wmaplay: %s: cannot play (Play returned %d)\n", file, result.playCode);
        return 1;
    }
    std::fprintf(stderr, "wmaplay: %s: %s at %d ms of %d ms, %llu bytes written\n", file,
                 result.outcome == wmaplay::PlayOutcome::Ended ? "ended" : "stopped", result.outputTimeMs,
                 result.lengthMs, static_cast<unsigned long long>(result.bytesWritten));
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

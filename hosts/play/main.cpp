// wmaplay: plays a WMA file through the mustral input plug-in on the sound
// server, to a WAV file or to raw PCM, and prints tag records.
#include <getopt.h>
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
#include "hostcommon/command_line.h"
#include "hostcommon/input_plugin.h"
#include "pulse_output.h"
#include "tag_printer.h"

namespace {

constexpr char kProgram[] = "wmaplay";

// The option names and ranges told here are fixed again in kLongOptions, applyLevel and
// applyMilliseconds, so a change in one place has to be made in the other.
const char kUsage[] =
    "Usage: wmaplay [options] FILE.wma               play FILE on the sound device\n"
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
    "  -h, --help          this text\n"
    "  --version           the program's version\n"
    "\n"
    "While playing, p or space pauses and resumes and q stops (on a terminal);\n"
    "SIGINT or SIGTERM stops and SIGUSR1 pauses or resumes.\n"
    "Exit status: 0 played or stopped, 1 the plug-in or the file failed, 2 usage.\n";

struct Options {
    std::string plugin = hostcommon::InputPlugin::defaultPath();
    std::string output;
    std::string device;
    // Tells an empty --device argument from no --device at all, which the string alone could not;
    // checkCombination relies on it.
    bool deviceGiven = false;
    bool tags = false;
    bool json = false;
    wmaplay::PlayOptions play;
    std::vector<std::string> files;
};

int usageError(const std::string &message) { return hostcommon::usageError(kProgram, message); }

// Accepts the text only if it is a decimal number to its very end and within the two limits, both
// included. "12x", an empty text and a number too large for long long are refused, and number then
// keeps its old value.
bool parseNumber(const char *text, long long lowest, long long highest, long long &number) {
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number fail.
    errno = 0;
    long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < lowest || value > highest) return false;
    number = value;
    return true;
}

// Values from 256 up lie outside the range of a character, so they cannot be mistaken for 'h', 'o'
// or the '?' and ':' that getopt_long returns on errors.
enum LongOnlyOption { kTags = 256, kJson, kQuiet, kPlugin, kDevice, kVolume, kPan, kPauseAt, kPauseFor, kStopAt };

// The all-zero entry ends the table for getopt_long. An option added here also needs a case in
// applyOption, or it ends in the default branch as a usage error.
const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"output", required_argument, nullptr, 'o'},
    {"tags", no_argument, nullptr, kTags},
    {"json", no_argument, nullptr, kJson},
    {"quiet", no_argument, nullptr, kQuiet},
    {"plugin", required_argument, nullptr, kPlugin},
    {"device", required_argument, nullptr, kDevice},
    {"volume", required_argument, nullptr, kVolume},
    {"pan", required_argument, nullptr, kPan},
    {"pause-at", required_argument, nullptr, kPauseAt},
    {"pause-for", required_argument, nullptr, kPauseFor},
    {"stop-at", required_argument, nullptr, kStopAt},
    hostcommon::kVersionLongOption,
    {nullptr, 0, nullptr, 0},
};

// The device settings: 0 when applied, else the exit status.
int applyLevel(int c, const char *text, wmaplay::PlayOptions &play) {
    long long number = 0;
    const bool pan = c == kPan;
    if (!parseNumber(text, pan ? -128 : 0, pan ? 128 : 255, number))
        return usageError(pan ? "--pan needs a number from -128 to 128" : "--volume needs a number from 0 to 255");
    (pan ? play.pan : play.volume) = static_cast<int>(number);
    return 0;
}

// The playback times: 0 when applied, else the exit status.
int applyMilliseconds(int c, const char *text, wmaplay::PlayOptions &play) {
    long long ms = 0;
    const char *name = c == kPauseAt ? "--pause-at" : c == kPauseFor ? "--pause-for" : "--stop-at";
    // A pause or stop position below 0 means "none" to the session, so negative numbers are
    // refused. The upper limit keeps bytesAt far from overflow: 2147483647 ms times 44100 is about
    // 9.5e13, well inside 64 bits.
    if (!parseNumber(text, 0, INT32_MAX, ms)) return usageError(std::string(name) + " needs a number of milliseconds");
    (c == kPauseAt ? play.pauseAtMs : c == kPauseFor ? play.pauseForMs : play.stopAtMs) = ms;
    return 0;
}

// One option from getopt_long: 0 when applied, -1 after help or the
// version, else the exit status.
int applyOption(int c, char **argv, Options &options) {
    switch (c) {
    case 'h':
        std::fputs(kUsage, stdout);
        return -1;
    case hostcommon::kVersionOption:
        hostcommon::printVersion(kProgram);
        return -1;
    case kTags:
        options.tags = true;
        return 0;
    case kJson:
        options.json = true;
        return 0;
    case kQuiet:
        options.play.progress = false;
        return 0;
    case 'o':
        options.output = optarg;
        return 0;
    case kPlugin:
        options.plugin = optarg;
        return 0;
    case kDevice:
        options.device = optarg;
        options.deviceGiven = true;
        return 0;
    case kVolume:
    case kPan:
        return applyLevel(c, optarg, options.play);
    case kPauseAt:
    case kPauseFor:
    case kStopAt:
        return applyMilliseconds(c, optarg, options.play);
    // An unknown option arrives as '?' and a missing argument as ':'; both become a usage error
    // here.
    default:
        return usageError(hostcommon::optionError(c, argv, kLongOptions));
    }
}

// Options that only make sense together: 0 when these do, else the exit status.
int checkCombination(const Options &options) {
    if (options.files.empty()) return usageError("no file given");
    if (options.json && !options.tags) return usageError("--json goes with --tags");
    // Tag printing takes any number of files, and the checks below concern playback, so it leaves
    // before them.
    if (options.tags) return 0;
    if (options.files.size() != 1) return usageError("play one file at a time");
    // A volume below 0 and a pan of kNoPan stand for "not given"; Session::run makes the same two
    // tests before it sets either.
    const bool deviceSettings =
        options.deviceGiven || options.play.volume >= 0 || options.play.pan != wmaplay::PlayOptions::kNoPan;
    if (deviceSettings && !options.output.empty())
        return usageError("--device, --volume and --pan act on the sound device, not with -o");
    return 0;
}

// 0 when the options are usable, -1 after help or the version, else the
// exit status.
int parseOptions(int argc, char **argv, Options &options) {
    // Keeps getopt_long from printing messages of its own, since applyOption reports errors
    // through usageError.
    opterr = 0;
    int c;
    // The leading colon in the option string makes a missing argument come back as ':' rather than
    // '?'. The first nonzero status ends the parsing, so --help before a bad option prints the
    // help, while a bad option before --help is a usage error.
    while ((c = getopt_long(argc, argv, ":ho:", kLongOptions, nullptr)) != -1)
        if (const int status = applyOption(c, argv, options); status != 0) return status;
    // By default getopt_long moves the arguments that are not options behind the others, so optind
    // marks the first file even when options follow it on the command line.
    options.files.assign(argv + optind, argv + argc);
    return checkCombination(options);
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
            // Entries are taken before the record is freed below. Without a record they stay
            // empty, and the file is still printed, without an error and with status unchanged.
            if (record != nullptr) entries = wmaplay::entriesOf(*record);
            wmaplay::freeTagRecord(record);
        } else {
            std::fprintf(stderr, "wmaplay: cannot open %s: %s\n", file.c_str(), problem.c_str());
            status = 1;
        }
        if (options.json) {
            wmaplay::printTagsJson(stdout, file, entries, problem.empty() ? "" : "cannot open: " + problem);
            // JSON allows no comma after the last element: of three files, the first two are
            // followed by a comma and the third by a line break alone.
            std::fputs(i + 1 < options.files.size() ? ",\n" : "\n", stdout);
        } else if (problem.empty()) {
            wmaplay::printTagsText(stdout, file, entries);
        }
    }
    if (options.json) std::fputs("]\n", stdout);
    // Output is buffered, so a full disk may show only in this flush; it makes the status 1 even
    // when every file could be read.
    return std::fflush(stdout) == 0 ? status : 1;
}

// Both handlers do no more than set a flag or count, as little else is allowed inside a signal
// handler. The session's loop acts on it at its next poll.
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
    // Only the start of the file is looked at, so one with a good header and bad contents gets the
    // second answer.
    if (!wmaplay::startsLikeWma(file)) return "not a Windows Media file";
    return "damaged, or no audio the plug-in can decode";
}

// Plays the single file and returns the exit status. The output is opened and attached before Play
// is called, because the plug-in may write to it from then on. A stop asked for by the user counts
// as success, like a natural end.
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
    // Installed only now: until here a signal has its default effect, and from here on it asks the
    // session to stop, so that the output can still be completed.
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
    std::signal(SIGUSR1, onPauseSignal);
    options.play.file = options.files.front();
    wmaplay::PlayResult result = wmaplay::play(module, options.play);
    // Asked before finishSink completes the device, for use in the closing line.
    const std::string where = output.deviceDescription();
    // Completed before the outcome is looked at, so the output is also finished when the plug-in
    // refused the file.
    const bool stored = output.finishSink();
    if (result.outcome == wmaplay::PlayOutcome::PlayFailed) {
        std::fprintf(stderr, "wmaplay: %s: cannot play: %s (Play returned %d)\n", file, whyNotPlayed(file).c_str(),
                     result.playCode);
        return 1;
    }
    // Goes to standard error because standard output may be carrying the PCM ("-o -"). A file has
    // no description, and the comma before it is then left out too.
    std::fprintf(stderr, "wmaplay: %s: %s at %d ms of %d ms, %llu bytes written%s%s\n", file,
                 result.outcome == wmaplay::PlayOutcome::Ended ? "ended" : "stopped", result.outputTimeMs,
                 result.lengthMs, static_cast<unsigned long long>(result.bytesWritten), where.empty() ? "" : ", ",
                 where.c_str());
    // An empty output name means the sound device was used, which has a message of its own; a file
    // is reported by its name below.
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
    // Help and version (-1) become exit status 0; any other nonzero status is passed on. This
    // comes before the plug-in is loaded, so neither needs one.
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

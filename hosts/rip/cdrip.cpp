// cdrip: rips an audio CD or a CD image through the verified reading
// library, with an optional fault layer for demonstrations, and makes
// CD images of simulated music for trying it out.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hostcommon/command_line.h"
#include "hostcommon/encoding_options.h"
#include "hostcommon/json_text.h"
#include "hostcommon/peldrin_process.h"
#include "hostcommon/pipeline.h"
#include "ripcore/cdio_source.h"
#include "ripcore/directories.h"
#include "ripcore/disc_image.h"
#include "ripcore/glamber_library.h"
#include "ripcore/report.h"
#include "ripcore/rip_extras.h"
#include "ripcore/ripper.h"
#include "ripjob/encoding_job.h"
#include "ripsim/drive_speed.h"
#include "ripsim/fault_layer.h"
#include "ripsim/simulated_disc.h"

using namespace ripcore;

namespace {

// An image is read one engine block per request: a real drive's requests
// are kept short so that a fault costs little, but every request the engine
// has to join to the next costs it a search for the seam.
constexpr int kImageSectorsPerRequest = 150;

// The numbers are the ones the usage text promises to scripts, so they cannot be renumbered
// freely. They do not rank the outcomes: exitCodeOf has its own order, in which a mismatch (6)
// outweighs a skip (1).
enum ExitCode {
    kExitVerified = 0,
    kExitSkipped = 1,
    kExitUsage = hostcommon::kExitUsage,
    kExitFailed = 3,
    kExitUnreadable = 4,
    kExitUnchecked = 5,
    kExitMismatch = 6,
    kExitInterrupted = 130,
};

// The defaults quoted here are plain text, separate from the values the code uses: 100000 for
// --give-up and 20 for --seconds stand in Options, 26 and 150 for the request size in
// ripOptionsFor. Change both places together.
const char kUsage[] =
    "Usage: cdrip [options] [SOURCE]\n"
    "       cdrip --make-image DIR [--tracks N] [--seconds S] [--seed N] [--pregap S]\n"
    "             [--hidden-gap S] [--isrcs] [--catalog DIGITS] [--json]\n"
    "\n"
    "Rips the audio tracks of SOURCE (a CD drive such as /dev/cdrom, the default,\n"
    "or a CD image: .cue with its .bin, .toc, .nrg) through the verified reading\n"
    "library, one file per track, and prints a report per track.\n"
    "\n"
    "Output:\n"
    "  -o, --output DIR          write the tracks to DIR (made if missing; default .)\n"
    "      --format wav|flac|wma file format (default wav); files are trackNN.wav/.flac/\n"
    "                            .wma; WMA files are encoded by PELDRIN (next to this\n"
    "                            program) while later tracks are read (see below)\n"
    "      --tracks LIST         tracks to rip, e.g. 1,3-5 (default all audio tracks)\n"
    "      --json                print the report as JSON\n"
    "      --json-lines          one JSON object per track, the moment it is done\n"
    "      --name TEMPLATE       file names: %n number, %t title, %a artist, %A album,\n"
    "                            %y year, %g genre, %% percent (default track%n)\n"
    "      --metadata FILE       album and track values in JSON (see docs/ripper.md)\n"
    "      --album, --artist, --year, --genre, --comment TEXT  album values over all\n"
    "                            others (\"\" clears one)\n"
    "      --no-log              write no DIR/rip.log (DIR/disc.cue is always written)\n"
    "      --htoa                rip audio hidden before track 1 as track 00\n"
    "Checking against the AccurateRip database:\n"
    "      --accuraterip-db LOCATION  an http:// base address or a folder laid out like\n"
    "                            the database (default the public database)\n"
    "      --no-accuraterip      do not ask the database\n"
    "      --find-offset         find the drive's read offset from the database's\n"
    "                            checksums of the chosen tracks, then rip with it\n"
    "Reading:\n"
    "      --secure              verify every sector (the default, library mode 255)\n"
    "      --fast                read once without checking (mode 0): tracks come out\n"
    "                            as 'read', never 'verified'\n"
    "      --test-and-copy       read every track twice with independent contexts and\n"
    "                            compare the CRCs ('mismatch' when they differ)\n"
    "      --allow-skip          give up on a stretch that cannot be verified once the\n"
    "                            retries are spent, and go on (the report says where)\n"
    "      --never-skip          retry a stretch until it is verified (the default)\n"
    "      --retries N           failed passes before a skip, a multiple of 5\n"
    "                            (default: the library's, 20)\n"
    "      --overlap SECTORS     fix the overlap used for matching, 1 to 32 sectors\n"
    "                            (default: adaptive)\n"
    "      --sectors-per-request N  largest read asked of the drive (default 26 for a\n"
    "                            drive, 150 for an image)\n"
    "      --offset SAMPLES      read offset correction of the drive, in samples;\n"
    "                            samples beyond the disc read as silence\n"
    "      --give-up SECTORS     stop on a sector that is still not verified after\n"
    "                            SECTORS sectors were read for it (default 100000;\n"
    "                            0 = never)\n"
    "      --readers N           engine contexts reading an image at once, each track\n"
    "                            read whole by one (default: half of the\n"
    "                            processors; a drive, or a simulated one with\n"
    "                            --drive-speed, is always read by one)\n"
    "      --library PATH        the verified reading library (default: glamber.so\n"
    "                            next to this program)\n"
    "Fault layer (for demonstrations and tests):\n"
    "      --faults PROFILE      clean, jitter, drops, garbage-stretch, short-reads, flaky\n"
    "      --seed N              seed of the faults, or of a made image (default 1)\n"
    "      --no-anchor           fault every read (the default)\n"
    "      --anchor              leave exact the reads that begin or end a track\n"
    "      --drive-speed X       serve reads no faster than X times 75 sectors per\n"
    "                            second, one at a time, like a drive\n"
    "Making an image:\n"
    "      --make-image DIR      write DIR/disc.bin and DIR/disc.cue of simulated music\n"
    "      --tracks N            number of tracks (default 3)\n"
    "      --seconds S           length of each track (default 20, at least 4)\n"
    "      --pregap S            an INDEX 00 S seconds before every track but the first\n"
    "      --hidden-gap S        S seconds of audio before track 1 (a hidden track)\n"
    "      --isrcs               an ISRC for every track\n"
    "      --catalog DIGITS      the disc's catalogue number (13 digits)\n"
    "\n"
    "  -h, --help                this text;  --version  the program's version\n"
    "\n"
    "Exit status: 0 every track ripped, verified and written; 1 written, but some\n"
    "sectors are not verified (see the report); 2 bad command line; 3 source,\n"
    "library or output failed, or a track is missing from the image; 4 a sector\n"
    "could not be verified (see --give-up); 5 written in fast mode, nothing\n"
    "checked; 6 the test and copy passes differ; 130 interrupted.\n";

const char kWmaUsage[] =
    "WMA, with --format wma:\n"
    "      --jobs N              tracks encoded at once (default: the processors)\n"
    "      --check-playback      play each file back through mustral.so and compare it\n"
    "                            with what was read (frames, lag 0, SNR floor); a\n"
    "                            failed check is a failed track\n"
    "      --encoder PATH        the encoder program (default: PELDRIN next to this\n"
    "                            program)\n"
    "      --plugin PATH         the input plug-in of the check (default: mustral.so\n"
    "                            next to this program)\n";

// The option groups fill this in as the command line is read, and completeOptions then replaces
// the empty paths and zero counts that mean "not given". After that it is passed on as const.
// trackList stays unparsed text because it has two meanings: a list such as 1,3-5 for a rip, but a
// plain count for --make-image.
struct Options {
    std::string source = "/dev/cdrom";
    std::string outputDirectory = ".";
    std::string library;
    std::string trackList;
    std::string faults;
    std::string makeImage;
    AudioFormat format = AudioFormat::kWav;
    bool wma = false;
    hostcommon::EncodeSettings encoding;
    unsigned jobs = 0;     // 0: the usable processors
    unsigned readers = 0;  // 0: the default
    bool checkPlayback = false;
    bool jsonLines = false;
    std::string encoder, plugin;
    double driveSpeed = 0;  // 0: as fast as the source goes
    int mode = kModeSecure;
    // Kept apart from mode because --secure and --fast overwrite mode as a whole. completeOptions
    // applies it last, so --allow-skip --secure and --secure --allow-skip give the same result.
    std::optional<bool> neverSkip;
    int retries = -1;
    int overlap = 0;
    int sectorsPerRequest = 0;
    int offset = 0;
    long giveUp = 100000;
    unsigned long long seed = 1;
    double seconds = 20;
    bool json = false;
    bool anchorTracks = false;
    bool testAndCopy = false;
    ExtrasRequest extras;
    ImageRequest image;
};

constexpr char kProgram[] = "cdrip";

int usageError(const std::string &message) { return hostcommon::usageError(kProgram, message); }

// Accepts the text only when all of it is a decimal number within low and high, and leaves out
// untouched otherwise. An empty text fails because end stays at the start, and "12x" fails because
// end stops at the x.
bool parseLong(const char *text, long low, long high, long &out) {
    // strtol reports overflow through errno but does not clear it on success, so an old error
    // would otherwise refuse a good number.
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (errno || end == text || *end || v < low || v > high) return false;
    out = v;
    return true;
}

// A length in seconds from 0 to `high`.
bool parseSeconds(const char *text, double high, double &out) {
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    // The negated comparison also refuses NaN, which strtod accepts as text and which compares
    // false with everything. Infinity is caught by the upper limit.
    if (end == text || *end || !(v >= 0) || v > high) return false;
    out = v;
    return true;
}

// Parses "1,3-5" into track numbers; false on anything else.
bool parseTrackList(const std::string &text, std::set<int> &out) {
    std::size_t at = 0;
    // The loop still runs when at equals the size, so that a trailing comma is seen: "1," leaves
    // an empty second item, which parseLong refuses. An empty text fails in the same way. For
    // "1,3-5" the items are "1" and, from position 2, "3-5", which give 1, 3, 4 and 5.
    while (at <= text.size()) {
        std::size_t comma = text.find(',', at);
        std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        // Only the first dash splits the item. "3-5-7" leaves "5-7" as the upper end, and "-3"
        // leaves an empty lower end; parseLong refuses both.
        std::size_t dash = item.find('-');
        long first = 0, last = 0;
        if (dash == std::string::npos) {
            if (!parseLong(item.c_str(), 1, 99, first)) return false;
            last = first;
        } else if (!parseLong(item.substr(0, dash).c_str(), 1, 99, first) ||
                   !parseLong(item.substr(dash + 1).c_str(), 1, 99, last) || last < first) {
            return false;
        }
        // The set absorbs duplicates and overlaps, so "1-3,2" gives 1, 2 and 3, and the order in
        // which the user wrote the numbers is lost.
        for (long t = first; t <= last; ++t) out.insert(static_cast<int>(t));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return !out.empty();
}

// Reading contexts for an image: half of the processors, the other half
// left to the encoders (a secure read costs about as much as an encode).
unsigned defaultReaders() { return std::max(1u, hostcommon::usableProcessors() / 2); }

// The codes start at 256, above any single character, so that they cannot collide with the 'o' and
// 'h' of the short options or with the ':' and '?' that getopt_long returns for errors. A new
// entry also needs a row in longOptions and a case in one of the option groups or applyOption.
enum LongOption {
    kOptFormat = 256,
    kOptTracks,
    kOptJson,
    kOptSecure,
    kOptFast,
    kOptAllowSkip,
    kOptNeverSkip,
    kOptRetries,
    kOptOverlap,
    kOptSectorsPerRequest,
    kOptOffset,
    kOptGiveUp,
    kOptLibrary,
    kOptFaults,
    kOptSeed,
    kOptMakeImage,
    kOptSeconds,
    kOptNoAnchor,
    kOptAnchor,
    kOptTestAndCopy,
    kOptHelp,
    kOptName,
    kOptMetadata,
    kOptAlbum,
    kOptArtist,
    kOptYear,
    kOptGenre,
    kOptComment,
    kOptNoLog,
    kOptHtoa,
    kOptAccurateRipDb,
    kOptNoAccurateRip,
    kOptFindOffset,
    kOptPregap,
    kOptHiddenGap,
    kOptIsrcs,
    kOptCatalog,
    kOptJsonLines,
    kOptJobs,
    kOptCheckPlayback,
    kOptEncoder,
    kOptPlugin,
    kOptDriveSpeed,
    kOptReaders,
};

// Joins the program's own options with the shared encoding options. The table is built once, on
// the first call, and lives until the program ends, so the pointer handed to getopt_long on each
// round of the parsing loop stays valid.
const std::vector<option> &longOptions() {
    static const option ownOptions[] = {
        {"output", required_argument, nullptr, 'o'},
        {"format", required_argument, nullptr, kOptFormat},
        {"tracks", required_argument, nullptr, kOptTracks},
        {"json", no_argument, nullptr, kOptJson},
        {"secure", no_argument, nullptr, kOptSecure},
        {"fast", no_argument, nullptr, kOptFast},
        {"allow-skip", no_argument, nullptr, kOptAllowSkip},
        {"never-skip", no_argument, nullptr, kOptNeverSkip},
        {"retries", required_argument, nullptr, kOptRetries},
        {"overlap", required_argument, nullptr, kOptOverlap},
        {"sectors-per-request", required_argument, nullptr, kOptSectorsPerRequest},
        {"offset", required_argument, nullptr, kOptOffset},
        {"give-up", required_argument, nullptr, kOptGiveUp},
        {"library", required_argument, nullptr, kOptLibrary},
        {"faults", required_argument, nullptr, kOptFaults},
        {"seed", required_argument, nullptr, kOptSeed},
        {"make-image", required_argument, nullptr, kOptMakeImage},
        {"seconds", required_argument, nullptr, kOptSeconds},
        {"no-anchor", no_argument, nullptr, kOptNoAnchor},
        {"anchor", no_argument, nullptr, kOptAnchor},
        {"test-and-copy", no_argument, nullptr, kOptTestAndCopy},
        {"help", no_argument, nullptr, kOptHelp},
        {"name", required_argument, nullptr, kOptName},
        {"metadata", required_argument, nullptr, kOptMetadata},
        {"album", required_argument, nullptr, kOptAlbum},
        {"artist", required_argument, nullptr, kOptArtist},
        {"year", required_argument, nullptr, kOptYear},
        {"genre", required_argument, nullptr, kOptGenre},
        {"comment", required_argument, nullptr, kOptComment},
        {"no-log", no_argument, nullptr, kOptNoLog},
        {"htoa", no_argument, nullptr, kOptHtoa},
        {"accuraterip-db", required_argument, nullptr, kOptAccurateRipDb},
        {"no-accuraterip", no_argument, nullptr, kOptNoAccurateRip},
        {"find-offset", no_argument, nullptr, kOptFindOffset},
        {"pregap", required_argument, nullptr, kOptPregap},
        {"hidden-gap", required_argument, nullptr, kOptHiddenGap},
        {"isrcs", no_argument, nullptr, kOptIsrcs},
        {"catalog", required_argument, nullptr, kOptCatalog},
        {"json-lines", no_argument, nullptr, kOptJsonLines},
        {"jobs", required_argument, nullptr, kOptJobs},
        {"check-playback", no_argument, nullptr, kOptCheckPlayback},
        {"encoder", required_argument, nullptr, kOptEncoder},
        {"plugin", required_argument, nullptr, kOptPlugin},
        {"drive-speed", required_argument, nullptr, kOptDriveSpeed},
        {"readers", required_argument, nullptr, kOptReaders},
        hostcommon::kVersionLongOption,
    };
    static const std::vector<option> all = [] {
        std::vector<option> table(std::begin(ownOptions), std::end(ownOptions));
        table.insert(table.end(), std::begin(hostcommon::kEncodingLongOptions),
                     std::end(hostcommon::kEncodingLongOptions));
        // getopt_long finds the end of the table by this row of zeros, so it has to come after
        // both groups.
        table.push_back({nullptr, 0, nullptr, 0});
        return table;
    }();
    return all;
}

// What an option group made of one option: not one of its own, applied, or
// refused (the exit code, after the message).
constexpr int kNotMine = -2;
// Both values are negative so that neither can be taken for an exit code, and in particular not
// for the 0 that follows --help.
constexpr int kApplied = -1;

// How the disc is read: mode, retries, overlap, request size, offset,
// giving up, reading contexts, pace.
int applyReadingOption(int c, const char *arg, Options &o) {
    long v = 0;
    switch (c) {
    case kOptSecure:
        o.mode = kModeSecure;
        return kApplied;
    case kOptFast:
        o.mode = kModeFast;
        return kApplied;
    case kOptAllowSkip:
        o.neverSkip = false;
        return kApplied;
    case kOptNeverSkip:
        o.neverSkip = true;
        return kApplied;
    case kOptRetries:
        // The library counts failed passes in fives and compares the count
        // with the limit for equality: any other limit is never met.
        if (!parseLong(arg, 5, 1000000, v) || v % 5 != 0)
            return usageError("--retries takes a multiple of 5 (5, 10, 15, ...): failed passes are counted in fives");
        o.retries = static_cast<int>(v);
        return kApplied;
    case kOptOverlap:
        // Beyond 32 sectors the engine can never verify a sector.
        if (!parseLong(arg, 1, 32, v)) return usageError("--overlap takes 1 to 32 sectors");
        o.overlap = static_cast<int>(v);
        return kApplied;
    case kOptSectorsPerRequest:
        if (!parseLong(arg, 1, 150, v)) return usageError("--sectors-per-request takes 1 to 150");
        o.sectorsPerRequest = static_cast<int>(v);
        return kApplied;
    case kOptOffset:
        if (!parseLong(arg, -100000, 100000, v)) return usageError("--offset takes -100000 to 100000 samples");
        o.offset = static_cast<int>(v);
        return kApplied;
    case kOptGiveUp:
        if (!parseLong(arg, 0, LONG_MAX, v)) return usageError("--give-up takes a number of sectors, 0 for never");
        o.giveUp = v;
        return kApplied;
    case kOptReaders:
        if (!parseLong(arg, 1, 64, v)) return usageError("--readers takes 1 to 64");
        o.readers = static_cast<unsigned>(v);
        return kApplied;
    case kOptDriveSpeed: {
        char *end = nullptr;
        o.driveSpeed = std::strtod(arg, &end);
        // The comparison is negated to refuse NaN as well. Zero is refused because a driveSpeed of
        // 0 stands for "no pacing" in the rest of the program.
        if (end == arg || *end || !(o.driveSpeed > 0) || o.driveSpeed > 1000)
            return usageError("--drive-speed takes a speed above 0, up to 1000 (times 75 sectors per second)");
        return kApplied;
    }
    default:
        return kNotMine;
    }
}

// What is read: the source's library and fault layer, and the images made
// of simulated music.
int applySourceOption(int c, const char *arg, Options &o) {
    long v = 0;
    switch (c) {
    case kOptLibrary:
        o.library = arg;
        return kApplied;
    case kOptFaults:
        // Only the name is tested here, so the span given does not matter; faultLayer asks again
        // with the sectors of the chosen tracks. It uses that answer without a test of its own and
        // so depends on this check.
        if (!ripsim::faultPreset(arg, {0, 0})) return usageError(std::string("unknown fault profile '") + arg + "'");
        o.faults = arg;
        return kApplied;
    case kOptSeed:
        if (!parseLong(arg, 0, LONG_MAX, v)) return usageError("--seed takes a number from 0 up");
        o.seed = static_cast<unsigned long long>(v);
        return kApplied;
    case kOptNoAnchor:
        o.anchorTracks = false;
        return kApplied;
    case kOptAnchor:
        o.anchorTracks = true;
        return kApplied;
    case kOptMakeImage:
        o.makeImage = arg;
        return kApplied;
    case kOptSeconds:
        // parseSeconds lets 0 through, as --pregap and --hidden-gap need, so a track length of
        // zero is refused separately.
        if (!parseSeconds(arg, 6000, o.seconds) || o.seconds == 0)
            return usageError("--seconds takes a length in seconds");
        return kApplied;
    case kOptPregap:
        if (!parseSeconds(arg, 60, o.image.pregapSeconds)) return usageError("--pregap takes 0 to 60 seconds");
        return kApplied;
    case kOptHiddenGap:
        if (!parseSeconds(arg, 600, o.image.hiddenSeconds)) return usageError("--hidden-gap takes 0 to 600 seconds");
        return kApplied;
    case kOptIsrcs:
        o.image.isrcs = true;
        return kApplied;
    case kOptCatalog:
        if (!isValidCatalog(arg)) return usageError("--catalog takes 13 digits");
        o.image.catalog = arg;
        return kApplied;
    default:
        return kNotMine;
    }
}

// What is written: files, their format, names and tags, the reports, the
// log and the checks.
int applyOutputOption(int c, const char *arg, Options &o) {
    // getopt_long leaves the argument null for an option that takes none, such as --json, and a
    // std::string must not be built from a null pointer.
    const std::string text = arg ? arg : "";
    long v = 0;
    switch (c) {
    case 'o':
        o.outputDirectory = text;
        return kApplied;
    case kOptFormat:
        if (text == "wav")
            o.format = AudioFormat::kWav;
        else if (text == "flac")
            o.format = AudioFormat::kFlac;
        else if (text != "wma")
            return usageError("--format takes wav, flac or wma, not '" + text + "'");
        // Set on each --format, so that the last one wins: --format wma --format flac ends with
        // wma false and format kFlac. Choosing wma leaves format as it was, so code that names the
        // format has to look at wma first, as logSettingsFor does.
        o.wma = text == "wma";
        return kApplied;
    case kOptTracks:
        o.trackList = text;
        return kApplied;
    case kOptJson:
        o.json = true;
        return kApplied;
    case kOptJsonLines:
        o.jsonLines = true;
        return kApplied;
    case kOptTestAndCopy:
        o.testAndCopy = true;
        return kApplied;
    case kOptJobs:
        if (!parseLong(arg, 1, 256, v)) return usageError("--jobs takes 1 to 256");
        o.jobs = static_cast<unsigned>(v);
        return kApplied;
    case kOptCheckPlayback:
        o.checkPlayback = true;
        return kApplied;
    case kOptEncoder:
        o.encoder = text;
        return kApplied;
    case kOptPlugin:
        o.plugin = text;
        return kApplied;
    case kOptName:
        // A bad template is refused while the command line is read, before the source is opened.
        if (std::string why; !checkNameTemplate(text, why)) return usageError("--name: " + why);
        o.extras.nameTemplate = text;
        return kApplied;
    case kOptMetadata:
        o.extras.metadataFile = text;
        return kApplied;
    case kOptAlbum:
        o.extras.albumOptions.album = text;
        return kApplied;
    case kOptArtist:
        o.extras.albumOptions.artist = text;
        return kApplied;
    case kOptYear:
        o.extras.albumOptions.year = text;
        return kApplied;
    case kOptGenre:
        o.extras.albumOptions.genre = text;
        return kApplied;
    case kOptComment:
        o.extras.albumOptions.comment = text;
        return kApplied;
    case kOptNoLog:
        o.extras.writeLog = false;
        return kApplied;
    case kOptHtoa:
        o.extras.hiddenTrack = true;
        return kApplied;
    case kOptAccurateRipDb:
        o.extras.database.location = text;
        return kApplied;
    case kOptNoAccurateRip:
        o.extras.lookUp = false;
        return kApplied;
    case kOptFindOffset:
        o.extras.findOffset = true;
        return kApplied;
    default:
        return kNotMine;
    }
}

// Three texts in a fixed order: the shared help on encoding comes between this program's general
// options and the options that only matter for WMA.
void printHelp() {
    std::fputs(kUsage, stdout);
    std::fputs(hostcommon::kEncodingHelp, stdout);
    std::fputs(kWmaUsage, stdout);
}

// One option from getopt_long: kApplied, or the exit code (after help, the
// version or a message).
int applyOption(int c, char **argv, Options &o) {
    const hostcommon::OptionResult encoding = hostcommon::applyEncodingOption(c, optarg, o.encoding);
    if (encoding == hostcommon::OptionResult::BadValue)
        return usageError(std::string("bad value '") + optarg + "' for " + argv[optind - 1]);
    if (encoding == hostcommon::OptionResult::Applied) return kApplied;
    // A group answers kNotMine for a code it does not know, and the search ends at the first other
    // answer, be it kApplied or an exit code. What no group claims falls through to help, version
    // and the error message below.
    for (auto group : {applyReadingOption, applySourceOption, applyOutputOption})
        if (const int result = group(c, optarg, o); result != kNotMine) return result;
    switch (c) {
    case 'h':
    case kOptHelp:
        printHelp();
        return kExitVerified;
    case hostcommon::kVersionOption:
        hostcommon::printVersion(kProgram);
        return kExitVerified;
    default:
        return usageError(hostcommon::optionError(c, argv, longOptions().data()));
    }
}

// The defaults that depend on other options, and the options that only go
// together; -1 when all is well, else the exit code.
int completeOptions(Options &o) {
    // Sets or clears only the never-skip bit and leaves the rest of the mode as --secure or --fast
    // chose it. Without --allow-skip or --never-skip the mode stays unchanged.
    if (o.neverSkip) o.mode = *o.neverSkip ? (o.mode | kModeNeverSkip) : (o.mode & ~kModeNeverSkip);
    if (o.library.empty()) o.library = hostcommon::besideThisProgram("glamber.so");
    if (o.encoder.empty()) o.encoder = hostcommon::besideThisProgram("PELDRIN");
    if (o.plugin.empty()) o.plugin = hostcommon::besideThisProgram("mustral.so");
    // Half of 8 processors gives 4 readers; with one processor the half is 0, which defaultReaders
    // raises to 1. ripOptionsFor uses the count only for an image read without pacing.
    if (o.readers == 0) o.readers = defaultReaders();
    if (o.jobs == 0) o.jobs = std::max(1u, hostcommon::usableProcessors());
    // Looked at only now, since --format may come after --check-playback on the command line.
    if (!o.wma && o.checkPlayback) return usageError("--check-playback goes with --format wma");
    if (o.json && o.jsonLines) return usageError("--json and --json-lines are two forms of the report: choose one");
    return -1;
}

// Returns -1 when the options are good, else the exit code.
int parseOptions(int argc, char **argv, Options &o) {
    // The leading colon makes getopt_long return ':' for a missing argument and '?' for an unknown
    // option, so that the two can be told apart in the message.
    const std::string shortOptions = std::string(":o:h") + hostcommon::kEncodingShortOptions;
    // Keeps getopt_long from printing messages of its own beside those of usageError.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, shortOptions.c_str(), longOptions().data(), nullptr)) != -1)
        if (const int result = applyOption(c, argv, o); result != kApplied) return result;
    // By now getopt_long has moved the arguments that are not options to the end, so the source
    // may stand before, between or after the options. Without one the default from Options
    // remains.
    if (optind < argc) o.source = argv[optind++];
    if (optind < argc) return usageError(std::string("one source only; unexpected ") + argv[optind]);
    return completeOptions(o);
}

// Writes an image of simulated music and reports its tracks. None of the reading options apply,
// and the seed that --seed gives for faults here selects the music instead.
int makeImage(const Options &o) {
    ImageRequest request = o.image;
    request.directory = o.makeImage;
    request.secondsPerTrack = o.seconds;
    if (!o.trackList.empty()) {
        long n = 0;
        if (!parseLong(o.trackList.c_str(), 1, 99, n))
            return usageError("with --make-image, --tracks takes a count from 1 to 99");
        request.tracks = static_cast<int>(n);
    }
    std::string error;
    // The length comes first because the simulated disc is created with its sector count. A
    // negative count means that the request cannot be met, with the reason in error.
    const int sectors = imageSectorCount(request, error);
    if (sectors < 0) {
        std::fprintf(stderr, "cdrip: %s\n", error.c_str());
        return kExitFailed;
    }
    ripsim::SimulatedDisc music(o.seed, sectors);
    MadeImage made;
    if (!makeDiscImage(request, music, made, error)) {
        std::fprintf(stderr, "cdrip: %s\n", error.c_str());
        return kExitFailed;
    }
    // The checksums in either form are those of the tracks as made, so a later rip of the image
    // can be compared with them. Only --json changes the form here; --json-lines leaves it as
    // text.
    if (o.json) {
        std::printf("{\n  \"cue\": %s,\n  \"tracks\": [", hostcommon::jsonString(made.cuePath).c_str());
        for (std::size_t i = 0; i < made.tracks.size(); ++i) {
            const SourceTrack &t = made.tracks[i];
            std::printf(
                "%s\n    {\"track\": %d, \"firstSector\": %d, \"lastSector\": %d, \"pregapStart\": %d, "
                "\"crc32\": \"%s\", \"accurateRipV1\": \"%s\", \"accurateRipV2\": \"%s\"}",
                i ? "," : "", t.place.number, t.place.firstSector, t.place.lastSector, t.pregapStart,
                hex32(t.crc32).c_str(), hex32(t.accurateRipV1).c_str(), hex32(t.accurateRipV2).c_str());
        }
        std::printf("\n  ]\n}\n");
        return kExitVerified;
    }
    std::printf("image %s (%zu tracks)\n", made.cuePath.c_str(), made.tracks.size());
    for (const SourceTrack &t : made.tracks) {
        std::printf("track %02d  sectors %d (%d-%d)\n  CRC32 %s  AccurateRip v1 %s  v2 %s\n", t.place.number,
                    t.place.sectors(), t.place.firstSector, t.place.lastSector, hex32(t.crc32).c_str(),
                    hex32(t.accurateRipV1).c_str(), hex32(t.accurateRipV2).c_str());
    }
    return kExitVerified;
}

// The run's status is its worst track's.
int exitCodeOf(const std::vector<TrackReport> &reports) {
    // The two arrays run in parallel: the code for a status stands at the same index, so an entry
    // added to one needs its partner in the other. With one skipped and one mismatched track the
    // mismatch is met first and the result is 6.
    static const TrackStatus kWorstFirst[] = {TrackStatus::kInterrupted, TrackStatus::kFailed,  TrackStatus::kGaveUp,
                                              TrackStatus::kMismatch,    TrackStatus::kSkipped, TrackStatus::kRead};
    static const int kCodes[] = {kExitInterrupted, kExitFailed,  kExitUnreadable,
                                 kExitMismatch,    kExitSkipped, kExitUnchecked};
    // The statuses are the outer loop, so the order of severity decides and not the order of the
    // tracks. A status missing from the list counts as verified, and so does an empty list of
    // reports.
    for (std::size_t i = 0; i < std::size(kWorstFirst); ++i)
        for (const TrackReport &r : reports)
            if (r.status == kWorstFirst[i]) return kCodes[i];
    return kExitVerified;
}

// The one line on standard error that sums up a run that is not all verified.
void explain(int code, const std::vector<TrackReport> &reports) {
    // The first track that would give this exit code if it were alone. It stays null when the code
    // did not come from a track, as when an interrupt arrived but no report has the interrupted
    // status.
    const TrackReport *worst = nullptr;
    for (const TrackReport &r : reports)
        if (exitCodeOf({r}) == code) {
            worst = &r;
            break;
        }
    char track[16] = "";
    if (worst) std::snprintf(track, sizeof track, "track %02d", worst->track.number);
    switch (code) {
    // There are two cases: a track was cut short and has no file, or the interrupt came with no
    // track marked as interrupted, and then the last report shows how far the run got.
    case kExitInterrupted:
        if (worst)
            std::fprintf(stderr, "cdrip: interrupted; %s was not written\n", track);
        else
            std::fprintf(stderr, "cdrip: interrupted after track %02d\n", reports.back().track.number);
        break;
    case kExitFailed:
        // A track is always found here, because runExitCode calls explain before an unwritten log
        // or cue sheet can turn the code into kExitFailed.
        std::fprintf(stderr, "cdrip: %s: %s\n", track, worst->message.c_str());
        break;
    case kExitUnreadable:
        std::fprintf(stderr,
                     "cdrip: some tracks could not be read; see the report (--allow-skip rips past bad stretches)\n");
        break;
    case kExitMismatch:
        std::fprintf(stderr, "cdrip: the test and copy passes differ on %s; see the report\n", track);
        break;
    case kExitSkipped:
        std::fprintf(stderr, "cdrip: some sectors are not verified; see the report\n");
        break;
    case kExitUnchecked:
        std::fprintf(stderr, "cdrip: read without checking (--fast): nothing was verified\n");
        break;
    default:
        break;
    }
}

// Tracks the sheet lists beyond the end of the image's data file.
std::vector<TrackReport> missingFromImage(const CdioSource &disc, std::vector<TrackInfo> &tracks) {
    // Splits the chosen tracks in two: those with at least their first sector in the data stay in
    // tracks, and the others become failed reports. With 10000 sectors of data, a track at
    // 9000-11999 is kept with a message on standard error, while one that starts at 12000 is
    // reported as missing.
    std::vector<TrackReport> missing;
    std::vector<TrackInfo> present;
    for (const TrackInfo &t : tracks) {
        if (t.sectors() > 0 && t.firstSector < disc.dataSectors()) {
            present.push_back(t);
            if (t.lastSector >= disc.dataSectors())
                std::fprintf(stderr, "cdrip: %s ends at sector %d, inside track %02d (sectors %d-%d)\n",
                             disc.dataFile().c_str(), disc.dataSectors(), t.number, t.firstSector, t.lastSector);
            continue;
        }
        TrackReport r;
        r.track = t;
        r.status = TrackStatus::kFailed;
        r.message = "not in the image: " + (disc.dataFile().empty() ? std::string("its data ends before it")
                                                                    : disc.dataFile() + " ends at sector " +
                                                                          std::to_string(disc.dataSectors()));
        missing.push_back(r);
    }
    // Written back in place, so that the later steps, from the offset search to the reading, meet
    // only tracks that have data.
    tracks = present;
    return missing;
}

// The Ripper that an interrupt should reach, or null between passes. It owns nothing: it points at
// a local of ripPass, which has to clear it before that local goes away.
std::atomic<Ripper *> g_ripper{nullptr};
// How many interrupts came, up to 2. Other threads read it, so it is an
// atomic: lock-free, as a signal handler may use it.
std::atomic<int> g_interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "the interrupt count is set in a signal handler");

// Runs as a signal handler and also as an ordinary call, from the callback that startEncodingJob
// gives to the encoding job. As a handler it may do only what is allowed there: it counts, tells
// the ripper, and leaves printing and file removal to the normal threads.
void onInterrupt(int) {
    const int seen = g_interrupted.load();
    // The count is stored before g_ripper is read, the reverse of the order in ripPass, so that an
    // interrupt just as a pass begins is noticed on one side or the other.
    if (seen < 2) g_interrupted.store(seen + 1);
    if (Ripper *ripper = g_ripper.load()) ripper->interrupt();
}

// Both signals share one handler, so Ctrl-C followed by a SIGTERM counts as two interrupts. The
// flags stay zero, without SA_RESTART, so a blocking system call may return early with EINTR when
// a signal arrives.
void catchInterrupts() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// The first interrupt lets the readers stop and discard their tracks; a
// second does not wait for a read in progress: the unfinished files of a
// plain rip go at once, and so does the program (status 130). The handler
// only counts; the files are removed from this watching thread.
class SecondInterrupt {
public:
    // The thread keeps a reference to leftovers, which therefore has to outlive this object. It
    // looks at the two flags every 10 ms, since a signal handler cannot safely notify a condition
    // variable.
    explicit SecondInterrupt(hostcommon::Leftovers &leftovers)
        : watcher_([this, &leftovers] {
              while (!stopping_ && g_interrupted < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
              // The loop ends for two reasons, and only the second interrupt may remove files and
              // end the program. When the destructor asked for the stop, the thread just returns.
              if (g_interrupted >= 2) leftovers.endAllAndExit();
          }) {}
    // The thread has to be joined, since destroying a running std::thread ends the program. The
    // wait is about one 10 ms sleep at most, unless a second interrupt has already come.
    ~SecondInterrupt() {
        stopping_ = true;
        watcher_.join();
    }
    SecondInterrupt(const SecondInterrupt &) = delete;
    SecondInterrupt &operator=(const SecondInterrupt &) = delete;

private:
    // Has to stay above watcher_: members are initialised in the order of declaration, and the
    // thread reads this flag as soon as it starts.
    std::atomic<bool> stopping_{false};
    std::thread watcher_;
};

// The faults of --faults over `source`, or null.
std::unique_ptr<ripsim::FaultLayer> faultLayer(SectorSource &source, const Options &o, std::uint64_t seed,
                                               const std::vector<TrackInfo> &tracks) {
    // A null result means "read the source directly", and both callers handle it that way.
    if (o.faults.empty() || tracks.empty()) return nullptr;
    // Reaches from the first chosen track to the last, which relies on tracks being in disc order.
    // With tracks 1 and 5 chosen, the sectors of 2 to 4 lie inside the span too.
    ripsim::SectorRange span{tracks.front().firstSector, tracks.back().lastSector};
    ripsim::FaultProfile profile = *ripsim::faultPreset(o.faults, span);
    // Marks where each track begins and ends, which is how --anchor names the reads that are to
    // stay exact.
    if (o.anchorTracks)
        for (const TrackInfo &t : tracks) profile.anchoredSpans.push_back({t.firstSector, t.lastSector});
    return std::make_unique<ripsim::FaultLayer>(source, profile, seed);
}

// Another reader of an image, for another engine context: a handle, offset
// correction and faults of its own.
class ImageReader : public SectorSource {
public:
    // Opens the image again and stacks the same layers as the main source: the image, the offset
    // correction over it, and the faults on top when there are any. The reason for a failed open
    // is dropped; the caller sees only null.
    static std::unique_ptr<SectorSource> open(const Options &o, int offset, std::uint64_t seed,
                                              const std::vector<TrackInfo> &tracks) {
        std::string error;
        auto reader = std::make_unique<ImageReader>();
        if (!(reader->image_ = CdioSource::open(o.source, error))) return nullptr;
        reader->corrected_ = std::make_unique<ripcore::OffsetSource>(*reader->image_, offset);
        reader->faults_ = faultLayer(*reader->corrected_, o, seed, tracks);
        return reader;
    }
    // Reads pass through the topmost layer, while the sector count is taken straight from the
    // image.
    int read(int first, int count, void *dest) override { return top().read(first, count, dest); }
    int sectorCount() const override { return image_->sectorCount(); }

private:
    // The cast gives both arms of the conditional the common base type, without which the
    // expression would not compile.
    SectorSource &top() { return faults_ ? *faults_ : static_cast<SectorSource &>(*corrected_); }
    // Declared from the bottom layer up. Members are destroyed in reverse order, so a layer goes
    // before the one it was built over.
    std::unique_ptr<CdioSource> image_;
    std::unique_ptr<ripcore::OffsetSource> corrected_;
    std::unique_ptr<ripsim::FaultLayer> faults_;
};

// The json test comes first, but the order has no effect, since completeOptions refuses the two
// options together.
ripjob::ReportStyle reportStyle(const Options &o) {
    return o.json        ? ripjob::ReportStyle::kJson
           : o.jsonLines ? ripjob::ReportStyle::kJsonLines
                         : ripjob::ReportStyle::kText;
}

// The encoding of each track as it is read, attached to the rip's options;
// null after saying why it cannot run.
std::unique_ptr<ripjob::EncodingJob> startEncodingJob(const Options &o, const std::vector<TrackInfo> &tracks,
                                                      const DiscMetadata &metadata, RipOptions &options,
                                                      std::function<void(TrackReport &)> amendReport) {
    std::string error;
    ripjob::EncodingJobSettings settings;
    settings.peldrin = o.encoder;
    settings.player = hostcommon::besideThisProgram("wmaplay");
    settings.plugin = o.plugin;
    settings.checkPlayback = o.checkPlayback;
    // The player is needed only for the playback check. Without the check its place in the list is
    // taken by the encoder again, so a missing player does not stop a plain WMA rip.
    for (const std::string &program : {settings.peldrin, o.checkPlayback ? settings.player : settings.peldrin})
        if (!ripjob::programRuns(program, error)) {
            std::fprintf(stderr, "cdrip: cannot encode: %s\n", error.c_str());
            return nullptr;
        }
    settings.encoding = o.encoding;
    settings.outputDirectory = o.outputDirectory;
    settings.fileNames = options.fileNames;
    settings.jobs = o.jobs;
    // Taken from the final reading options and not from --readers, which does not apply to a drive
    // or a paced source.
    settings.readers = static_cast<unsigned>(std::max(1, options.contexts));
    settings.style = reportStyle(o);
    settings.tracks = tracks;
    settings.amendReport = std::move(amendReport);
    settings.metadata = metadata;
    // When the job calls this, the rip stops as it does after Ctrl-C: the call is counted as an
    // interrupt, the ripper is told, and the run ends with status 130.
    auto job = std::make_unique<ripjob::EncodingJob>(std::move(settings), [] { onInterrupt(SIGINT); });
    // Receives the rip's options to connect the job to the reading, so it has to run before they
    // are handed to readTracks.
    job->attach(options);
    return job;
}

// One pass over the tracks, through its own fault layer when there is one.
std::vector<TrackReport> ripPass(GlamberLibrary &library, SectorSource &corrected, const Options &o, int offset,
                                 const RipOptions &options, std::uint64_t seed, const std::vector<TrackInfo> &tracks,
                                 const std::vector<TrackInfo> &disc) {
    // Created anew for each pass, so the two passes of test and copy do not share the state of one
    // layer.
    std::unique_ptr<ripsim::FaultLayer> faults = faultLayer(corrected, o, seed, tracks);
    SectorSource *source = faults ? faults.get() : &corrected;
    RipOptions reading = options;
    // With several contexts, the others need sources of their own, since a single handle, offset
    // layer or fault layer would be shared between threads. The change is made in a copy, so the
    // caller's options keep their values for the next pass.
    if (reading.contexts > 1) {
        reading.showProgress = false;  // one bar per track would garble with several at once
        // The other contexts' faults follow seeds of their own, as other reads of a drive would.
        reading.openSource = [&o, offset, seed, &tracks](int n) -> std::unique_ptr<SectorSource> {
            // The multiple of n wraps around in 64 bits, which is well defined for unsigned
            // numbers, and gives each context its own seed; n = 0 would give the seed of this
            // pass. The references held here are good only while ripTracks below is running.
            return ImageReader::open(o, offset, seed + 0x9e3779b97f4a7c15ULL * static_cast<unsigned>(n), tracks);
        };
    }
    Ripper ripper(library, *source, reading);
    g_ripper = &ripper;
    // Covers an interrupt that came before the line above, when the handler found no ripper to
    // tell. Testing the count before storing the pointer would leave a gap in which an interrupt
    // is lost.
    if (g_interrupted) ripper.interrupt();
    std::vector<TrackReport> reports = ripper.ripTracks(tracks, disc);
    // Cleared while the ripper is still alive, so that a later interrupt does not reach a
    // destroyed object.
    g_ripper = nullptr;
    return reports;
}

// The audio tracks of --tracks (all when it is not given); -1 when the disc
// has every one asked for, else the exit code after the message.
int chooseTracks(const CdioSource &disc, const std::string &trackList, std::vector<TrackInfo> &tracks) {
    // Empty means that no list was given and the whole disc is wanted. The tracks are collected in
    // the disc's order, so --tracks 5,1 rips 1 before 5.
    std::set<int> wanted;
    if (!trackList.empty() && !parseTrackList(trackList, wanted)) return usageError("--tracks takes a list like 1,3-5");
    for (const TrackInfo &t : disc.audioTracks())
        if (wanted.empty() || wanted.count(t.number)) tracks.push_back(t);
    // Looks for numbers the loop above passed over without a word. A data track is refused here as
    // well, because it is not among the audio tracks.
    for (int n : wanted) {
        bool found = false;
        for (const TrackInfo &t : disc.audioTracks()) found = found || t.number == n;
        if (!found) return usageError("the disc has no audio track " + std::to_string(n));
    }
    return -1;
}

// The read offset correction: --offset's, or the one --find-offset finds;
// -1 when there is one, else the exit code after the message.
int chooseOffset(const Options &o, RipExtras &extras, CdioSource &disc, const std::vector<TrackInfo> &tracks,
                 int &offset) {
    offset = o.offset;
    if (!o.extras.findOffset) return -1;
    // The search reads the disc itself, without any correction, because the offset layer is only
    // put on in rip once this result is known.
    const FoundOffset &found = extras.findOffset(disc, tracks);
    if (!found.found) {
        std::fprintf(stderr, "cdrip: read offset not found: %s\n", found.note.c_str());
        return kExitFailed;
    }
    offset = found.match.correction;
    return -1;
}

// The reading library loaded and the output folder made; -1 when both are,
// else the exit code after the message.
int prepareOutput(const Options &o, GlamberLibrary &library) {
    std::string error;
    // The two steps share one error text, and the second runs only when the first succeeds: a
    // library that does not load leaves no new folder behind, and the message belongs to the step
    // that failed.
    if (library.load(o.library, error) && makeDirectories(o.outputDirectory, error)) return -1;
    std::fprintf(stderr, "cdrip: %s\n", error.c_str());
    return kExitFailed;
}

// How the tracks are read and where they are written.
RipOptions ripOptionsFor(const Options &o, const CdioSource &disc) {
    // Carries the command line over to the ripper's options. File names and callbacks are not set
    // here; rip and its helpers add them afterwards.
    RipOptions options;
    options.reading.mode = o.mode;
    options.reading.retryLimit = o.retries;
    options.reading.overlapSectors = o.overlap;
    // An explicit --sectors-per-request wins for either kind of source. The value chosen here is
    // also the one that logSettingsFor records.
    options.reading.sectorsPerRequest = o.sectorsPerRequest > 0 ? o.sectorsPerRequest
                                        : disc.isImage()        ? kImageSectorsPerRequest
                                                                : 26;
    options.reading.giveUpAfterSectors = o.giveUp;
    options.outputDirectory = o.outputDirectory;
    options.format = o.format;
    // A drive or a paced source keeps the default number of contexts. Further contexts would open
    // the image through ImageReader, which has no pacing layer, and so would read past the limit
    // of --drive-speed.
    if (disc.isImage() && o.driveSpeed <= 0) options.contexts = static_cast<int>(o.readers);
    return options;
}

// Every track read once, or twice for test and copy (the test pass's
// reports go to `tested` before the copy pass begins).
std::vector<TrackReport> readTracks(GlamberLibrary &library, SectorSource &corrected, const Options &o, int offset,
                                    const RipOptions &options, const std::vector<TrackInfo> &tracks,
                                    const std::vector<TrackInfo> &disc, std::vector<TrackReport> &tested) {
    if (!o.testAndCopy) return ripPass(library, corrected, o, offset, options, o.seed, tracks, disc);
    // The test pass reads the same tracks but leaves no trace: it writes no files, keeps no audio
    // for the encoders and calls no callbacks, so tracks are printed and encoded only from the
    // copy pass.
    RipOptions test = options;
    test.writeFiles = false;
    test.spoolTracks = false;
    test.onTrackDone = nullptr;
    test.onTrackBegun = nullptr;
    // Has to be complete before the copy pass starts, because the report callback set up in rip
    // compares each finished track with it.
    tested = ripPass(library, corrected, o, offset, test, o.seed, tracks, disc);
    // After an interrupt in the test pass the copy pass is left out and the test's reports stand
    // for the whole run.
    if (g_interrupted) return tested;
    // The second pass meets other faults, as a drive would.
    std::vector<TrackReport> reports = ripPass(library, corrected, o, offset, options,
                                               o.seed * 0x9e3779b97f4a7c15ULL + 0x5851f42d4c957f2dULL, tracks, disc);
    // Compares the passes once more for the final list. The callback in rip did so on copies for
    // the lines printed track by track, and those copies do not come back here.
    combineTestAndCopy(tested, reports);
    return reports;
}

// The run's exit code, explained on standard error; outputs that could not
// be written (the log, the cue sheet) fail a run that was not interrupted.
int runExitCode(const std::vector<TrackReport> &reports, bool outputsWritten, const std::string &error) {
    // An interrupt decides the code even when the tracks read so far are all verified, since the
    // run may have ended before the rest.
    int code = g_interrupted ? kExitInterrupted : exitCodeOf(reports);
    // Called before the code can change below: its message for a failed run names a failed track,
    // and there need not be one when only the log or the cue sheet is missing.
    explain(code, reports);
    if (!outputsWritten) {
        std::fprintf(stderr, "cdrip: %s\n", error.c_str());
        if (code != kExitInterrupted) code = kExitFailed;
    }
    return code;
}

// Opens the disc or image and picks the tracks to rip; the tracks an image
// lists but its data file lacks go to `missing`. A code >= 0 ends the run.
int openSource(const Options &o, std::unique_ptr<CdioSource> &disc, std::vector<TrackInfo> &tracks,
               std::vector<TrackReport> &missing) {
    std::string error;
    disc = CdioSource::open(o.source, error);
    if (!disc) {
        std::fprintf(stderr, "cdrip: %s\n", error.c_str());
        return kExitFailed;
    }
    // Track numbers that the disc does not list are a usage error and end the run. Tracks that are
    // listed but have no data are sorted out further down; they become failed reports while the
    // others are still ripped.
    if (const int code = chooseTracks(*disc, o.trackList, tracks); code >= 0) return code;
    if (!disc->warning().empty()) std::fprintf(stderr, "cdrip: %s\n", disc->warning().c_str());
    missing = missingFromImage(*disc, tracks);
    return -1;
}

// What comes before the reading: the disc's identifiers and lookups, the
// read offset, the output folder and the library. A code >= 0 ends the run.
int prepareRun(const Options &o, RipExtras &extras, CdioSource &disc, const std::vector<TrackInfo> &tracks,
               GlamberLibrary &library, int &offset) {
    // The value is compared and not the presence of the option, so an explicit --offset 0 may
    // stand beside --find-offset.
    if (o.extras.findOffset && o.offset != 0) return usageError("--find-offset finds the offset; leave out --offset");
    std::string error;
    if (!extras.prepare(error)) {
        std::fprintf(stderr, "cdrip: %s\n", error.c_str());
        // A failure at this step counts as a bad command line (2), while a failed offset search,
        // library or folder below gives 3.
        return kExitUsage;
    }
    for (const std::string &warning : extras.warnings()) std::fprintf(stderr, "cdrip: %s\n", warning.c_str());
    if (const int code = chooseOffset(o, extras, disc, tracks, offset); code >= 0) return code;
    // Comes last, so that a refused combination of options or a failed offset search ends the run
    // before the output folder is made.
    return prepareOutput(o, library);
}

RunSettings runSettingsFor(const Options &o, int offset) {
    RunSettings run;
    run.source = o.source;
    run.library = o.library;
    run.mode = o.mode;
    run.readOffset = offset;
    run.faults = o.faults;
    run.seed = o.seed;
    return run;
}

LogSettings logSettingsFor(const Options &o, const RunSettings &run, const CdioSource &disc,
                           const RipOptions &options) {
    LogSettings log;
    log.run = run;
    log.driveModel = disc.driveModel();
    log.isImage = disc.isImage();
    log.testAndCopy = o.testAndCopy;
    log.retries = o.retries;
    log.overlap = o.overlap;
    // Taken from the options in force, because the value in o is 0 when the user gave none.
    log.sectorsPerRequest = options.reading.sectorsPerRequest;
    log.giveUp = o.giveUp;
    // Tested first, because o.format still holds an earlier or default format when WMA was chosen.
    log.format = o.wma ? "wma" : extensionOf(o.format);
    return log;
}

// Tells how long the run went on after the last read, which with WMA includes the encoding still
// to be done. It is called after the job has finished and measured on the steady clock, so a
// change of the system time does not disturb it.
void sayDriveTail(const ripsim::DriveSpeed &paced) {
    const std::chrono::duration<double> after = std::chrono::steady_clock::now() - paced.lastRead();
    std::fprintf(stderr, "cdrip: done %.2f s after the drive's last read\n", after.count());
}

// Runs a whole rip: open the source, prepare the lookups and the offset, stack the reading layers,
// connect the printing or encoding, read, then finish the reports and the exit code. The order of
// the locals matters, because later ones refer to earlier ones and are destroyed before them. Up
// to the start of the reading a failure returns at once; after that, problems are gathered in
// reports and turned into a code at the end.
int rip(const Options &o) {
    std::unique_ptr<CdioSource> disc;
    std::vector<TrackInfo> tracks;
    std::vector<TrackReport> missing;
    if (const int code = openSource(o, disc, tracks, missing); code >= 0) return code;
    GlamberLibrary library;
    RipExtras extras(o.extras, *disc, o.source);
    int offset = 0;
    if (const int code = prepareRun(o, extras, *disc, tracks, library, offset); code >= 0) return code;

    RipOptions options = ripOptionsFor(o, *disc);
    // The layers are the disc, the offset correction, the pacing if asked for, and on top the
    // faults that ripPass adds. The correction is in place even for an offset of 0, which keeps
    // the path the same.
    ripcore::OffsetSource offsetCorrected(*disc, offset);
    std::unique_ptr<ripsim::DriveSpeed> paced;
    if (o.driveSpeed > 0) paced = std::make_unique<ripsim::DriveSpeed>(offsetCorrected, o.driveSpeed);
    SectorSource &corrected = paced ? static_cast<SectorSource &>(*paced) : offsetCorrected;
    // Has to come before startEncodingJob, which copies options.fileNames as they are at that
    // moment.
    extras.planTracks(corrected, tracks, options);
    // Until here Ctrl-C ends the program by the default action. The handlers are in place before
    // the encoding job starts and before the first track is read.
    catchInterrupts();
    // Each track's report line goes out the moment the track is complete
    // (for WMA: encoded and checked), with what the rip knows of it by then.
    std::vector<TrackReport> tested;  // the test pass of test and copy
    // Completes the report of one track in place. It refers to tested, which is still empty now
    // and is filled by readTracks before the copy pass. combineTestAndCopy works on lists, so the
    // judged report is wrapped in a list of one and taken out again.
    auto amendReport = [&extras, &tested](TrackReport &report) {
        extras.judge(report);
        std::vector<TrackReport> one{report};
        combineTestAndCopy(tested, one);
        report = one.front();
    };
    // Declared after extras and tested, which its copy of amendReport refers to, so that the job
    // is destroyed before them.
    std::unique_ptr<ripjob::EncodingJob> job;
    if (o.wma && !(job = startEncodingJob(o, tracks, extras.metadata(), options, amendReport))) return kExitFailed;
    ripjob::ReportPrinter plainPrinter(reportStyle(o));
    // The job prints through a printer of its own, so the heading goes through that one too and
    // the whole report has a single source.
    ripjob::ReportPrinter &printer = job ? job->printer() : plainPrinter;
    hostcommon::Leftovers unfinished;  // a plain rip's .part files
    std::optional<SecondInterrupt> secondInterrupt;
    // Only a plain rip prints from the ripper's callback and watches for the second interrupt
    // here; with WMA the attached job has connected itself to the options instead.
    if (!job) {
        options.leftovers = &unfinished;
        // Started only when the list of files exists, and declared after it, so that the watching
        // thread has ended before the list is destroyed.
        secondInterrupt.emplace(unfinished);
        options.onTrackDone = [&](const TrackReport &done, const std::shared_ptr<const hostcommon::PcmSource> &) {
            TrackReport report = done;
            amendReport(report);
            printer.track(report);
        };
    }
    // Not const, because extras adds to it here and receives it again in finish; the heading is
    // printed only after describe has run.
    RunSettings run = runSettingsFor(o, offset);
    extras.describe(run);
    printer.begin(run);

    std::vector<TrackReport> reports =
        readTracks(library, corrected, o, offset, options, tracks, disc->audioTracks(), tested);
    // Joined in before the job and the extras finish, so that missing tracks appear in the final
    // report and make the run fail through exitCodeOf.
    reports.insert(reports.end(), missing.begin(), missing.end());

    if (job) job->finish(reports);
    std::string error;
    // The result is only remembered here: the end of the report is still printed when the log or
    // cue sheet could not be written, and runExitCode deals with the failure afterwards.
    const bool outputsWritten =
        extras.finish(logSettingsFor(o, run, *disc, options), o.outputDirectory, reports, run, error);
    if (job)
        job->printEnd(run, reports);
    else
        printer.end(run, reports);
    if (paced) sayDriveTail(*paced);
    // Standard output may be buffered while standard error is not; flushing first keeps the report
    // ahead of the closing message when both go to the same place.
    std::fflush(stdout);
    return runExitCode(reports, outputsWritten, error);
}

}  // namespace

// parseOptions returns -1 to go on. Any code from 0 up ends the program here, including the 0
// after --help or --version.
int main(int argc, char **argv) {
    Options options;
    int code = parseOptions(argc, argv, options);
    if (code >= 0) return code;
    return options.makeImage.empty() ? rip(options) : makeImage(options);
}

// wmaencode: encodes audio files to tagged WMA files through PELDRIN,
// feeding it over its two pipes as the suite's host library does; several
// files are encoded at once, each by its own PELDRIN.
#include "audio_source.h"
#include "encoder/request.h"
#include "hostcommon/command_line.h"
#include "hostcommon/encoding_options.h"
#include "hostcommon/job_console.h"
#include "hostcommon/track_encoder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <mutex>
#include <sched.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr char kProgram[] = "wmaencode";

// The help text spells these values out, so both must change together. The option and naming
// functions return one of them to end the program and -1 to go on, so no code may be negative.
enum ExitCode {
    kDone = 0,
    kInputUnreadable = 1,
    kUsage = hostcommon::kExitUsage,
    kRefused = 3,
    kEncoderFailed = 4,
    // 128 plus 2, the number of SIGINT, as shells report a program ended by Ctrl-C. SIGTERM gives
    // the same code, since both signals set one flag.
    kInterrupted = 130,
};

// Set by the signal handler, read by the encoding threads: a lock-free
// atomic, which a signal handler may use.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set in a signal handler");
// Only stores the flag, since a handler may not lock a mutex, print or wait; the workers and run()
// act on it.
void onInterrupt(int) { interrupted = true; }

// A printf format: its one %s takes the help of the shared encoding options, so a literal percent
// sign added here must be written twice.
const char kHelp[] =
    "Usage: wmaencode [options] INPUT...\n"
    "\n"
    "Encodes each INPUT (WAV, FLAC, AIFF or another format libsndfile reads)\n"
    "to a Windows Media Audio file with PELDRIN. Audio that is not 44.1 kHz\n"
    "16-bit stereo is converted first. PELDRIN is started over two pipes, fed\n"
    "the request and the PCM, and told to finish; Ctrl-C tells it to abort,\n"
    "which deletes the unfinished file. Several inputs are encoded at once.\n"
    "\n"
    "Output:\n"
    "  -o, --output PATH     one INPUT: the output path; \".wma\" is appended\n"
    "                        (given as NAME.wma it is used as it is). Several\n"
    "                        inputs, or PATH an existing folder: the folder\n"
    "                        (made when missing) that receives NAME.wma for\n"
    "                        each INPUT NAME.ext. Default: each INPUT without\n"
    "                        its extension. At most 256 bytes without \".wma\".\n"
    "  -j, --jobs N          files encoded at once (default: the processors\n"
    "                        this program may use, at most one per input)\n"
    "%s"
    "Tags (each left out of the file when empty; the same for every input):\n"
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
    "  --version             the program's version\n"
    "\n"
    "Exit codes: 0 every file written; 1 input unreadable; 2 bad options;\n"
    "3 PELDRIN refused the request (no matching codec format, output not\n"
    "writable, name too long) or the output folder cannot be made; 4 PELDRIN\n"
    "could not be started or failed;\n"
    "130 interrupted (no unfinished file is left). With several inputs the\n"
    "others go on when one fails, and the code is that of the first input\n"
    "that failed.\n";

// One input and where it goes.
struct Job {
    std::string input;
    std::string base;  // output path without ".wma"
    std::atomic<unsigned> permille{0};
    // Feeding: PELDRIN runs and takes PCM; Ending: it is told to finish or
    // abort. The lock covers the program's id and every write to it.
    enum Stage { Waiting, Feeding, Ending, Ended };
    // Moves forward only. A job whose input cannot be opened or whose encoder does not begin stays
    // at Waiting.
    std::atomic<int> stage{Waiting};
    std::mutex lock;
    // Back to -1 once the program is told to end or has been waited for, because the system may
    // then give the id to another process.
    pid_t peldrin = -1;
    std::atomic<int> code{-1};  // -1 while not done
};

struct Options {
    hostcommon::EncodeSettings settings;  // every field but baseName
    std::vector<std::string> inputs;
    std::string output;
    std::string peldrin;
    std::size_t blockBytes = 65536;
    unsigned jobs = 0;  // 0: the default
    bool stats = false;
};

// Cuts at the last dot, but only within the file name: "a.b/song" stays whole. A leading dot
// belongs to the name, so "dir/.wav" stays too; without a slash, npos + 1 wraps to 0 and the same
// test covers a dot at position 0.
std::string withoutExtension(const std::string &path) {
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) return path;
    return path.substr(0, dot);
}

std::string fileName(const std::string &path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The size test comes first: for a string shorter than the tail the subtraction would wrap around.
bool endsWith(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool isDirectory(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The output base of each input; -1 when all are usable, else the exit code
// after a message.
int nameOutputs(const Options &o, std::vector<std::string> &bases) {
    // With one input, -o means a folder only if that folder exists; with several it always does,
    // and a missing one is made, one level deep.
    const bool toFolder = !o.output.empty() && (o.inputs.size() > 1 || isDirectory(o.output));
    if (toFolder && !isDirectory(o.output) && ::mkdir(o.output.c_str(), 0777) != 0) {
        std::fprintf(stderr, "wmaencode: cannot make the folder %s: %s\n", o.output.c_str(), std::strerror(errno));
        return kRefused;
    }
    std::set<std::string> taken;
    for (const std::string &input : o.inputs) {
        // For music/a.flac a folder out gives out/a, no -o gives music/a, and "-o b" with this one
        // input gives b.
        std::string base = toFolder
                               ? o.output + (endsWith(o.output, "/") ? "" : "/") + withoutExtension(fileName(input))
                           : o.output.empty() ? withoutExtension(input)
                                              : o.output;
        // "-o b.wma" and "-o b" thus name the same file, and the length limit applies to what is
        // left.
        if (endsWith(base, ".wma")) base.resize(base.size() - 4);
        if (base.empty() || base.size() > encoder::kMaxBaseNameBytes)
            return hostcommon::usageError(kProgram, "the output path must be 1 to " +
                                                        std::to_string(encoder::kMaxBaseNameBytes) +
                                                        " bytes without \".wma\"");
        // a.wav and a.flac both give the base a. Their encoders could run at once and write one
        // file, so the whole run is refused before it starts.
        if (!taken.insert(base).second)
            return hostcommon::usageError(kProgram, "two inputs would both be written to " + base + ".wma");
        bases.push_back(base);
    }
    return -1;
}

// Starts above the character values, so that getopt_long's result for these cannot be taken for a
// short option letter.
enum LongOnlyOption { kDescription = 1000, kCopyright, kUrl, kEncodedBy, kPeldrin, kBlockSize, kStats };

const std::vector<option> &longOptions() {
    static const option ownOptions[] = {{"output", required_argument, nullptr, 'o'},
                                        {"jobs", required_argument, nullptr, 'j'},
                                        {"title", required_argument, nullptr, 't'},
                                        {"author", required_argument, nullptr, 'a'},
                                        {"artist", required_argument, nullptr, 'a'},
                                        {"album", required_argument, nullptr, 'A'},
                                        {"year", required_argument, nullptr, 'y'},
                                        {"genre", required_argument, nullptr, 'g'},
                                        {"track", required_argument, nullptr, 'n'},
                                        {"description", required_argument, nullptr, kDescription},
                                        {"copyright", required_argument, nullptr, kCopyright},
                                        {"url", required_argument, nullptr, kUrl},
                                        {"encoded-by", required_argument, nullptr, kEncodedBy},
                                        {"peldrin", required_argument, nullptr, kPeldrin},
                                        {"block-size", required_argument, nullptr, kBlockSize},
                                        {"stats", no_argument, nullptr, kStats},
                                        {"help", no_argument, nullptr, 'h'},
                                        hostcommon::kVersionLongOption};
    // Joined once and kept for the whole run, so the pointer handed out stays good. getopt_long
    // finds the end of the table by its all-zero last entry.
    static const std::vector<option> all = [] {
        std::vector<option> table(std::begin(ownOptions), std::end(ownOptions));
        table.insert(table.end(), hostcommon::kEncodingLongOptions,
                     hostcommon::kEncodingLongOptions + hostcommon::kEncodingOptionCount);
        table.push_back({nullptr, 0, nullptr, 0});
        return table;
    }();
    return all;
}

// Which text of the request's tag block an option fills; -1 for none.
int tagOf(int c) {
    switch (c) {
    case 't':
        return encoder::kTitle;
    case 'a':
        return encoder::kAuthor;
    case 'A':
        return encoder::kAlbumTitle;
    case 'y':
        return encoder::kYear;
    case 'g':
        return encoder::kGenre;
    // Two enums share this name: the case label is an option code from 1000 up, the encoder::
    // value an index into the tags.
    case kDescription:
        return encoder::kDescription;
    case kCopyright:
        return encoder::kCopyright;
    case kUrl:
        return encoder::kPromotionUrl;
    case kEncodedBy:
        return encoder::kEncodedBy;
    default:
        return -1;
    }
}

// The options that take a number: false when the value is not usable.
bool applyNumber(int c, const char *text, Options &o) {
    unsigned long long n = 0;
    if (!hostcommon::parseUnsigned(text, 0xFFFFFFFFull, n)) return false;
    switch (c) {
    case 'n':
        o.settings.track = static_cast<std::uint32_t>(n);
        return true;
    case 'j':
        if (n == 0 || n > 1024) return false;
        o.jobs = static_cast<unsigned>(n);
        return true;
    case kBlockSize:
        if (n == 0 || n > (64u << 20)) return false;
        // Four bytes are one frame of 16-bit stereo. 65537 becomes 65536, and 1 to 3 become 4, so
        // a block is neither empty nor ends inside a frame.
        o.blockBytes = n < 4 ? 4 : static_cast<std::size_t>(n) / 4 * 4;  // whole frames
        return true;
    default:
        return false;
    }
}

// One option from getopt_long; -1 when applied, else the exit code.
int applyOption(int c, char **argv, Options &o) {
    // The shared encoding options get the first try, then the tags, then this program's own; a
    // letter the shared ones take is not seen below.
    const auto encoding = hostcommon::applyEncodingOption(c, optarg, o.settings);
    if (encoding == hostcommon::OptionResult::Applied) return -1;
    if (encoding == hostcommon::OptionResult::BadValue)
        return hostcommon::usageError(kProgram, std::string("not a usable number: ") + optarg);
    if (const int tag = tagOf(c); tag >= 0) {
        o.settings.tags[static_cast<std::size_t>(tag)] = optarg;
        return -1;
    }
    switch (c) {
    case 'o':
        o.output = optarg;
        return -1;
    case kPeldrin:
        o.peldrin = optarg;
        return -1;
    case kStats:
        o.stats = true;
        return -1;
    case 'h':
        std::printf(kHelp, hostcommon::kEncodingHelp);
        // Zero ends the parsing too, since the caller goes on only for negative results; options
        // after --help are not looked at.
        return kDone;
    case hostcommon::kVersionOption:
        hostcommon::printVersion(kProgram);
        return kDone;
    case 'n':
    case 'j':
    case kBlockSize:
        return applyNumber(c, optarg, o)
                   ? -1
                   : hostcommon::usageError(kProgram, std::string("not a usable number: ") + optarg);
    default:
        return hostcommon::usageError(kProgram, hostcommon::optionError(c, argv, longOptions().data()));
    }
}

// Returns -1 when all is well, else the exit code.
int parseOptions(int argc, char **argv, Options &o) {
    // The leading colon makes getopt_long return ':' for a missing argument, and with opterr at 0
    // it prints nothing itself; the message comes from optionError().
    static const std::string shortOptions = std::string(":o:j:t:a:A:y:g:n:h") + hostcommon::kEncodingShortOptions;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, shortOptions.c_str(), longOptions().data(), nullptr)) != -1)
        if (const int code = applyOption(c, argv, o); code >= 0) return code;
    if (optind >= argc) return hostcommon::usageError(kProgram, "give at least one input file");
    o.inputs.assign(argv + optind, argv + argc);
    if (o.peldrin.empty()) o.peldrin = hostcommon::besideThisProgram("PELDRIN");
    if (o.jobs == 0) o.jobs = hostcommon::usableProcessors();
    // Comes after the default is filled in: 16 processors and 3 inputs give 3 workers.
    if (o.jobs > o.inputs.size()) o.jobs = static_cast<unsigned>(o.inputs.size());
    return -1;
}

std::string secondsText(std::uint64_t bytes) {
    char text[32];
    // 176400 is 44100 frames of 4 bytes, one second. 13230000 bytes give 75 seconds, shown as
    // 1:15; a remaining part of a second is dropped.
    std::uint64_t s = bytes / 176400;
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                  static_cast<unsigned long long>(s % 60));
    return text;
}

// Runs the jobs on worker threads while the calling thread draws the progress and watches for an
// interrupt. Workers take jobs by index and share atomics, the console and each job's lock.
// Options and jobs are held by reference, so both must outlive this object.
class Encoding {
public:
    Encoding(const Options &o, std::vector<Job> &jobs) : o_(o), jobs_(jobs), console_("Encoding", 1000 * jobs.size()) {}

    int run() {
        std::vector<std::thread> workers;
        for (unsigned i = 0; i < o_.jobs; ++i) workers.emplace_back([this] { work(); });
        // Both tests are needed: after an interrupt the workers take no more jobs, so finished_
        // may never reach the number of jobs and only idle_ ends the loop.
        while (finished_ < jobs_.size() && !allWorkersIdle()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            console_.update(progress(), note());
            if (interrupted && interruptedFor(std::chrono::seconds(1))) endStuckEncodes();
        }
        for (std::thread &t : workers) t.join();
        console_.finish(interrupted ? "interrupted" : note());
        return exitCode();
    }

private:
    bool allWorkersIdle() const { return idle_ == o_.jobs; }

    // The first call starts the clock; a zero time point means not started. Only the thread in
    // run() comes here, so interruptSeen_ needs no lock.
    bool interruptedFor(std::chrono::steady_clock::duration grace) {
        const auto now = std::chrono::steady_clock::now();
        if (interruptSeen_ == std::chrono::steady_clock::time_point{}) interruptSeen_ = now;
        return now - interruptSeen_ >= grace;
    }

    // A worker whose input read blocks (a pipe that sends nothing more)
    // cannot see the interrupt. Once no file is being finished, the
    // programs still fed are ended from here and their unfinished files
    // removed, and the program ends without waiting for such workers.
    void endStuckEncodes() {
        // At most 500 waits of 10 ms, five seconds, for workers that are finishing or aborting a
        // file.
        for (int i = 0;
             i < 500 && std::any_of(jobs_.begin(), jobs_.end(), [](const Job &j) { return j.stage == Job::Ending; });
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (Job &job : jobs_) {
            // An Ended job may be a complete file, which must stay.
            if (job.stage != Job::Feeding) continue;
            if (job.lock.try_lock()) {  // not held: no write in progress, the id is current
                if (job.peldrin > 0) ::kill(job.peldrin, SIGKILL);
                job.lock.unlock();
            }
            ::unlink((job.base + ".wma").c_str());
            complain(job, "interrupted; the unfinished file was deleted");
        }
        console_.finish("interrupted");
        // _exit flushes no stdio buffers, hence this line. It also runs no destructors, which
        // matters: destroying the still joinable worker threads would terminate the program
        // abnormally.
        std::fflush(stdout);
        ::_exit(kInterrupted);
    }

    std::uint64_t progress() const {
        std::uint64_t sum = 0;
        for (const Job &j : jobs_) sum += j.permille;
        return sum;
    }
    std::string note() const {
        return jobs_.size() == 1 ? std::string()
                                 : std::to_string(finished_.load()) + " of " + std::to_string(jobs_.size()) + " files";
    }

    void work() {
        for (;;) {
            // The atomic increment hands each index to one worker. Failed jobs count as finished
            // as well, so one bad file does not stop the others.
            const std::size_t next = next_++;
            if (next >= jobs_.size() || interrupted) break;
            Job &job = jobs_[next];
            job.code = encode(job);
            job.permille = 1000;
            ++finished_;
        }
        ++idle_;
    }

    // "wmaencode: TEXT" for one input; with several, the input is named.
    void complain(const Job &job, const std::string &text) {
        console_.say(stderr, "wmaencode: " + (jobs_.size() > 1 ? job.input + ": " : std::string()) + text + "\n");
    }

    // Called after a refused begin, an abort or a finish, when the program is no longer being fed.
    void printStats(const Job &job, const hostcommon::TrackEncoder &encoder) {
        if (o_.stats)
            complain(job, "PELDRIN exit code " + std::to_string(encoder.exitCode()) + ", peak memory " +
                              std::to_string(encoder.peakMemoryKiB()) + " KiB");
    }

    // Takes one file from opening to its exit code: open the source, begin the encoder, feed
    // blocks up to the end of the input, finish. Each return after Feeding is set goes through
    // ending() first and leaves the stage at Ended.
    int encode(Job &job) {
        std::string error;
        auto source = encodehost::AudioSource::open(job.input, error);
        if (!source) {
            console_.say(stderr, "wmaencode: cannot read " + job.input + ": " + error + "\n");
            return kInputUnreadable;
        }
        if (source->converted())
            complain(job, "converting " + std::to_string(source->sourceRate()) + " Hz, " +
                              std::to_string(source->sourceChannels()) + " channel(s) to 44100 Hz 16-bit stereo");

        // A copy, since all workers read the shared options at once.
        hostcommon::EncodeSettings settings = o_.settings;
        settings.baseName = job.base;
        hostcommon::TrackEncoder encoder(o_.peldrin, o_.blockBytes);
        // Parallel encoders share the processors instead of each taking all.
        if (o_.jobs > 1) encoder.limitProcessors(hostcommon::processorsPerEncoder(usable_, 0, o_.jobs));
        hostcommon::EncodeStatus status = encoder.begin(settings);
        if (status != hostcommon::EncodeStatus::Done) {
            complain(job, encoder.error());
            if (status == hostcommon::EncodeStatus::Refused) printStats(job, encoder);
            return status == hostcommon::EncodeStatus::Refused ? kRefused : kEncoderFailed;
        }

        const std::uint64_t expected = source->expectedBytes();
        std::vector<std::uint8_t> block(o_.blockBytes);
        {
            // Id and stage change under one lock, so a thread that sees Feeding and then gets the
            // lock finds the id current.
            std::lock_guard<std::mutex> guard(job.lock);
            job.peldrin = encoder.processId();
            job.stage = Job::Feeding;
        }
        // From here on the program is told to finish or abort, or is gone.
        auto ending = [&job] {
            // Comes before finish() or abort(), so that endStuckEncodes() waits for this job
            // instead of killing its program and deleting its file.
            std::lock_guard<std::mutex> guard(job.lock);
            job.peldrin = -1;
            job.stage = Job::Ending;
        };
        struct Ended {
            Job &job;
            ~Ended() { job.stage = Job::Ended; }
        } ended{job};
        for (;;) {
            // The flag is tested again after the read, so input cut short by a signal is not taken
            // for the end of the file and finished as if whole.
            long got = interrupted ? 0 : source->read(block.data(), block.size());
            if (interrupted || got < 0) {  // an interrupt also when it cut a read short
                ending();
                encoder.abort();
                printStats(job, encoder);
                if (interrupted) {
                    complain(job, "interrupted; the unfinished file was deleted");
                    return kInterrupted;
                }
                console_.say(stderr, "wmaencode: read error in " + job.input + "; the unfinished file was deleted\n");
                return kInputUnreadable;
            }
            if (got == 0) break;
            bool written;
            {
                std::lock_guard<std::mutex> guard(job.lock);
                written = encoder.write(block.data(), static_cast<std::size_t>(got));
                if (!written) job.peldrin = -1;  // it was waited for
            }
            if (!written) {
                ending();
                complain(job, encoder.error());
                return kEncoderFailed;
            }
            // Half the expected bytes give 500. The cap at 999 also holds when more comes than
            // expected; work() sets the last step. With 0 expected the division is skipped.
            if (expected > 0)
                job.permille =
                    static_cast<unsigned>(std::min<std::uint64_t>(999, encoder.bytesSent() * 1000 / expected));
        }
        ending();
        // This can fail although every block was taken, so the success line waits for its status.
        status = encoder.finish();
        printStats(job, encoder);
        if (status != hostcommon::EncodeStatus::Done) {
            complain(job, encoder.error());
            return kEncoderFailed;
        }
        char line[512];
        std::snprintf(line, sizeof line, "%s: %s of audio, %u bit/s, %u Hz, %u channel(s)\n",
                      encoder.outputPath().c_str(), secondsText(encoder.bytesSent()).c_str(), settings.bitrate,
                      settings.sampleRate, settings.channels);
        console_.say(stdout, line);
        return kDone;
    }

    // 130 after an interrupt, else the code of the first input that failed.
    int exitCode() const {
        if (interrupted) return kInterrupted;
        int failed = 0;
        for (const Job &j : jobs_)
            if (j.code > 0) {
                failed++;
            }
        if (failed > 0 && jobs_.size() > 1)
            std::fprintf(stderr, "wmaencode: %d of %zu files failed\n", failed, jobs_.size());
        // Input order, not order of failing: if input 2 fails with 4 after input 3 failed with 1,
        // the result is 4. Jobs never started keep -1 and are passed over.
        for (const Job &j : jobs_)
            if (j.code > 0) return j.code;
        return kDone;
    }

    const Options &o_;
    std::vector<Job> &jobs_;
    hostcommon::JobConsole console_;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> finished_{0};
    std::atomic<unsigned> idle_{0};
    std::chrono::steady_clock::time_point interruptSeen_{};
    const unsigned usable_ = hostcommon::usableProcessors();
};

}  // namespace

int main(int argc, char **argv) {
    Options options;
    int parsed = parseOptions(argc, argv, options);
    if (parsed >= 0) return parsed;
    std::vector<std::string> bases;
    if (int named = nameOutputs(options, bases); named >= 0) return named;
    // Made at full size at once, because a Job holds atomics and a mutex and can be neither copied
    // nor moved.
    std::vector<Job> jobs(options.inputs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        jobs[i].input = options.inputs[i];
        jobs[i].base = bases[i];
    }
    // sa_flags stays 0, without SA_RESTART, so a blocking system call that the signal breaks into
    // can return early. Set up before the worker threads start.
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return Encoding(options, jobs).run();
}

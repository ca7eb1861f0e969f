// The rest of a rip to WMA, done while the reading goes on: each track the
// ripper begins is encoded through PELDRIN as its sectors come in and, when
// asked, played back once complete and compared with what was read, on
// worker threads, several at once. Its report line goes out the moment all of that is done. An interrupt ends
// the reading, the encoders and the players, and leaves no file behind.
#ifndef RIPJOB_ENCODING_JOB_H
#define RIPJOB_ENCODING_JOB_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hostcommon/job_console.h"
#include "hostcommon/peldrin_process.h"
#include "hostcommon/pipeline.h"
#include "hostcommon/playback_check.h"
#include "ripcore/disc_metadata.h"
#include "ripcore/report.h"
#include "ripcore/ripper.h"
#include "ripcore/track_spool.h"
#include "ripjob/report_printer.h"

namespace ripjob {

struct EncodingJobSettings {
    std::string peldrin;         // the encoder program
    std::string player, plugin;  // the player host and its input plug-in, for the check
    bool checkPlayback = false;
    hostcommon::EncodeSettings encoding;  // bitrate, rate, channels; name, number and tags are per track
    std::string outputDirectory = ".";
    std::map<int, std::string> fileNames;  // without extension; trackNN when not given
    unsigned jobs = 1;                     // tracks encoded (and checked) at once
    unsigned readers = 1;                  // processors the reading keeps busy
    ripcore::DiscMetadata metadata;        // the tags
    ReportStyle style = ReportStyle::kText;
    std::vector<ripcore::TrackInfo> tracks;  // what will be ripped, for the progress display
    // What is known of a track beyond its reading (its AccurateRip verdict),
    // added before its line is printed; may be empty.
    std::function<void(ripcore::TrackReport &)> amendReport;
};

// False with the reason when `path` is no program that can be run.
bool programRuns(const std::string &path, std::string &error);

class EncodingJob {
public:
    // interruptReading: called once, from another thread, when SIGINT or
    // SIGTERM arrives while the job lives (the ripper's interrupt()).
    EncodingJob(EncodingJobSettings settings, std::function<void()> interruptReading);
    ~EncodingJob();
    EncodingJob(const EncodingJob &) = delete;
    EncodingJob &operator=(const EncodingJob &) = delete;

    // Has the ripper hand each finished track over instead of writing it.
    void attach(ripcore::RipOptions &options);

    // After the rip: waits for the tracks in hand and puts what became of
    // them into `reports`.
    void finish(std::vector<ripcore::TrackReport> &reports);
    // Prints what is left to say: the lines of the tracks that never reached
    // an encoder and the files written beside them, or, for kJson, the
    // whole report.
    void printEnd(const ripcore::RunSettings &run, const std::vector<ripcore::TrackReport> &reports);
    // Where the tracks' lines go as they are done, behind the progress line.
    ReportPrinter &printer() { return printer_; }

    bool interrupted() const { return watch_.interrupted(); }

private:
    void trackBegun(const ripcore::TrackReport &report, std::shared_ptr<ripcore::TrackSpool> spool);
    void trackRead(const ripcore::TrackReport &report);
    // The ripper's report of a track once it is read whole; none when it is not.
    std::optional<ripcore::TrackReport> readReport(int number, const ripcore::TrackSpool &spool);
    void encodeTrack(int number, std::shared_ptr<ripcore::TrackSpool> spool, const hostcommon::Cancellation &cancel);
    void showProgress();
    void watchForInterrupt();

    EncodingJobSettings settings_;
    std::function<void()> interruptReading_;
    hostcommon::TrackJobOptions jobOptions_;
    std::unique_ptr<hostcommon::PlayerProcessChecker> checker_;
    hostcommon::Leftovers leftovers_;
    hostcommon::JobQueue queue_;
    hostcommon::InterruptWatch watch_;
    hostcommon::JobConsole console_;
    ReportPrinter printer_;
    hostcommon::ProcessorShares processors_;
    std::chrono::steady_clock::time_point started_;

    std::mutex lock_;
    hostcommon::JobCounts counts_;
    std::map<int, ripcore::TrackReport> read_;  // by number: the tracks read whole, as the ripper has them
    std::condition_variable trackReadChanged_;
    std::map<int, ripcore::TrackReport> done_;  // by number: the tracks through the whole job
    std::size_t encodersStarted_ = 0;

    std::atomic<bool> finished_{false};
    std::thread interruptWatcher_;
};

}  // namespace ripjob

#endif

/*
 * Encodes the tracks of a rip while they are still being read, can play them back, and merges the
 * results into the ripper's reports. attach() installs two callbacks: one queues encodeTrack() for
 * a track that has begun, the other stores the ripper's report in read_, where the worker waits
 * for it before it prints the track and files it in done_. While workers run, lock_ guards
 * counts_, read_, done_ and encodersStarted_. The order is attach(), the rip, finish(), then
 * printEnd().
 */
#include "ripjob/encoding_job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ripcore/tag_texts.h"

namespace ripjob {

namespace {

// CD audio plays 75 sectors a second, so a track of 4500 sectors counts as 60 seconds.
constexpr double kSectorsPerSecond = 75;

std::string trackBaseName(const EncodingJobSettings &settings, int number) {
    auto named = settings.fileNames.find(number);
    if (named != settings.fileNames.end()) return settings.outputDirectory + "/" + named->second;
    char name[16];
    // Track 3 becomes "track03"; the result has no extension.
    std::snprintf(name, sizeof name, "track%02d", number);
    return settings.outputDirectory + "/" + name;
}

std::string playbackLine(const hostcommon::PlaybackResult &r) {
    char text[160];
    // An infinite ratio means there was no noise to measure, so the line says "identical" in place
    // of a number.
    if (std::isinf(r.snrDb))
        std::snprintf(text, sizeof text, "playback %s: %llu frames, lag %ld, identical", r.ok ? "ok" : "FAILED",
                      static_cast<unsigned long long>(r.frames), r.lag);
    else
        std::snprintf(text, sizeof text, "playback %s: %llu frames, lag %ld, SNR %.1f dB", r.ok ? "ok" : "FAILED",
                      static_cast<unsigned long long>(r.frames), r.lag, r.snrDb);
    return text;
}

// What became of the track after it was read.
void applyOutcome(const hostcommon::TrackOutcome &outcome, ripcore::TrackReport &report) {
    report.file = outcome.output;
    if (outcome.checked) {
        report.playbackJson = hostcommon::playbackJson(outcome.playback);
        report.playbackText = playbackLine(outcome.playback);
    }
    // Tested before `ok`, so that a track stopped by an interrupt is not reported as a failure
    // with an error message.
    if (outcome.cancelled) {
        report.status = ripcore::TrackStatus::kInterrupted;
    } else if (!outcome.ok) {
        report.status = ripcore::TrackStatus::kFailed;
        report.message = outcome.error;
    }
}

}  // namespace

bool programRuns(const std::string &path, std::string &error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // The file type is tested as well because directories usually carry the execute bit too.
    if (!S_ISREG(info.st_mode) || ::access(path.c_str(), X_OK) != 0) {
        error = path + ": not a program that can be run";
        return false;
    }
    return true;
}

EncodingJob::EncodingJob(EncodingJobSettings settings, std::function<void()> interruptReading)
    : settings_(std::move(settings)),
      interruptReading_(std::move(interruptReading)),
      // A waiting job holds only its track's spool file, so the readers
      // never wait for the encoders; the memory is that of the jobs
      // running, a few chunks each, whatever the length of the disc.
      queue_(settings_.jobs, std::max<std::size_t>(1, settings_.tracks.size())),
      watch_(queue_, leftovers_),
      console_("cdrip", static_cast<std::uint64_t>(settings_.tracks.size())),
      printer_(settings_.style, &console_),
      processors_(hostcommon::usableProcessors(), settings_.readers, settings_.jobs),
      started_(std::chrono::steady_clock::now()) {
    jobOptions_.peldrin = settings_.peldrin;
    if (settings_.checkPlayback) {
        checker_ = std::make_unique<hostcommon::PlayerProcessChecker>(settings_.player, settings_.plugin);
        // A borrowed pointer: checker_ keeps the object alive for as long as the job.
        jobOptions_.playerChecker = checker_.get();
    }
    counts_.tracks = static_cast<int>(settings_.tracks.size());
    for (const ripcore::TrackInfo &t : settings_.tracks) counts_.audioSeconds += t.sectors() / kSectorsPerSecond;
    // Started last, because the thread uses watch_, finished_ and interruptReading_ at once.
    interruptWatcher_ = std::thread(&EncodingJob::watchForInterrupt, this);
}

// The watcher sees finished_ within about 10 ms and can then be joined; destroying a joinable
// thread would end the program. The queue is wound up here, not left to its own destructor,
// because the queued jobs use printer_, read_ and done_, which are declared after queue_ and so
// destroyed before it.
EncodingJob::~EncodingJob() {
    finished_ = true;
    interruptWatcher_.join();
    queue_.cancel();
    queue_.finish();
}

void EncodingJob::watchForInterrupt() {
    while (!finished_ && !watch_.interrupted()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop ends for either of two reasons, so the interrupt is tested again; a normal end
    // makes no call.
    if (watch_.interrupted()) interruptReading_();
}

// The callbacks capture `this` and the options point at leftovers_, so the job must outlive the
// rip that uses them.
void EncodingJob::attach(ripcore::RipOptions &options) {
    options.writeFiles = true;
    options.spoolTracks = true;
    options.leftovers = &leftovers_;
    options.showProgress = false;
    options.onTrackBegun = [this](const ripcore::TrackReport &report, std::shared_ptr<ripcore::TrackSpool> spool) {
        trackBegun(report, std::move(spool));
    };
    options.onTrackDone = [this](const ripcore::TrackReport &report,
                                 const std::shared_ptr<const hostcommon::PcmSource> &) { trackRead(report); };
}

// The encoder takes the track's audio as it is read, so that it is done
// moments after the track's last sector instead of starting then.
void EncodingJob::trackBegun(const ripcore::TrackReport &report, std::shared_ptr<ripcore::TrackSpool> spool) {
    // Copied out, since the queued job may run after the report passed by reference is gone.
    const int number = report.track.number;
    queue_.push([this, number, spool](const hostcommon::Cancellation &cancel) { encodeTrack(number, spool, cancel); });
}

// The lock is released before showProgress(), which takes the same non-recursive mutex. All
// waiters are woken because several workers may each be waiting for a different track number.
void EncodingJob::trackRead(const ripcore::TrackReport &report) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++counts_.read;
        counts_.audioSecondsDone += report.track.sectors() / kSectorsPerSecond;
        read_[report.track.number] = report;
    }
    trackReadChanged_.notify_all();
    showProgress();
}

std::optional<ripcore::TrackReport> EncodingJob::readReport(int number, const ripcore::TrackSpool &spool) {
    if (!spool.waitUntilComplete()) return std::nullopt;
    // The report follows the spool's completion on the reading thread.
    std::unique_lock<std::mutex> guard(lock_);
    // The predicate also covers a report that was stored before this wait began.
    trackReadChanged_.wait(guard, [&] { return read_.count(number) != 0; });
    return read_[number];
}

void EncodingJob::encodeTrack(int number, std::shared_ptr<ripcore::TrackSpool> spool,
                              const hostcommon::Cancellation &cancel) {
    hostcommon::TrackWork work;
    work.number = number;
    work.pcm = spool;
    work.settings = settings_.encoding;
    work.settings.baseName = trackBaseName(settings_, work.number);
    work.settings.track = static_cast<std::uint32_t>(work.number);
    work.settings.tags = ripcore::encoderTagTexts(settings_.metadata, work.number);
    hostcommon::TrackJobOptions options = jobOptions_;
    std::size_t toCome;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Tracks not yet started, this one included: of 10 tracks the first encoder gets 10 and
        // the third gets 8. The std::min keeps the unsigned subtraction from wrapping below zero.
        toCome = settings_.tracks.size() - std::min(settings_.tracks.size(), encodersStarted_++);
    }
    options.encoderProcessors = processors_.take(toCome);
    const hostcommon::TrackOutcome outcome = hostcommon::encodeAndCheck(work, options, cancel, leftovers_);
    processors_.giveBack(options.encoderProcessors);
    work.pcm.reset();
    // The encoder can end early, on an error for instance, so this may block until the track has
    // been read.
    std::optional<ripcore::TrackReport> read = readReport(number, *spool);
    spool.reset();  // the spool goes as soon as the track is done with
    if (!read) {
        // Not read whole: the ripper's report says why, and no file stays.
        if (!outcome.output.empty()) ::unlink(outcome.output.c_str());
        return;
    }
    ripcore::TrackReport report = *read;
    applyOutcome(outcome, report);
    // Called without lock_ held, so with more than one job several workers can be inside the hook
    // at once.
    if (settings_.amendReport) settings_.amendReport(report);
    {
        std::lock_guard<std::mutex> guard(lock_);
        // An outcome that names a file counts as encoded even when it is not ok.
        if (!outcome.output.empty() || outcome.ok) ++counts_.encoded;
        if (outcome.checked) ++counts_.checked;
        done_[report.track.number] = report;
    }
    if (!outcome.cancelled) printer_.track(report);
    showProgress();
}

void EncodingJob::showProgress() {
    // Held through the console update too, so that a thread with older counts cannot overwrite a
    // newer line.
    std::lock_guard<std::mutex> guard(lock_);
    counts_.elapsedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    // With the playback check on, a track is complete only once it has been checked, not when its
    // file is written.
    const int complete = settings_.checkPlayback ? counts_.checked : counts_.encoded;
    console_.update(static_cast<std::uint64_t>(complete), hostcommon::jobProgressNote(counts_));
}

void EncodingJob::finish(std::vector<ripcore::TrackReport> &reports) {
    if (watch_.interrupted()) watch_.waitUntilDealtWith();
    queue_.finish();
    // Asked a second time because an interrupt may arrive while the queue is being finished.
    if (watch_.interrupted()) watch_.waitUntilDealtWith();
    console_.finish(hostcommon::jobProgressNote(counts_));
    for (ripcore::TrackReport &report : reports) {
        auto it = done_.find(report.track.number);
        if (it != done_.end()) {
            // The ripper's final read counts and verdict (test and copy may
            // have found a mismatch since), with what the job made of the track.
            const ripcore::TrackStatus status = it->second.status;
            // Only a failure or an interrupt replaces the ripper's status. If the job succeeded, a
            // mismatch the ripper found later stays in the report.
            if (status == ripcore::TrackStatus::kFailed || status == ripcore::TrackStatus::kInterrupted) {
                report.status = status;
                report.message = it->second.message;
            }
            report.file = it->second.file;
            report.playbackJson = it->second.playbackJson;
            report.playbackText = it->second.playbackText;
        } else if (report.complete() && watch_.interrupted()) {
            report.status = ripcore::TrackStatus::kInterrupted;  // read, but never encoded
        }
    }
}

void EncodingJob::printEnd(const ripcore::RunSettings &run, const std::vector<ripcore::TrackReport> &reports) {
    // The JSON report takes every track, interrupted ones included; the filter below is for the
    // styles that print track by track.
    if (settings_.style == ReportStyle::kJson) {
        printer_.end(run, reports);
        return;
    }
    std::vector<ripcore::TrackReport> left;  // an interrupted track has no line of its own
    for (const ripcore::TrackReport &report : reports)
        if (report.status != ripcore::TrackStatus::kInterrupted) left.push_back(report);
    // Tracks already printed by a worker are skipped inside the printer.
    printer_.end(run, left);
}

}  // namespace ripjob

// The rip's report as the run goes, so that a caller can follow along: the
// run's lines first, each track's lines (or its --json-lines object)
// printed and flushed the moment the track is complete, and at the end
// what is left to say: the tracks that never completed and the files
// written beside them, or, for --json, the whole report.
#ifndef RIPJOB_REPORT_PRINTER_H
#define RIPJOB_REPORT_PRINTER_H

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "hostcommon/job_console.h"
#include "ripcore/report.h"

namespace ripjob {

enum class ReportStyle { kText, kJson, kJsonLines };

class ReportPrinter {
public:
    // console: where the lines go when a job's progress line shares the
    // terminal with them; null: straight to standard output.
    explicit ReportPrinter(ReportStyle style, hostcommon::JobConsole *console = nullptr)
        : style_(style), console_(console) {}

    ReportStyle style() const { return style_; }
    void begin(const ripcore::RunSettings &run);
    // Once per track number; safe from any thread.
    void track(const ripcore::TrackReport &report);
    // The tracks in `reports` not printed yet, then the run's closing lines.
    void end(const ripcore::RunSettings &run, const std::vector<ripcore::TrackReport> &reports);

private:
    void say(const std::string &text);

    ReportStyle style_;
    hostcommon::JobConsole *console_;
    std::mutex lock_;
    std::set<int> printed_;
};

}  // namespace ripjob

#endif

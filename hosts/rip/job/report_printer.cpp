/*
 * Turns run and track reports into text or JSON and sends them to the job's console or, without
 * one, to standard output, flushed at once. printed_ holds the track numbers already claimed,
 * which lets end() pass its whole list through track() without repeating a track.
 */
#include "ripjob/report_printer.h"

#include <cstdio>

namespace ripjob {

void ReportPrinter::say(const std::string &text) {
    if (text.empty()) return;
    if (console_) {
        console_->say(stdout, text);
        return;
    }
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

void ReportPrinter::begin(const ripcore::RunSettings &run) {
    if (style_ == ReportStyle::kText) say(ripcore::runText(run));
}

void ReportPrinter::track(const ripcore::TrackReport &report) {
    if (style_ == ReportStyle::kJson) return;  // all of it at the end
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The number is claimed under the lock and printed after it, so two threads cannot both
        // print one track.
        if (!printed_.insert(report.track.number).second) return;
    }
    say(style_ == ReportStyle::kText ? ripcore::trackText(report) : ripcore::trackJson(report) + "\n");
}

void ReportPrinter::end(const ripcore::RunSettings &run, const std::vector<ripcore::TrackReport> &reports) {
    if (style_ == ReportStyle::kJson) {
        say(ripcore::jsonReport(run, reports));
        return;
    }
    for (const ripcore::TrackReport &report : reports) track(report);
    if (style_ == ReportStyle::kText) say(ripcore::runFilesText(run));
}

}  // namespace ripjob

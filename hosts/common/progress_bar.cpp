/*
 * Draws a one-line progress display on standard error, redrawn in place and only when that is a
 * terminal. Callers report through update, which limits the redraw rate; finish draws the last
 * state and ends the line once, from the destructor if need be.
 */
#include "hostcommon/progress_bar.h"

#include <cstdio>
#include <unistd.h>

namespace hostcommon {

namespace {
constexpr int kBarWidth = 30;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
}  // namespace

ProgressBar::ProgressBar(std::string label, std::uint64_t total, std::string unit)
    : label_(std::move(label)), unit_(std::move(unit)), total_(total), visible_(isatty(STDERR_FILENO) == 1) {}

ProgressBar::~ProgressBar() {
    if (!finished_) finish();
}

void ProgressBar::update(std::uint64_t done, const std::string &note) {
    done_ = done;
    if (!visible_) return;
    auto now = std::chrono::steady_clock::now();
    // A skipped redraw loses nothing: done_ is already stored, and finish draws whatever the
    // interval.
    if (now - lastDraw_ < kRedrawInterval) return;
    lastDraw_ = now;
    draw(note);
}

void ProgressBar::finish(const std::string &note) {
    if (finished_) return;
    finished_ = true;
    if (!visible_) return;
    draw(note);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void ProgressBar::draw(const std::string &note) {
    std::string line = "\r" + label_ + " ";
    if (total_ > 0) {
        // Capped at the total, or the count of dots would turn negative. At 50 of 200 the bar has
        // 7 marks, 23 dots and 25%.
        std::uint64_t shown = done_ > total_ ? total_ : done_;
        int filled = static_cast<int>(shown * kBarWidth / total_);
        line += "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] ";
        line += std::to_string(shown * 100 / total_) + "%";
    } else {
        line += std::to_string(done_) + (unit_.empty() ? "" : " " + unit_);
    }
    if (!note.empty()) line += "  " + note;
    // Erases the rest of the line, where a longer earlier text would show through.
    line += "\x1b[K";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace hostcommon

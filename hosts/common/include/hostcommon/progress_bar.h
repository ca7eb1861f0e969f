// A one-line progress bar on a terminal's standard error. Silent when
// standard error is not a terminal, so logs and tests stay clean.
#ifndef HOSTCOMMON_PROGRESS_BAR_H
#define HOSTCOMMON_PROGRESS_BAR_H

#include <chrono>
#include <cstdint>
#include <string>

namespace hostcommon {

class ProgressBar {
public:
    // total 0 means unknown: the bar then shows only the amount done.
    ProgressBar(std::string label, std::uint64_t total, std::string unit = "");
    ~ProgressBar();
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;

    void update(std::uint64_t done, const std::string &note = "");
    // Draws the final state and ends the line.
    void finish(const std::string &note = "");
    bool visible() const { return visible_; }

private:
    void draw(const std::string &note);
    std::string label_;
    std::string unit_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    bool visible_;
    bool finished_ = false;
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace hostcommon

#endif

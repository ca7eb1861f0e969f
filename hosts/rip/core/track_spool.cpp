/*
 * A temporary file of audio frames that one side writes while others read it, readers blocking
 * until their frames have arrived. The writer reports progress through written() and finishes with
 * complete() or giveUp(), which release everyone still waiting. The file is deleted with the
 * spool, so it lasts as long as someone holds the shared pointer.
 */
#include "ripcore/track_spool.h"

#include <unistd.h>

#include <algorithm>

namespace ripcore {

std::shared_ptr<TrackSpool> TrackSpool::open(const std::string &path, std::uint64_t frames,
                                             hostcommon::Leftovers *leftovers, std::string &error) {
    std::unique_ptr<hostcommon::PcmFile> file = hostcommon::PcmFile::openGrowing(path, frames, error);
    if (!file) return nullptr;
    if (leftovers) leftovers->addFile(path);
    return std::shared_ptr<TrackSpool>(new TrackSpool(std::move(file), leftovers));
}

TrackSpool::~TrackSpool() {
    ::unlink(file_->path().c_str());
    if (leftovers_) leftovers_->removeFile(file_->path());
}

bool TrackSpool::read(std::uint64_t first, std::size_t count, std::int16_t *out) const {
    {
        std::unique_lock<std::mutex> guard(lock_);
        const std::uint64_t needed = first + count;
        while (state_ == State::kGrowing && written_ < needed) {
            // Holds the smallest target among the waiters. A reader woken too early loops and
            // registers its own again.
            awaited_ = std::min(awaited_, needed);
            changed_.wait(guard);
        }
        // Giving up fails even reads of frames already written.
        if (state_ == State::kGivenUp) return false;
    }
    // Read outside the lock, so slow file access does not hold up the writer.
    return file_->read(first, count, out);  // beyond the track's end, it says no
}

bool TrackSpool::waitUntilComplete() const {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] { return state_ != State::kGrowing; });
    return state_ == State::kComplete;
}

void TrackSpool::written(std::uint64_t frames) {
    bool wake;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A running total, not an increment.
        written_ = frames;
        // Sectors come one at a time, reads ask for a second or more: only
        // the sector that completes what a reader waits for wakes it.
        wake = written_ >= awaited_;
        if (wake) awaited_ = kNobodyWaits;
    }
    if (wake) changed_.notify_all();
}

void TrackSpool::complete() { end(State::kComplete); }

void TrackSpool::giveUp() { end(State::kGivenUp); }

void TrackSpool::end(State state) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The first ending stands: giveUp() after complete() changes nothing.
        if (state_ == State::kGrowing) state_ = state;
    }
    changed_.notify_all();
}

}  // namespace ripcore

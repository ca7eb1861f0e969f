// A track's audio in its spool file while the ripper writes it, so that the
// encoding can begin with the track's first sectors instead of after its
// last: a read waits until its frames are written, and fails once the
// track is given up (an unreadable sector, an interrupt, a full disk).
// The file goes when the last holder lets go of it.
#ifndef RIPCORE_TRACK_SPOOL_H
#define RIPCORE_TRACK_SPOOL_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "hostcommon/pcm_source.h"
#include "hostcommon/pipeline.h"

namespace ripcore {

class TrackSpool final : public hostcommon::PcmSource {
public:
    // `path` is being written and will hold `frames`; it is registered with
    // `leftovers` (may be null) until it is removed. Null with the reason
    // when it cannot be read.
    static std::shared_ptr<TrackSpool> open(const std::string &path, std::uint64_t frames,
                                            hostcommon::Leftovers *leftovers, std::string &error);
    ~TrackSpool() override;
    TrackSpool(const TrackSpool &) = delete;
    TrackSpool &operator=(const TrackSpool &) = delete;

    std::uint64_t frames() const override { return file_->frames(); }
    // Waits for the frames; false when the track was given up first.
    bool read(std::uint64_t first, std::size_t count, std::int16_t *out) const override;
    // Waits until every frame is written (true) or the track is given up.
    bool waitUntilComplete() const;

    // The writer's side: how many frames the file holds now; then one of
    // the two ends.
    void written(std::uint64_t frames);
    void complete();
    void giveUp();

private:
    TrackSpool(std::unique_ptr<hostcommon::PcmFile> file, hostcommon::Leftovers *leftovers)
        : file_(std::move(file)), leftovers_(leftovers) {}
    enum class State { kGrowing, kComplete, kGivenUp };
    void end(State state);

    std::unique_ptr<hostcommon::PcmFile> file_;
    hostcommon::Leftovers *leftovers_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::uint64_t written_ = 0;
    static constexpr std::uint64_t kNobodyWaits = ~std::uint64_t{0};
    mutable std::uint64_t awaited_ = kNobodyWaits;  // the fewest frames a waiting reader needs
    State state_ = State::kGrowing;
};

}  // namespace ripcore

#endif

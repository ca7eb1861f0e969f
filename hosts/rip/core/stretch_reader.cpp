#include "ripcore/stretch_reader.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "ripcore/place_check.h"

namespace ripcore {

namespace {

// Sectors delivered between two checks of the place (after the first, early
// in every stretch, where a context most often locks off its place).
constexpr int kCheckEverySectors = 750;
// A check that cannot decide (silence, or reads that never agree) keeps the
// sectors back and tries again this many sectors later...
constexpr int kRetryCheckAfterSectors = 8;
// ...until this many are held back: silence is then passed on as it is, and
// audio no fresh read agreed with as unverified.
constexpr int kMostHeldBack = 1500;
// Sectors this near the disc's first or last sector are checked whole: the
// engine's reads there cannot reach beyond the edge.
constexpr int kDiscEdgeSectors = 16;
// Fresh contexts for one stretch when the engine keeps locking off its place.
// Each context locks on where its first agreeing reads lie, which on a drive
// whose reads mostly jitter is the true place only about one time in three;
// a restart costs a few sectors of reading.
constexpr int kMostRestarts = 30;

class StretchRun;
thread_local StretchRun *t_reading = nullptr;  // the progress callback carries no user pointer

struct HostHandle {
    int sectorsPerRequest;  // read by the library: must come first
    StretchRun *run;
};

// Counts every request made to the source, the engine's and the checks' alike.
class CountedSource : public SectorSource {
public:
    CountedSource(SectorSource &inner, ReadCounts *counts) : inner_(inner), counts_(counts) {}
    int read(int firstSector, int count, void *dest) override {
        int got = inner_.read(firstSector, count, dest);
        if (counts_) counts_->countRequest(firstSector, count, got);
        return got;
    }
    int sectorCount() const override { return inner_.sectorCount(); }

private:
    SectorSource &inner_;
    ReadCounts *counts_;
};

enum class ContextEnd { kDone, kRestart, kStop };

class StretchRun {
public:
    StretchRun(GlamberLibrary &library, SectorSource &source, const StretchSettings &settings, SectorSink &sink,
               const std::atomic<bool> *abortFlag, ReadCounts *counts)
        : library_(library),
          source_(source, counts),
          settings_(settings),
          sink_(sink),
          userAbort_(abortFlag),
          check_(source_, settings.sectorsPerRequest) {}

    StretchResult run(int first, int last);
    int hostRead(void *dest, int firstSector, int count);
    void progress(int value, int code);

private:
    bool checking() const { return (settings_.mode & (kModeVerify | kModeOverlap)) != 0; }
    int sectorsPerRequest() const { return std::max(1, settings_.sectorsPerRequest); }
    ContextEnd readWithContext(GlamberContext *context, int startAt);
    const std::int16_t *readOne(GlamberContext *context);
    SectorState engineState(int sector) const;
    void keep(const std::int16_t *audio, SectorState state);
    PlaceVerdict checkPlace();
    bool passOn(int upTo, bool confirmed);
    void markSkipped(int sector);
    std::size_t index(int sector) const { return static_cast<std::size_t>(sector - low_); }
    bool nearDiscEdge(int sector) const {
        return sector < kDiscEdgeSectors || sector >= source_.sectorCount() - kDiscEdgeSectors;
    }

    GlamberLibrary &library_;
    CountedSource source_;
    StretchSettings settings_;
    SectorSink &sink_;
    const std::atomic<bool> *userAbort_;  // the caller's, set from other threads
    PlaceCheck check_;
    volatile int abort_ = 0;  // what the library sees: the user's flag, or a give-up
    bool gaveUp_ = false;
    long sectorsSinceDelivery_ = 0;
    int low_ = 0, high_ = 0, first_ = 0, last_ = 0;
    int cursor_ = 0;
    StretchResult result_;
    std::vector<char> skipped_;       // the engine skipped over it (code 6)
    std::vector<char> lastReadGood_;  // without checking: the last read of it delivered it
    // Delivered sectors not yet passed on (from heldFirst_), after the few
    // already passed on that later checks compare against.
    std::vector<std::uint8_t> held_;
    std::vector<SectorState> heldStates_;
    int bufferFirst_ = 0, heldFirst_ = 0;
    std::map<int, std::vector<std::uint8_t>> edgeSectors_;  // near the disc's edges: what most fresh reads hold
};

int GLAMBER_CALL hostReadTrampoline(void *hostHandle, void *dest, int firstSector, int count) {
    return static_cast<HostHandle *>(hostHandle)->run->hostRead(dest, firstSector, count);
}

void GLAMBER_CALL progressTrampoline(int value, int code) {
    if (t_reading) t_reading->progress(value, code);
}

int StretchRun::hostRead(void *dest, int firstSector, int count) {
    if (*userAbort_) abort_ = 1;
    sectorsSinceDelivery_ += count;
    if (settings_.giveUpAfterSectors > 0 && sectorsSinceDelivery_ > settings_.giveUpAfterSectors) {
        gaveUp_ = true;
        abort_ = 1;
    }
    if (abort_) return kAbandonBlockRead;  // the library then sees the flag
    int got = source_.read(firstSector, count, dest);
    for (int s = firstSector; s < firstSector + count; ++s)
        if (s >= low_ && s <= high_) lastReadGood_[index(s)] = s < firstSector + std::max(got, 0);
    return got;
}

void StretchRun::progress(int value, int code) {
    if (code != kProgressSkip) return;
    // The engine fills one sector's worth of words from `value` on with
    // unverified audio; 0 means it had nothing verified: the sector wanted.
    if (value <= 0) {
        markSkipped(cursor_);
        return;
    }
    markSkipped(value / kWordsPerSector);
    markSkipped((value + kWordsPerSector - 1) / kWordsPerSector);
}

void StretchRun::markSkipped(int sector) {
    if (sector >= low_ && sector <= high_) skipped_[index(sector)] = 1;
}

const std::int16_t *StretchRun::readOne(GlamberContext *context) {
    if (settings_.retryLimit < 0) return library_.readSector(context, progressTrampoline, &abort_);
    return library_.readSectorWithRetries(context, progressTrampoline, settings_.retryLimit, &abort_);
}

SectorState StretchRun::engineState(int sector) const {
    if (!checking()) return lastReadGood_[index(sector)] ? SectorState::kRead : SectorState::kMissing;
    return skipped_[index(sector)] ? SectorState::kUnverified : SectorState::kVerified;
}

void StretchRun::keep(const std::int16_t *audio, SectorState state) {
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(audio);
    held_.insert(held_.end(), bytes, bytes + kSectorBytes);
    heldStates_.push_back(state);
}

// Hands the held sectors up to `upTo` to the sink; unconfirmed ones as
// unverified. Keeps two sectors for the next check to compare against.
bool StretchRun::passOn(int upTo, bool confirmed) {
    const int bufferLast = bufferFirst_ + static_cast<int>(held_.size() / kSectorBytes) - 1;
    upTo = std::min(upTo, bufferLast);
    for (int s = heldFirst_; s <= upTo; ++s) {
        SectorState state = heldStates_[static_cast<std::size_t>(s - bufferFirst_)];
        if (!confirmed && state == SectorState::kVerified) state = SectorState::kUnverified;
        // Passed on in place: the sink reads the sector before it returns.
        const std::uint8_t *sector = held_.data() + static_cast<std::size_t>(s - bufferFirst_) * kSectorBytes;
        const auto edge = edgeSectors_.find(s);
        if (edge != edgeSectors_.end()) sector = edge->second.data();
        if (s >= result_.nextSector && s <= last_) {
            if (!sink_.accept(s, sector, state)) return false;
            result_.nextSector = s + 1;
        }
    }
    heldFirst_ = std::max(heldFirst_, upTo + 1);
    const int drop = std::max(0, heldFirst_ - 2 - bufferFirst_);
    held_.erase(held_.begin(), held_.begin() + static_cast<long>(drop) * kSectorBytes);
    heldStates_.erase(heldStates_.begin(), heldStates_.begin() + drop);
    bufferFirst_ += drop;
    return true;
}

// Checks the place of the newest sector that has a delivered sector before it.
PlaceVerdict StretchRun::checkPlace() {
    const int count = std::min(2, sectorsPerRequest());
    const int probe = std::max(bufferFirst_ + 1, cursor_ - count);
    if (probe > cursor_) return PlaceVerdict::kUnknown;
    // The probe's sector and the one before it, with what follows.
    const std::size_t from = static_cast<std::size_t>(probe - 1 - bufferFirst_) * kSectorBytes;
    DeliveredAudio delivered{probe - 1, static_cast<int>((held_.size() - from) / kSectorBytes), held_.data() + from};
    return check_.placeOf(probe, delivered).verdict;
}

ContextEnd StretchRun::readWithContext(GlamberContext *context, int startAt) {
    const bool wholeSectors = sectorsPerRequest() == 1;  // the engine cannot check seams itself
    int lastCheck = startAt;
    bool placed = false;
    for (cursor_ = startAt; cursor_ <= high_; ++cursor_) {
        if (*userAbort_) {
            abort_ = 1;
            return ContextEnd::kStop;
        }
        const std::int16_t *audio = readOne(context);
        if (!audio) {
            result_.end = gaveUp_ ? StretchEnd::kGaveUp : StretchEnd::kInterrupted;
            result_.stuckAt = cursor_;
            return ContextEnd::kStop;
        }
        sectorsSinceDelivery_ = 0;
        SectorState state = engineState(cursor_);
        if (checking() && wholeSectors && cursor_ >= first_ && cursor_ <= last_ && state == SectorState::kVerified &&
            !check_.confirmSector(cursor_, reinterpret_cast<const std::uint8_t *>(audio)))
            state = SectorState::kUnverified;
        if (checking() && !wholeSectors && nearDiscEdge(cursor_) && state == SectorState::kVerified) {
            // No read reaches beyond the disc: a read that jittered past its
            // edge brings silence, and the engine may take it. The sector is
            // what most fresh reads of it agree on; the engine's own audio
            // stays held for the checks of its place.
            std::vector<std::uint8_t> majority(kSectorBytes);
            if (check_.majorityOf(cursor_, majority.data()))
                edgeSectors_[cursor_] = std::move(majority);
            else
                state = SectorState::kUnverified;
        }
        keep(audio, state);
        if (!checking() || wholeSectors) {
            if (!passOn(cursor_, true)) return ContextEnd::kStop;
            continue;
        }
        const bool firstCheck = !placed && cursor_ - startAt >= kStretchMargin + 2;
        const bool atCheckpoint =
            std::binary_search(settings_.checkAfter.begin(), settings_.checkAfter.end(), cursor_ - 2);
        const bool due = firstCheck || atCheckpoint ||
                         cursor_ - lastCheck >= (placed ? kCheckEverySectors : kRetryCheckAfterSectors) ||
                         cursor_ == high_;
        if (!due) continue;
        lastCheck = cursor_;
        const PlaceVerdict verdict = checkPlace();
        const int held = cursor_ - heldFirst_ + 1;
        if (verdict == PlaceVerdict::kMisplaced && result_.restarts < kMostRestarts) {
            ++result_.restarts;
            return ContextEnd::kRestart;
        }
        placed = placed || verdict == PlaceVerdict::kInPlace || verdict == PlaceVerdict::kMisplaced;
        bool passed = true;
        if (verdict == PlaceVerdict::kInPlace)
            passed = passOn(cursor_, true);
        else if (verdict == PlaceVerdict::kMisplaced)
            passed = passOn(cursor_, false);
        else if (held >= kMostHeldBack || cursor_ == high_)
            passed = passOn(cursor_, verdict == PlaceVerdict::kSilent);
        if (!passed) return ContextEnd::kStop;
    }
    return ContextEnd::kDone;
}

StretchResult StretchRun::run(int first, int last) {
    const int sectors = source_.sectorCount();
    first_ = std::max(0, first);
    last_ = std::min(last, sectors - 1);
    low_ = std::max(0, first_ - kStretchMargin);
    high_ = std::min(sectors - 1, last_ + kStretchMargin);
    result_.nextSector = first_;
    if (last_ < first_) return result_;
    skipped_.assign(static_cast<std::size_t>(high_ - low_ + 1), 0);
    lastReadGood_.assign(skipped_.size(), 0);
    library_.installHostRead(hostReadTrampoline);
    StretchRun *outer = t_reading;
    t_reading = this;
    while (result_.nextSector <= last_) {
        const int startAt = std::max(low_, result_.nextSector - kStretchMargin);
        HostHandle handle{sectorsPerRequest(), this};
        GlamberContext *context = library_.createContext(&handle);
        if (!context) {
            result_.end = StretchEnd::kNoContext;
            break;
        }
        library_.setMode(context, settings_.mode);
        if (settings_.overlapSectors > 0) library_.setOverlap(context, settings_.overlapSectors);
        library_.setRange(context, startAt, high_);
        held_.clear();
        heldStates_.clear();
        bufferFirst_ = heldFirst_ = startAt;
        std::fill(skipped_.begin() + static_cast<long>(index(startAt)), skipped_.end(), 0);
        sectorsSinceDelivery_ = 0;
        const ContextEnd end = readWithContext(context, startAt);
        library_.releaseContext(context);
        if (end == ContextEnd::kStop) {
            if (result_.end == StretchEnd::kComplete)
                result_.end = *userAbort_ ? StretchEnd::kInterrupted : StretchEnd::kStopped;
            break;
        }
    }
    t_reading = outer;
    return result_;
}

}  // namespace

ReadCounts::ReadCounts(int sectors) : ReadCounts(0, sectors - 1) {}

ReadCounts::ReadCounts(int firstSector, int lastSector)
    : first(firstSector),
      timesRead(static_cast<std::size_t>(std::max(0, lastSector - firstSector + 1)), 0),
      requestsStarting(timesRead.size(), 0),
      readErrors(timesRead.size(), 0) {}

void ReadCounts::countRequest(int firstSector, int count, int delivered) {
    const int size = static_cast<int>(timesRead.size()), from = firstSector - first;
    if (firstSector < 0 || from >= size) return;
    if (from >= 0) ++requestsStarting[static_cast<std::size_t>(from)];
    for (int s = std::max(0, from); s < std::min(size, from + count); ++s) ++timesRead[static_cast<std::size_t>(s)];
    const int missing = from + std::max(0, delivered);
    if (delivered < count && missing >= 0 && missing < size) ++readErrors[static_cast<std::size_t>(missing)];
}

StretchResult ripStretch(GlamberLibrary &library, SectorSource &source, int first, int last,
                         const StretchSettings &settings, SectorSink &sink, const std::atomic<bool> *abortFlag,
                         ReadCounts *counts) {
    StretchRun run(library, source, settings, sink, abortFlag, counts);
    return run.run(first, last);
}

}  // namespace ripcore

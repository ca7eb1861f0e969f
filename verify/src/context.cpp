#include "context.h"

#include <algorithm>
#include <cstdio>

#include "host_read.h"
#include "read_session.h"

namespace {
bool isChecking(int mode) { return (mode & (PARANOIA_MODE_VERIFY | PARANOIA_MODE_OVERLAP)) != 0; }
}  // namespace

GlamberContext::GlamberContext(void *hostHandle) : drive_(hostHandle) { startEngine(); }

GlamberContext::~GlamberContext() { stopEngine(); }

bool GlamberContext::startEngine() {
    engine_ = paranoia_init(drive_.engineDrive());
    if (!engine_) return false;
    // Without this the engine reads 1200 sectors per block read.
    paranoia_cachemodel_size(engine_, glamber::kBlockSectors);
    paranoia_modeset(engine_, mode_);
    if (fixedOverlapSectors_ > 0) paranoia_overlapset(engine_, fixedOverlapSectors_);
    seekEngineToCursor();
    engineHasRead_ = false;
    return true;
}

// A fresh engine, or one sent to a new place, keeps nothing it verified:
// the first sector it delivers must pass the position check.
void GlamberContext::seekEngineToCursor() {
    paranoia_seek(engine_, static_cast<long>(glamber::kEngineFirstSector + (cursor_ - drive_.firstSector())), SEEK_SET);
    positionUnchecked_ = true;
    drive_.positionWitness().watch(cursor_);
}

bool GlamberContext::restartEngine() {
    stopEngine();
    return startEngine();
}

void GlamberContext::stopEngine() {
    if (engine_) paranoia_free(engine_);
    engine_ = nullptr;
}

void GlamberContext::setMode(int mode) {
    mode_ = mode;
    drive_.setMode(isChecking(mode), (mode & PARANOIA_MODE_NEVERSKIP) != 0);
    if (engine_) paranoia_modeset(engine_, mode);
}

void GlamberContext::fixOverlap(int sectors) {
    fixedOverlapSectors_ = std::min(std::max(sectors, 1), glamber::kBlockSectors);
    if (engine_) paranoia_overlapset(engine_, fixedOverlapSectors_);
}

void GlamberContext::setRange(int firstSector, int lastSector) {
    const bool sameRange = drive_.hasRange(firstSector, lastSector);
    drive_.setRange(firstSector, lastSector);
    cursor_ = drive_.firstSector();
    positionRestarts_ = 0;
    if (!sameRange && engineHasRead_) {
        // What the engine holds is numbered from the old first sector, and
        // its reads of the old last sector would end the new range early:
        // start afresh.
        stopEngine();
        startEngine();
    }
    if (engine_) seekEngineToCursor();
}

const std::int16_t *GlamberContext::read(GlamberProgress progress, int retryLimit, const volatile int *abortFlag) {
    if (!engine_ || !glamber::installedHostRead()) return nullptr;
    glamber::ReadSession session(drive_, progress, abortFlag);
    if (pastTheRange()) {
        // Silence, without the engine: its reads never go this far.
        if (session.abortRequested()) return nullptr;
        ++cursor_;
        return silence_;
    }
    glamber::ReadSession::Activation active(session);
    for (;;) {
        drive_.refreshRequestSize();
        drive_.startEngineRead();
        engineHasRead_ = true;
        errno = 0;  // the engine returns null on a drive read that leaves ENOMEDIUM: only a cancellation may
        const std::int16_t *sector = paranoia_read_limited(engine_, &glamber::ReadSession::engineCallback, retryLimit);
        if (!sector) {
            if (!drive_.takeRestartRequest() || session.abortRequested()) return nullptr;
            if (!restartEngine()) return nullptr;
            continue;
        }
        if (!positionAccepted(sector, session)) {
            if (!restartEngine()) return nullptr;
            continue;
        }
        ++cursor_;
        drive_.noteDelivered();
        return sector;
    }
}

// The first sector after a fresh start goes out only where the host reads
// of it put it (see PositionWitness). Where the reads are too few to say,
// or more of them put it elsewhere, a fresh start reads it again; after a
// couple of fresh starts the sector goes out as the engine has it. Every
// fresh start costs the reads the engine needs to verify anew, and on a
// drive whose reads nearly all start at another frame the engine may lock
// off its place again and again: only the host can afford to compare more
// reads than that (a rip confirms the start of its range itself).
bool GlamberContext::positionAccepted(const std::int16_t *sector, glamber::ReadSession &session) {
    if (!positionUnchecked_ || !isChecking(mode_)) return true;
    using Verdict = glamber::PositionWitness::Verdict;
    constexpr int kMostRestarts = 2;
    // After a skip the host knows the data as unverified; its place is the skip's.
    if (!session.skipped() && positionRestarts_ < kMostRestarts &&
        drive_.positionWitness().judge(reinterpret_cast<const unsigned char *>(sector)) != Verdict::kInPlace) {
        ++positionRestarts_;
        return false;
    }
    positionUnchecked_ = false;
    positionRestarts_ = 0;
    return true;
}

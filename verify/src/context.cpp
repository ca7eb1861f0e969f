#include "context.h"

#include <algorithm>
#include <cstdio>

#include "host_read.h"
#include "read_session.h"

GlamberContext::GlamberContext(void *hostHandle) : drive_(hostHandle) { startEngine(); }

GlamberContext::~GlamberContext() { stopEngine(); }

bool GlamberContext::startEngine() {
    engine_ = paranoia_init(drive_.engineDrive());
    if (!engine_) return false;
    // Without this the engine reads 1200 sectors per block read.
    paranoia_cachemodel_size(engine_, glamber::kBlockSectors);
    paranoia_modeset(engine_, mode_);
    if (fixedOverlapSectors_ > 0) paranoia_overlapset(engine_, fixedOverlapSectors_);
    paranoia_seek(engine_, glamber::kEngineFirstSector, SEEK_SET);
    engineHasRead_ = false;
    return true;
}

void GlamberContext::stopEngine() {
    if (engine_) paranoia_free(engine_);
    engine_ = nullptr;
}

namespace {
bool isChecking(int mode) { return (mode & (PARANOIA_MODE_VERIFY | PARANOIA_MODE_OVERLAP)) != 0; }
}  // namespace

void GlamberContext::setMode(int mode) {
    mode_ = mode;
    drive_.setChecking(isChecking(mode));
    if (engine_) paranoia_modeset(engine_, mode);
}

void GlamberContext::fixOverlap(int sectors) {
    fixedOverlapSectors_ = std::min(std::max(sectors, 1), glamber::kBlockSectors);
    if (engine_) paranoia_overlapset(engine_, fixedOverlapSectors_);
}

void GlamberContext::setRange(int firstSector, int lastSector) {
    const bool sameRange = drive_.hasRange(firstSector, lastSector);
    drive_.setRange(firstSector, lastSector);
    if (!sameRange && engineHasRead_) {
        // What the engine holds is numbered from the old first sector, and
        // its reads of the old last sector would end the new range early:
        // start afresh.
        stopEngine();
        startEngine();
    }
    if (engine_) paranoia_seek(engine_, glamber::kEngineFirstSector, SEEK_SET);
    cursor_ = drive_.firstSector();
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
    drive_.refreshRequestSize();
    drive_.startEngineRead();
    engineHasRead_ = true;
    errno = 0;  // the engine returns null on a drive read that leaves ENOMEDIUM: only a cancellation may
    const std::int16_t *sector = paranoia_read_limited(engine_, &glamber::ReadSession::engineCallback, retryLimit);
    if (sector) ++cursor_;
    return sector;
}

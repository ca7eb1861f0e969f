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

void GlamberContext::setMode(int mode) {
    mode_ = mode;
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
}

const std::int16_t *GlamberContext::read(GlamberProgress progress, int retryLimit, const volatile int *abortFlag) {
    if (!engine_ || !glamber::installedHostRead()) return nullptr;
    glamber::ReadSession session(drive_, progress, abortFlag);
    glamber::ReadSession::Activation active(session);
    for (;;) {
        drive_.refreshRequestSize();
        engineHasRead_ = true;
        const std::int16_t *sector = paranoia_read_limited(engine_, &glamber::ReadSession::engineCallback, retryLimit);
        if (sector) return sector;
        // The engine returns null only after a drive read failed with
        // ENOMEDIUM: a cancellation, or the host's -999, after which the
        // abort flag decides.
        if (!session.takeAbandoned() || session.abortRequested()) return nullptr;
    }
}

// A verification context: one engine instance reading one range through the
// drive object, with the settings the host gave it.
#ifndef GLAMBER_CONTEXT_H
#define GLAMBER_CONTEXT_H

#include "engine.h"
#include "glamber/glamber.h"
#include "host_drive.h"
#include "read_session.h"

struct GlamberContext {
public:
    explicit GlamberContext(void *hostHandle);
    ~GlamberContext();
    GlamberContext(const GlamberContext &) = delete;
    GlamberContext &operator=(const GlamberContext &) = delete;

    bool ready() const { return engine_ != nullptr; }
    void setMode(int mode);
    void fixOverlap(int sectors);
    void setRange(int firstSector, int lastSector);
    const std::int16_t *read(GlamberProgress progress, int retryLimit, const volatile int *abortFlag);

private:
    bool startEngine();
    void stopEngine();
    bool restartEngine();
    void seekEngineToCursor();
    bool positionAccepted(const std::int16_t *sector, glamber::ReadSession &session);
    bool pastTheRange() const { return cursor_ > drive_.lastSector(); }

    glamber::HostDrive drive_;
    cdrom_paranoia *engine_ = nullptr;
    int mode_ = GLAMBER_MODE_DEFAULT;
    long fixedOverlapSectors_ = 0;  // 0 while the engine adapts it
    bool engineHasRead_ = false;
    long long cursor_ = 0;           // the host's number of the sector the next read delivers
    bool positionUnchecked_ = true;  // the engine has delivered nothing since it started afresh
    int positionRestarts_ = 0;       // fresh starts for the sector at the cursor
    std::int16_t silence_[GLAMBER_SECTOR_WORDS] = {};
};

#endif

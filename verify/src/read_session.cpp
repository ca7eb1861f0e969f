#include "read_session.h"

#include "engine.h"
#include "host_drive.h"

namespace glamber {

namespace {

thread_local ReadSession *t_activeSession = nullptr;

// Codes the engine reports that the host never sees: its scratch, repair and
// back-off codes, and its cache-model complaint about the drive object's
// answers to cache-defeating seeks. Reads and short reads are reported by the
// drive object per host request instead, as the engine may join requests.
bool hiddenFromHost(int code) {
    switch (code) {
    case PARANOIA_CB_READ:
    case PARANOIA_CB_SCRATCH:
    case PARANOIA_CB_REPAIR:
    case PARANOIA_CB_BACKOFF:
    case PARANOIA_CB_READERR:
    case PARANOIA_CB_CACHEERR:
        return true;
    default:
        return false;
    }
}

}  // namespace

ReadSession::ReadSession(HostDrive &drive, GlamberProgress progress, const volatile int *abortFlag)
    : drive_(drive), progress_(progress), abortFlag_(abortFlag) {}

bool ReadSession::abortRequested() {
    if (!cancelled_ && abortFlag_ && *abortFlag_ != 0) cancelled_ = true;
    return cancelled_;
}

void ReadSession::report(long long value, int code) {
    if (cancelled_ || !progress_) return;
    progress_(static_cast<int>(value), code);
    // The host may change its sectors per request from inside the callback.
    drive_.refreshRequestSize();
}

void ReadSession::reportFromEngine(long value, int code) {
    if (code == PARANOIA_CB_SKIP) skipped_ = true;
    if (hiddenFromHost(code) || abortRequested()) return;
    if (code == PARANOIA_CB_OVERLAP) {
        report(value, code);
    } else if (code == PARANOIA_CB_SKIP && value == 0) {
        report(0, code);  // a skip with no verified data at all
    } else if (drive_.hostWord(value) < drive_.hostEndWord()) {
        // Positions in the silence after the range concern nothing of the host's.
        report(drive_.hostWord(value), code);
    }
}

void ReadSession::engineCallback(long value, int code) {
    if (t_activeSession) t_activeSession->reportFromEngine(value, code);
}

ReadSession::Activation::Activation(ReadSession &session)
    : previousActive_(t_activeSession), previousOfDrive_(session.drive_.session()), session_(session) {
    t_activeSession = &session;
    session.drive_.attach(&session);
}

ReadSession::Activation::~Activation() {
    session_.drive_.attach(previousOfDrive_);
    t_activeSession = previousActive_;
}

}  // namespace glamber

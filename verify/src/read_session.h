// One call of fmp35/fmp36: the host's progress callback and abort flag.
#ifndef GLAMBER_READ_SESSION_H
#define GLAMBER_READ_SESSION_H

#include "glamber/glamber.h"

namespace glamber {

class HostDrive;

class ReadSession {
public:
    ReadSession(HostDrive &drive, GlamberProgress progress, const volatile int *abortFlag);
    ReadSession(const ReadSession &) = delete;
    ReadSession &operator=(const ReadSession &) = delete;

    // Reads the host's flag afresh; once seen set, the read is cancelled and
    // reports nothing more.
    bool abortRequested();
    bool cancelled() const { return cancelled_; }
    // The engine skipped a stretch during this read.
    bool skipped() const { return skipped_; }

    // A report in host positions (the drive's own codes 0 and 12).
    void report(long long value, int code);

    // The engine's callback. The engine passes no user pointer, so it finds
    // the session through the thread's active one.
    static void engineCallback(long value, int code);

    // Makes a session the thread's active one and the drive's, for the
    // duration of an engine call; restores the earlier ones after it, so a
    // host that reads another context from inside a callback still works.
    class Activation {
    public:
        explicit Activation(ReadSession &session);
        ~Activation();
        Activation(const Activation &) = delete;
        Activation &operator=(const Activation &) = delete;

    private:
        ReadSession *previousActive_;
        ReadSession *previousOfDrive_;
        ReadSession &session_;
    };

private:
    void reportFromEngine(long value, int code);

    HostDrive &drive_;
    GlamberProgress progress_;
    const volatile int *abortFlag_;
    bool cancelled_ = false;
    bool skipped_ = false;
};

}  // namespace glamber

#endif

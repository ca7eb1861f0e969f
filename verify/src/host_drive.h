// The drive object the engine reads through. Its reads go to the host read
// function, so the host sees only requests inside the range, of at most its
// sectors per request, consecutive within a block read; its answers to the
// engine's drive queries describe one audio track covering the range.
#ifndef GLAMBER_HOST_DRIVE_H
#define GLAMBER_HOST_DRIVE_H

#include <algorithm>
#include <cstdint>

#include "engine.h"

// The engine's drive layer keeps its timing here; ours needs nothing else.
struct cdda_private_data {
    int last_milliseconds;
};

namespace glamber {

class ReadSession;

// The engine numbers the range's first sector 2, whatever the host's number
// for it. When a skip finds no verified data at all, the engine puts two
// sectors of silence at word 0 and carries on from their end: starting the
// range right there makes such a skip land at the range's start (anywhere
// else the rip would never move on), and keeps every read away from word 0,
// where the engine copies a cached read into too small a buffer.
constexpr long kEngineFirstSector = 2;

// The engine counts words in a long, 32 bits on Windows: ranges are held to
// a length whose word positions fit (a CD holds under 450,000 sectors).
constexpr long long kMostRangeSectors = 1000000;

class HostDrive {
public:
    explicit HostDrive(void *hostHandle);
    HostDrive(const HostDrive &) = delete;
    HostDrive &operator=(const HostDrive &) = delete;

    cdrom_drive *engineDrive() { return &drive_; }
    static HostDrive &of(cdrom_drive *drive);

    void setRange(int firstSector, int lastSector);
    bool hasRange(int firstSector, int lastSector) const {
        return firstSector == firstSector_ && clampedLast(firstSector, lastSector) == lastSector_;
    }
    // The engine's range ends with one sector of silence after the host's
    // last sector, which the drive object supplies itself (see read()).
    long engineLastSector() const { return hostLastInEngine() + 1; }
    bool holdsEngineSector(long sector) const;
    long long hostWord(long engineWord) const;

    // Takes the host's sectors per request afresh. Called before every engine
    // read and after every return from host code, so the engine finds the
    // current value whenever it starts a block read.
    void refreshRequestSize();

    void attach(ReadSession *session) { session_ = session; }
    ReadSession *session() const { return session_; }

    // The engine's sector read: the number of good sectors from the start,
    // or -1 with errno ENOMEDIUM when the block read must be dropped.
    long read(void *dest, long engineBegin, long count);

private:
    static int clampedLast(int firstSector, int lastSector);
    int sectorsPerRequest() const;
    long long hostSector(long engineSector) const {
        return static_cast<long long>(engineSector) - kEngineFirstSector + firstSector_;
    }
    long hostLastInEngine() const { return kEngineFirstSector + (lastSector_ - firstSector_); }
    long readFromHost(unsigned char *dest, long engineBegin, long count);
    long dropBlockRead();

    cdrom_drive drive_;  // first member: the engine hands back its address
    cdda_private_data timing_;
    void *hostHandle_;
    int firstSector_ = 0;
    int lastSector_ = 0;
    ReadSession *session_ = nullptr;
};

}  // namespace glamber

#endif

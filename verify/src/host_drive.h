// The drive object the engine reads through. Its reads go to the host read
// function, so the host sees only requests inside the range, of at most its
// sectors per request, consecutive within a block read; its answers to the
// engine's drive queries describe one audio track covering the range and a
// stretch of silence after it.
#ifndef GLAMBER_HOST_DRIVE_H
#define GLAMBER_HOST_DRIVE_H

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine.h"
#include "read_history.h"

namespace glamber {
class HostDrive;
}

// The engine's drive layer keeps its timing here; ours also the way back
// from the engine's drive to the drive object that owns it.
struct cdda_private_data {
    int last_milliseconds;
    glamber::HostDrive *owner;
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

// Sectors of silence the drive object supplies after the host's last sector.
// The engine delivers a sector once its verified data reaches 32 sectors
// beyond it, and its block reads start up to a block before that point; with
// this much silence its reads never reach the end of its range, so it never
// pads the verified data by itself (which it does without a drive read, and
// so without a look at the abort flag), and the last sectors of the range are
// verified against reads that continue into silence like any others.
constexpr long kSilenceAfterRange = 256;

// Block reads that bring no sector, in a checking mode with never skip,
// before the engine's state is thrown away and the read starts afresh at
// the cursor. The engine keeps what it verified from the first reads that
// agreed and judges later reads against it: where those first reads were
// wrong alike, no later read can ever agree with it, and without skips
// nothing else moves it on. Its cache of 15 block reads has turned over
// twice by then.
constexpr long kPassesBeforeRestart = 30;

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
    int firstSector() const { return firstSector_; }
    int lastSector() const { return lastSector_; }
    long engineLastSector() const { return hostLastInEngine() + kSilenceAfterRange; }
    bool holdsEngineSector(long sector) const;
    long long hostWord(long engineWord) const;
    // The word after the range's last sector, in the host's numbering.
    long long hostEndWord() const { return (static_cast<long long>(lastSector_) + 1) * kSectorWords; }

    // Takes the host's sectors per request afresh. Called before every engine
    // read and after every return from host code, so the engine finds the
    // current value whenever it starts a block read.
    void refreshRequestSize();

    void attach(ReadSession *session) { session_ = session; }
    ReadSession *session() const { return session_; }
    // In a checking mode the engine compares reads; without, nothing of the
    // seams between host requests matters.
    void setMode(bool checking, bool neverSkips) {
        checking_ = checking;
        neverSkips_ = neverSkips;
        refreshRequestSize();
    }
    // An engine read starts: no block read is under way.
    void startEngineRead() { block_->active = false; }
    // A sector went to the host.
    void noteDelivered() { passesWithoutDelivery_ = 0; }
    // The drive object ended the engine's read because block read after
    // block read brought no sector: the engine's state is to be thrown away.
    bool takeRestartRequest() {
        const bool wanted = restartWanted_;
        restartWanted_ = false;
        return wanted;
    }
    PositionWitness &positionWitness() { return *witness_; }

    // The engine's sector read: the number of good sectors from the start,
    // or -1 with errno ENOMEDIUM when the engine must return (the abort flag
    // is set).
    long read(void *dest, long engineBegin, long count);

private:
    // One block read of the engine, read from the host in full at its first
    // request, before the engine sees any of it: a -999 part-way then leaves
    // the whole block read empty, which the engine counts as a failed pass
    // without returning.
    struct Block {
        bool active = false;
        bool abandoned = false;
        bool empty = false;  // abandoned, or the host delivered nothing
        long begin = 0;      // engine sector
        long sectors = 0;
        long nextBegin = 0;  // of the engine's next request
        long engineRequestSectors = 1;
        bool hasInteriorSeams = false;  // some engine request spans several host requests
        std::vector<unsigned char> data;
        std::vector<bool> good;           // per sector: delivered by the host
        std::vector<bool> startsRequest;  // per sector: first of a host request
    };

    static int clampedLast(int firstSector, int lastSector);
    int sectorsPerRequest() const;
    long long hostSector(long engineSector) const {
        return static_cast<long long>(engineSector) - kEngineFirstSector + firstSector_;
    }
    long hostLastInEngine() const { return kEngineFirstSector + (lastSector_ - firstSector_); }
    bool startBlock(long engineBegin, long firstCount);
    bool readBlockFromHost(long firstCount);
    void silence(long fromSector, long toSector);  // block sectors [from, to) become zeros
    long goodSectorsOf(long engineBegin, long count) const;
    long dropBlockRead();

    cdrom_drive drive_;  // the engine hands back its address; private_data leads back here
    cdda_private_data timing_;
    void *hostHandle_;
    int firstSector_ = 0;
    int lastSector_ = 0;
    ReadSession *session_ = nullptr;
    bool checking_ = true;
    bool neverSkips_ = true;
    // Held apart: the drive object stays a standard-layout type.
    std::unique_ptr<Block> block_ = std::make_unique<Block>();
    std::unique_ptr<ReadHistory> history_ = std::make_unique<ReadHistory>();
    std::unique_ptr<PositionWitness> witness_ = std::make_unique<PositionWitness>();
    long passesWithoutDelivery_ = 0;
    bool restartWanted_ = false;
};

}  // namespace glamber

#endif

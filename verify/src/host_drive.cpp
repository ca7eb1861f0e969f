#include "host_drive.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "host_read.h"
#include "read_session.h"

namespace glamber {

namespace {

bool hostIsBigEndian() {
    const std::uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 0;
}

// How far behind and ahead of a block read earlier reads stay of use: the
// engine's block reads back up by at most its overlap, its jiggle and a
// block before the end of its verified data.
constexpr long long kHistoryBehindSectors = 400;
constexpr long long kHistoryAheadSectors = 2 * kBlockSectors;

}  // namespace

HostDrive::HostDrive(void *hostHandle) : hostHandle_(hostHandle) {
    std::memset(&drive_, 0, sizeof drive_);
    std::memset(&timing_, 0, sizeof timing_);
    drive_.opened = 1;
    drive_.bigendianp = hostIsBigEndian() ? 1 : 0;  // the words stay as the host delivers them
    timing_.owner = this;
    drive_.private_data = &timing_;
    drive_.tracks = 1;
    setRange(0, 0);
    refreshRequestSize();
}

HostDrive &HostDrive::of(cdrom_drive *drive) { return *drive->private_data->owner; }

void HostDrive::setRange(int firstSector, int lastSector) {
    if (!hasRange(firstSector, lastSector)) history_->clear();
    firstSector_ = firstSector;
    lastSector_ = clampedLast(firstSector, lastSector);
    *block_ = Block{};
    drive_.disc_toc[0].bFlags = 0;  // audio
    drive_.disc_toc[0].bTrack = 1;
    drive_.disc_toc[0].dwStartSector = kEngineFirstSector;
    drive_.disc_toc[1].bFlags = 0;
    drive_.disc_toc[1].bTrack = 0xAA;  // lead-out
    drive_.disc_toc[1].dwStartSector = engineLastSector() + 1;
    drive_.audio_first_sector = kEngineFirstSector;
    drive_.audio_last_sector = engineLastSector();
}

int HostDrive::clampedLast(int firstSector, int lastSector) {
    const long long length =
        std::min(std::max(0LL, static_cast<long long>(lastSector) - firstSector), kMostRangeSectors - 1);
    return static_cast<int>(std::min<long long>(firstSector + length, INT_MAX));
}

bool HostDrive::holdsEngineSector(long sector) const {
    return sector >= kEngineFirstSector && sector <= engineLastSector();
}

long long HostDrive::hostWord(long engineWord) const {
    return engineWord + (static_cast<long long>(firstSector_) - kEngineFirstSector) * kSectorWords;
}

int HostDrive::sectorsPerRequest() const {
    std::int32_t sectors = 1;
    if (hostHandle_) std::memcpy(&sectors, hostHandle_, sizeof sectors);
    return std::max<std::int32_t>(sectors, 1);  // below 1 the engine would never move on
}

void HostDrive::refreshRequestSize() {
    // Every request boundary is kept out of the engine's comparison; with
    // one-sector requests no sector boundary could ever be verified. The
    // engine then asks for two sectors at once, read() splits them and lets
    // them count as one read only where their seam is shown to hold.
    const int leastRequest = checking_ ? 2 : 1;
    drive_.nsectors = std::min(std::max(sectorsPerRequest(), leastRequest), kBlockSectors);
}

long HostDrive::dropBlockRead() {
    block_->active = false;
    errno = ENOMEDIUM;
    return -1;
}

long HostDrive::read(void *dest, long engineBegin, long count) {
    // Whatever a host read function left in errno, the engine must not take
    // it for the one code on which it returns.
    errno = 0;
    if (!dest) return count;  // the engine's cache-defeating seek: the host never sees it
    if (session_ && session_->abortRequested()) return dropBlockRead();
    if (count < 1 || !holdsEngineSector(engineBegin) || !holdsEngineSector(engineBegin + count - 1)) return 0;
    if (!block_->active || engineBegin != block_->nextBegin) {
        if (checking_ && neverSkips_ && ++passesWithoutDelivery_ > kPassesBeforeRestart) {
            passesWithoutDelivery_ = 0;
            restartWanted_ = true;
            return dropBlockRead();
        }
        if (!startBlock(engineBegin, count)) return dropBlockRead();
    }
    block_->nextBegin = engineBegin + count;
    if (block_->nextBegin >= block_->begin + block_->sectors) block_->active = false;
    const long offset = engineBegin - block_->begin;
    if (block_->empty || offset < 0 || offset + count > block_->sectors) return 0;
    std::memcpy(dest, &block_->data[static_cast<std::size_t>(offset) * CD_FRAMESIZE_RAW],
                static_cast<std::size_t>(count) * CD_FRAMESIZE_RAW);
    errno = 0;
    return goodSectorsOf(engineBegin, count);
}

// The engine's block read asks for consecutive requests from its first one
// until it has 150 sectors or reaches the end of its range; the whole span
// is read from the host now.
bool HostDrive::startBlock(long engineBegin, long firstCount) {
    if (block_->hasInteriorSeams && !block_->abandoned) {
        // The previous block's reads become evidence for the seams of later ones.
        for (long i = 0; i < block_->sectors; ++i)
            if (block_->good[i]) history_->record(hostSector(block_->begin + i), &block_->data[i * CD_FRAMESIZE_RAW]);
    }
    // The audio buffer goes from block to block: a fresh one of 150 sectors
    // each time would be mapped anew and its pages faulted in, for bytes the
    // host's reads overwrite at once (readBlockFromHost makes silence of
    // whatever they do not deliver).
    std::vector<unsigned char> data = std::move(block_->data);
    *block_ = Block{};
    block_->data = std::move(data);
    block_->active = true;
    block_->begin = engineBegin;
    block_->sectors = std::min<long>(kBlockSectors, engineLastSector() - engineBegin + 1);
    block_->nextBegin = engineBegin;
    block_->engineRequestSectors = drive_.nsectors;  // the engine took it when the block read began
    block_->data.resize(static_cast<std::size_t>(block_->sectors) * CD_FRAMESIZE_RAW);
    block_->good.assign(block_->sectors, false);
    block_->startsRequest.assign(block_->sectors, false);
    const long long hostBegin = hostSector(engineBegin);
    history_->forgetOutside(hostBegin - kHistoryBehindSectors, hostBegin + kHistoryAheadSectors);
    return readBlockFromHost(std::min(firstCount, block_->sectors));
}

// Splits the block into host requests: the engine's first request, then
// requests of the host's size, none past the host's last sector; what lies
// after it is silence. False when the abort flag was seen.
bool HostDrive::readBlockFromHost(long firstCount) {
    const long fromHost = std::max(0L, std::min(block_->sectors, hostLastInEngine() - block_->begin + 1));
    for (long i = fromHost; i < block_->sectors; ++i) block_->good[i] = true;
    silence(fromHost, block_->sectors);
    GlamberHostRead hostRead = installedHostRead();
    if (fromHost > 0 && (!session_ || !hostRead)) {
        silence(0, fromHost);
        return true;  // nothing delivered
    }
    const long long first = hostSector(block_->begin);
    bool anyDelivered = fromHost == 0;
    for (long done = 0; done < fromHost;) {
        // Whatever ends the block read early leaves silence where no read came.
        if (session_->abortRequested()) {
            silence(done, fromHost);
            return false;
        }
        const long perEngineRequest = block_->engineRequestSectors;
        const long engineRequestLeft =
            done < firstCount ? firstCount - done : perEngineRequest - (done - firstCount) % perEngineRequest;
        const int asked = static_cast<int>(std::min<long>({sectorsPerRequest(), engineRequestLeft, fromHost - done}));
        if (asked < engineRequestLeft) block_->hasInteriorSeams = true;
        const long long at = first + done;
        unsigned char *out = &block_->data[static_cast<std::size_t>(done) * CD_FRAMESIZE_RAW];
        const int result = hostRead(hostHandle_, out, static_cast<int>(at), asked);
        errno = 0;
        if (result == GLAMBER_READ_ABANDON) {
            // Nothing of this block read is used; the engine counts it as a
            // failed pass unless the flag now ends the read.
            block_->empty = block_->abandoned = true;
            silence(done, fromHost);
            return !session_->abortRequested();
        }
        const int delivered = std::min(std::max(result, 0), asked);
        if (delivered < asked) session_->report((at + delivered) * kSectorWords, PARANOIA_CB_READERR);
        session_->report((at + asked - 1) * kSectorWords, PARANOIA_CB_READ);
        refreshRequestSize();
        // A flag set while the host read (or in its report) ends the read
        // now: nothing this block read completes is delivered after it.
        if (session_->abortRequested()) {
            silence(done + asked, fromHost);
            return false;
        }
        block_->startsRequest[done] = true;
        witness_->note(at, delivered, out);
        anyDelivered = anyDelivered || delivered > 0;
        for (long i = done; i < done + delivered; ++i) {
            block_->good[i] = true;
            history_->compare(at + (i - done), &block_->data[static_cast<std::size_t>(i) * CD_FRAMESIZE_RAW]);
        }
        silence(done + delivered, done + asked);
        done += asked;
    }
    // The silence after the range alone is no read: like a block read in
    // which the host delivered nothing, it produces nothing.
    block_->empty = !anyDelivered;
    return true;
}

void HostDrive::silence(long fromSector, long toSector) {
    if (fromSector >= toSector) return;
    std::memset(&block_->data[static_cast<std::size_t>(fromSector) * CD_FRAMESIZE_RAW], 0,
                static_cast<std::size_t>(toSector - fromSector) * CD_FRAMESIZE_RAW);
}

// The sectors of an engine request the engine may use: those from its start
// up to the first one the host did not deliver, or up to a seam between two
// host requests inside it that no evidence shows to hold. The engine fills
// the rest with zeros and never uses them as evidence.
long HostDrive::goodSectorsOf(long engineBegin, long count) const {
    const long offset = engineBegin - block_->begin;
    long good = 0;
    for (long i = offset; i < offset + count && block_->good[i]; ++i, ++good) {
        const bool seam = checking_ && i > offset && block_->startsRequest[i];
        if (seam && !history_->seamHolds(hostSector(block_->begin + i - 1), &block_->data[(i - 1) * CD_FRAMESIZE_RAW],
                                         &block_->data[i * CD_FRAMESIZE_RAW],
                                         static_cast<long long>(lastSector_) - firstSector_ + 1))
            break;
    }
    return good;
}

}  // namespace glamber

// The drive-layer functions the engine calls, answered by the drive object.
extern "C" {

long cdda_read_timed(cdrom_drive *d, void *buffer, long beginsector, long sectors, int *milliseconds) {
    if (milliseconds) *milliseconds = 0;
    d->private_data->last_milliseconds = 0;
    return glamber::HostDrive::of(d).read(buffer, beginsector, sectors);
}

long cdda_read(cdrom_drive *d, void *buffer, long beginsector, long sectors) {
    return cdda_read_timed(d, buffer, beginsector, sectors, nullptr);
}

long cdda_tracks(cdrom_drive *) { return 1; }

int cdda_sector_gettrack(cdrom_drive *d, long sector) {
    return glamber::HostDrive::of(d).holdsEngineSector(sector) ? 1 : -1;
}

int cdda_track_audiop(cdrom_drive *, int) { return 1; }

long cdda_track_firstsector(cdrom_drive *, int) { return glamber::kEngineFirstSector; }

long cdda_track_lastsector(cdrom_drive *d, int) { return glamber::HostDrive::of(d).engineLastSector(); }

long cdda_disc_firstsector(cdrom_drive *) { return glamber::kEngineFirstSector; }

long cdda_disc_lastsector(cdrom_drive *d) { return glamber::HostDrive::of(d).engineLastSector(); }

}  // extern "C"

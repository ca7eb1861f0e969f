#include "host_drive.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <type_traits>

#include "host_read.h"
#include "read_session.h"

namespace glamber {

static_assert(std::is_standard_layout<HostDrive>::value, "the engine's drive must be the first member");

namespace {

bool hostIsBigEndian() {
    const std::uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 0;
}

}  // namespace

HostDrive::HostDrive(void *hostHandle) : hostHandle_(hostHandle) {
    std::memset(&drive_, 0, sizeof drive_);
    std::memset(&timing_, 0, sizeof timing_);
    drive_.opened = 1;
    drive_.bigendianp = hostIsBigEndian() ? 1 : 0;  // the words stay as the host delivers them
    drive_.private_data = &timing_;
    drive_.tracks = 1;
    setRange(0, 0);
    refreshRequestSize();
}

HostDrive &HostDrive::of(cdrom_drive *drive) { return *reinterpret_cast<HostDrive *>(drive); }

void HostDrive::setRange(int firstSector, int lastSector) {
    firstSector_ = firstSector;
    lastSector_ = clampedLast(firstSector, lastSector);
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
    const long long length = std::min(std::max(0LL, static_cast<long long>(lastSector) - firstSector), kMostRangeSectors - 1);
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
    // engine then asks for two sectors at once, and read() splits them.
    drive_.nsectors = std::min(std::max(sectorsPerRequest(), 2), kBlockSectors);
}

long HostDrive::dropBlockRead() {
    errno = ENOMEDIUM;
    return -1;
}

// The engine accepts verified data only where two reads agree, and once a
// read of the range's last sector has entered the verified data it puts
// silence after the verified data's end. Where jitter left a few frames at the
// end of the range unverified, those frames would turn to silence. The sector
// of silence after the range, the same in every read, lets reads that agree
// up to the range's last word verify it to its very end.
long HostDrive::read(void *dest, long engineBegin, long count) {
    if (!dest) return count;  // the engine's cache-defeating seek: the host never sees it
    if (count < 1 || !holdsEngineSector(engineBegin) || !holdsEngineSector(engineBegin + count - 1)) return 0;
    auto *out = static_cast<unsigned char *>(dest);
    const long fromHost = std::max(0L, std::min(count, hostLastInEngine() - engineBegin + 1));
    std::memset(out + fromHost * CD_FRAMESIZE_RAW, 0, (count - fromHost) * CD_FRAMESIZE_RAW);
    if (fromHost == 0) return count;
    const long good = readFromHost(out, engineBegin, fromHost);
    return good == fromHost ? count : good;
}

long HostDrive::readFromHost(unsigned char *out, long engineBegin, long count) {
    GlamberHostRead hostRead = installedHostRead();
    if (!session_ || !hostRead) return 0;
    const long long first = hostSector(engineBegin);
    long good = 0;
    bool whole = true;
    for (long done = 0; done < count;) {
        if (session_->abortRequested()) return dropBlockRead();
        const int asked = static_cast<int>(std::min<long>(sectorsPerRequest(), count - done));
        const long long at = first + done;
        const int result = hostRead(hostHandle_, out + done * CD_FRAMESIZE_RAW, static_cast<int>(at), asked);
        if (result == GLAMBER_READ_ABANDON) {
            session_->noteAbandoned();
            return dropBlockRead();
        }
        const int delivered = std::min(std::max(result, 0), asked);
        if (delivered < asked) session_->report((at + delivered) * kSectorWords, PARANOIA_CB_READERR);
        session_->report((at + asked - 1) * kSectorWords, PARANOIA_CB_READ);
        refreshRequestSize();
        // A flag set while the host read (or in its report) ends the read
        // now: nothing this block read completes is delivered after it.
        if (session_->abortRequested()) return dropBlockRead();
        // The engine keeps the good sectors up to the first gap; it fills the
        // rest with zeros and never uses them as evidence.
        if (whole) good += delivered;
        whole = whole && delivered == asked;
        done += asked;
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

int cdda_sector_gettrack(cdrom_drive *d, long sector) { return glamber::HostDrive::of(d).holdsEngineSector(sector) ? 1 : -1; }

int cdda_track_audiop(cdrom_drive *, int) { return 1; }

long cdda_track_firstsector(cdrom_drive *, int) { return glamber::kEngineFirstSector; }

long cdda_track_lastsector(cdrom_drive *d, int) { return glamber::HostDrive::of(d).engineLastSector(); }

long cdda_disc_firstsector(cdrom_drive *) { return glamber::kEngineFirstSector; }

long cdda_disc_lastsector(cdrom_drive *d) { return glamber::HostDrive::of(d).engineLastSector(); }

}  // extern "C"

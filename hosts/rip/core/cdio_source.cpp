#include "ripcore/cdio_source.h"

#include <algorithm>
#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <sys/stat.h>

namespace ripcore {

namespace {

// libcdio reports its own warnings on stderr; they are kept for the
// message of a failed open instead.
std::string g_lastCdioMessage;

void keepCdioMessage(cdio_log_level_t level, const char message[]) {
    if (level >= CDIO_LOG_WARN) g_lastCdioMessage = message;
}

}  // namespace

std::unique_ptr<CdioSource> CdioSource::open(const std::string &path, std::string &error) {
    cdio_log_set_handler(keepCdioMessage);
    g_lastCdioMessage.clear();
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        error = "cannot open " + path + ": no such file or device";
        return nullptr;
    }
    std::unique_ptr<CdioSource> source(new CdioSource);
    source->cdio_ = cdio_open(path.c_str(), DRIVER_UNKNOWN);
    if (!source->cdio_) {
        error = "cannot open " + path + " as a CD or a CD image" +
                (g_lastCdioMessage.empty() ? "" : " (" + g_lastCdioMessage + ")");
        return nullptr;
    }
    driver_id_t driver = cdio_get_driver_id(source->cdio_);
    source->image_ = driver == DRIVER_BINCUE || driver == DRIVER_CDRDAO || driver == DRIVER_NRG;

    lsn_t leadOut = cdio_get_disc_last_lsn(source->cdio_);
    track_t first = cdio_get_first_track_num(source->cdio_);
    track_t count = cdio_get_num_tracks(source->cdio_);
    if (leadOut == CDIO_INVALID_LSN || first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK) {
        error = path + ": cannot read the table of contents";
        return nullptr;
    }
    source->sectors_ = leadOut;
    for (track_t t = first; t < first + count; ++t) {
        if (cdio_get_track_format(source->cdio_, t) != TRACK_FORMAT_AUDIO) continue;
        lsn_t begin = cdio_get_track_lsn(source->cdio_, t);
        lsn_t end = cdio_get_track_last_lsn(source->cdio_, t);
        if (begin == CDIO_INVALID_LSN || end == CDIO_INVALID_LSN || end < begin) continue;
        source->tracks_.push_back({t, begin, end});
    }
    if (source->tracks_.empty()) {
        error = path + ": the disc holds no audio track";
        return nullptr;
    }
    source->sectors_ = std::max<int>(source->sectors_, source->tracks_.back().lastSector + 1);
    return source;
}

CdioSource::~CdioSource() {
    if (cdio_) cdio_destroy(cdio_);
}

bool CdioSource::readRun(int firstSector, int count, void *dest) {
    return cdio_read_audio_sectors(cdio_, dest, firstSector, static_cast<uint32_t>(count)) == DRIVER_OP_SUCCESS;
}

int CdioSource::read(int firstSector, int count, void *dest) {
    if (firstSector < 0 || firstSector >= sectors_ || count <= 0) return -1;
    count = std::min(count, sectors_ - firstSector);
    if (readRun(firstSector, count, dest)) return count;
    auto *out = static_cast<std::uint8_t *>(dest);
    int good = 0;
    while (good < count && readRun(firstSector + good, 1, out + static_cast<std::size_t>(good) * ripsim::kSectorBytes))
        ++good;
    return good > 0 ? good : -1;
}

}  // namespace ripcore

#include "ripcore/cdio_source.h"

#include <algorithm>
#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ripcore/sheet_for_libcdio.h"

namespace ripcore {

namespace {

// libcdio reports its own warnings on stderr; they are kept for the
// message of a failed open instead.
std::string g_lastCdioMessage;

// libcdio's logging is not thread-safe (it asserts when two threads log at
// once), and an image is read by several contexts at once: every call that
// may log is made under this lock.
std::recursive_mutex g_cdioLock;

void keepCdioMessage(cdio_log_level_t level, const char message[]) {
    if (level >= CDIO_LOG_WARN) g_lastCdioMessage = message;
}

// The one data file a cue or toc sheet names, relative to the sheet; empty
// when it names none or several (their sizes are then not checked).
bool endsWith(const std::string &path, const char *ending) {
    const std::size_t n = std::strlen(ending);
    if (path.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(path[path.size() - n + i])) != ending[i]) return false;
    return true;
}

std::string dataFileOf(const std::string &sheet) {
    std::ifstream in(sheet);
    static const std::regex fileLine(R"re(^\s*(FILE|AUDIOFILE|DATAFILE)\s+"([^"]+)")re", std::regex::icase);
    std::string line, found;
    int files = 0;
    while (std::getline(in, line)) {
        if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // a byte-order mark
        std::smatch m;
        if (!std::regex_search(line, m, fileLine)) continue;
        if (files++ == 0)
            found = m[2];
        else if (m[2] != found)
            return "";
    }
    // libcdio looks for a cue sheet's file beside the sheet, for a toc
    // sheet's in the current folder.
    if (found.empty() || found[0] == '/' || !endsWith(sheet, ".cue")) return found;
    const std::size_t slash = sheet.rfind('/');
    return slash == std::string::npos ? found : sheet.substr(0, slash + 1) + found;
}

bool isSheet(const std::string &path) { return endsWith(path, ".cue") || endsWith(path, ".toc"); }

// A cue sheet whose audio lies in its one data file as plain little-endian
// sectors from the file's start: every FILE line is BINARY and no PREGAP or
// POSTGAP adds sectors the file lacks. Only such an image is read directly.
bool isPlainBinarySheet(const std::string &sheet) {
    if (!endsWith(sheet, ".cue")) return false;
    std::ifstream in(sheet);
    static const std::regex fileType(R"re(^\s*FILE\s+"[^"]+"\s+(\S+))re", std::regex::icase);
    static const std::regex gap(R"re(^\s*(PREGAP|POSTGAP)\b)re", std::regex::icase);
    std::string line;
    int files = 0;
    while (std::getline(in, line)) {
        if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        std::smatch m;
        if (std::regex_search(line, gap)) return false;
        if (!std::regex_search(line, m, fileType)) continue;
        std::string type = m[1];
        std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::toupper(c); });
        if (type != "BINARY") return false;
        ++files;
    }
    return files > 0;
}

bool preadAll(int fd, void *dest, std::size_t bytes, off_t at) {
    auto *out = static_cast<char *>(dest);
    while (bytes > 0) {
        const ssize_t got = pread(fd, out, bytes, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        bytes -= static_cast<std::size_t>(got);
        at += got;
    }
    return true;
}

}  // namespace

std::unique_ptr<CdioSource> CdioSource::open(const std::string &path, std::string &error) {
    std::lock_guard<std::recursive_mutex> lock(g_cdioLock);
    cdio_log_set_handler(keepCdioMessage);
    g_lastCdioMessage.clear();
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        error = "cannot open " + path + ": no such file or device";
        return nullptr;
    }
    // A sheet's data file is checked first: libcdio only says "init failed".
    const std::string dataFile = isSheet(path) ? dataFileOf(path) : "";
    long long dataBytes = 0;
    if (!dataFile.empty()) {
        struct stat data {};
        if (stat(dataFile.c_str(), &data) != 0) {
            error = "cannot open " + path + ": its data file " + dataFile + " is missing";
            return nullptr;
        }
        dataBytes = data.st_size;
    }
    std::unique_ptr<CdioSource> source(new CdioSource);
    source->cdio_ = cdio_open(path.c_str(), DRIVER_UNKNOWN);
    std::vector<std::string> notes;
    if (!source->cdio_ && endsWith(path, ".cue") && !dataFile.empty()) {
        SheetCopy copy;
        if (copy.make(path, dataFile, notes)) source->cdio_ = cdio_open(copy.path().c_str(), DRIVER_UNKNOWN);
    }
    for (const std::string &note : notes) source->warning_ += (source->warning_.empty() ? "" : "\n") + note;
    if (!source->cdio_) {
        error = "cannot open " + path + " as a CD or a CD image" +
                (g_lastCdioMessage.empty() ? "" : " (" + g_lastCdioMessage + ")");
        if (!notes.empty()) error += "; " + notes.front();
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
    source->dataSectors_ = INT_MAX;
    if (source->image_ && !dataFile.empty()) {
        source->dataFile_ = dataFile;
        source->dataSectors_ = static_cast<int>(std::min<long long>(INT_MAX, dataBytes / kSectorBytes));
        if (dataBytes % kSectorBytes != 0)
            source->warning_ += (source->warning_.empty() ? "" : "\n") + dataFile + ": its last " +
                                std::to_string(dataBytes % kSectorBytes) +
                                " bytes are not a whole sector and are left out";
    }
    source->toc_.firstTrackNumber = first;
    source->toc_.leadOut = leadOut;
    for (track_t t = first; t < first + count; ++t) {
        source->toc_.trackStarts.push_back(std::max(0, static_cast<int>(cdio_get_track_lsn(source->cdio_, t))));
        if (cdio_get_track_format(source->cdio_, t) != TRACK_FORMAT_AUDIO) source->toc_.dataTracks.push_back(t);
    }
    for (track_t t = first; t < first + count; ++t) {
        if (cdio_get_track_format(source->cdio_, t) != TRACK_FORMAT_AUDIO) continue;
        lsn_t begin = cdio_get_track_lsn(source->cdio_, t);
        lsn_t end = cdio_get_track_last_lsn(source->cdio_, t);
        // Sheets with byte offsets can give a track a start before the
        // disc's; it is read from sector 0, as cd-paranoia reads it.
        if (begin != CDIO_INVALID_LSN && begin < 0) begin = 0;
        if (begin == CDIO_INVALID_LSN || end == CDIO_INVALID_LSN) continue;
        // A sheet can list a track that its data file does not reach: it is
        // kept, empty, so that the rip can name it.
        source->tracks_.push_back({t, begin, std::max(end, begin - 1)});
    }
    if (std::none_of(source->tracks_.begin(), source->tracks_.end(),
                     [](const TrackInfo &t) { return t.sectors() > 0; })) {
        error = path + ": the disc holds no audio track";
        return nullptr;
    }
    for (const TrackInfo &t : source->tracks_) source->sectors_ = std::max(source->sectors_, t.lastSector + 1);
    if (source->image_ && !dataFile.empty() && isPlainBinarySheet(path)) source->openDataFile();
    return source;
}

// libcdio reads an image through stdio under one lock for all readers; a
// plain image is read with pread on a handle of this source's own instead,
// which lets parallel readers run at once. The handle is kept only when it
// gives libcdio's bytes for the first and last sector of every audio track.
void CdioSource::openDataFile() {
    const int fd = ::open(dataFile_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::vector<std::uint8_t> fromCdio(kSectorBytes), direct(kSectorBytes);
    const int readable = std::min(sectors_, dataSectors_);
    for (const TrackInfo &t : tracks_) {
        for (int sector : {t.firstSector, t.lastSector}) {
            if (sector < 0 || sector >= readable || t.sectors() <= 0) continue;
            const bool same = readRun(sector, 1, fromCdio.data()) &&
                              preadAll(fd, direct.data(), kSectorBytes, static_cast<off_t>(sector) * kSectorBytes) &&
                              fromCdio == direct;
            if (!same) {
                ::close(fd);
                return;
            }
        }
    }
    dataFd_ = fd;
}

std::string CdioSource::driveModel() const {
    std::lock_guard<std::recursive_mutex> lock(g_cdioLock);
    cdio_hwinfo_t info{};
    if (image_ || !cdio_get_hwinfo(cdio_, &info)) return "";
    std::string model;
    for (const char *part : {info.psz_vendor, info.psz_model, info.psz_revision}) {
        std::string text(part);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        if (!text.empty()) model += (model.empty() ? "" : " ") + text;
    }
    return model;
}

CdioSource::~CdioSource() {
    std::lock_guard<std::recursive_mutex> lock(g_cdioLock);
    if (cdio_) cdio_destroy(cdio_);
    if (dataFd_ >= 0) ::close(dataFd_);
}

bool CdioSource::readRun(int firstSector, int count, void *dest) {
    if (dataFd_ >= 0)
        return preadAll(dataFd_, dest, static_cast<std::size_t>(count) * kSectorBytes,
                        static_cast<off_t>(firstSector) * kSectorBytes);
    std::lock_guard<std::recursive_mutex> lock(g_cdioLock);
    return cdio_read_audio_sectors(cdio_, dest, firstSector, static_cast<uint32_t>(count)) == DRIVER_OP_SUCCESS;
}

int CdioSource::read(int firstSector, int count, void *dest) {
    // libcdio reports success for sectors beyond an image's data and leaves
    // the buffer as it was: those are read errors here.
    const int readable = std::min(sectors_, dataSectors_);
    if (firstSector < 0 || firstSector >= readable || count <= 0) return -1;
    count = std::min(count, readable - firstSector);
    if (readRun(firstSector, count, dest)) return count;
    auto *out = static_cast<std::uint8_t *>(dest);
    int good = 0;
    while (good < count && readRun(firstSector + good, 1, out + static_cast<std::size_t>(good) * kSectorBytes)) ++good;
    return good > 0 ? good : -1;
}

}  // namespace ripcore

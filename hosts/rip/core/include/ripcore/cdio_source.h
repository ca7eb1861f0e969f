// A CD drive or a CD image (cue/bin, toc, nrg) read through libcdio; a
// plain little-endian cue/bin image is read from its data file directly.
#ifndef RIPCORE_CDIO_SOURCE_H
#define RIPCORE_CDIO_SOURCE_H

#include <memory>
#include <string>
#include <vector>

#include "ripcore/disc_toc.h"
#include "ripcore/sector_source.h"

struct _CdIo;  // libcdio's CdIo_t

namespace ripcore {

struct TrackInfo {
    int number = 0;
    int firstSector = 0;  // LSN
    int lastSector = 0;   // LSN, inclusive
    int sectors() const { return lastSector - firstSector + 1; }
};

class CdioSource : public SectorSource {
public:
    // Null and a message in `error` when the source cannot be opened or
    // holds no audio track.
    static std::unique_ptr<CdioSource> open(const std::string &path, std::string &error);
    ~CdioSource() override;

    // A failed read of several sectors is retried sector by sector, so
    // that the good sectors before a bad one are still delivered. Sectors
    // beyond an image's data are never delivered.
    int read(int firstSector, int count, void *dest) override;
    int sectorCount() const override { return sectors_; }

    const std::vector<TrackInfo> &audioTracks() const { return tracks_; }
    bool isImage() const { return image_; }
    // How many sectors an image's data file holds from its start (the
    // table of contents may claim more); INT_MAX when not known.
    int dataSectors() const { return dataSectors_; }
    // The data file of an image, when known.
    const std::string &dataFile() const { return dataFile_; }
    // Something odd about the image that does not stop the rip; or empty.
    const std::string &warning() const { return warning_; }
    // Every track of the disc, data tracks too, and the disc's own
    // lead-out: what the disc identifiers are worked out from.
    const DiscToc &toc() const { return toc_; }
    // "vendor model revision" of a drive; empty for an image or when the
    // drive does not say.
    std::string driveModel() const;

private:
    CdioSource() = default;
    bool readRun(int firstSector, int count, void *dest);
    void openDataFile();

    ::_CdIo *cdio_ = nullptr;
    int dataFd_ = -1;  // a plain image's data file, read without libcdio
    int sectors_ = 0;
    int dataSectors_ = 0;
    bool image_ = false;
    std::string dataFile_;
    std::string warning_;
    std::vector<TrackInfo> tracks_;
    DiscToc toc_;
};

}  // namespace ripcore

#endif

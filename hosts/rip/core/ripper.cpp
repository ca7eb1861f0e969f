#include "ripcore/ripper.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "hostcommon/progress_bar.h"

namespace ripcore {

namespace {

static_assert(std::is_same<std::sig_atomic_t, int>::value, "the abort flag is handed to the library as an int");



Ripper *g_active = nullptr;

int GLAMBER_CALL hostReadTrampoline(void *hostHandle, void *dest, int firstSector, int count) {
    return static_cast<RipHostHandle *>(hostHandle)->ripper->hostRead(dest, firstSector, count);
}

void GLAMBER_CALL progressTrampoline(int value, int code) {
    if (g_active) g_active->progress(value, code);
}

std::string trackName(int number) {
    char name[16];
    std::snprintf(name, sizeof name, "track%02d", number);
    return name;
}

}  // namespace

const char *statusName(TrackStatus status) {
    switch (status) {
    case TrackStatus::kVerified: return "verified";
    case TrackStatus::kSkipped: return "skipped";
    case TrackStatus::kGaveUp: return "unreadable";
    case TrackStatus::kInterrupted: return "interrupted";
    case TrackStatus::kFailed: return "failed";
    }
    return "failed";
}

Ripper::Ripper(GlamberLibrary &library, ripsim::SectorSource &source, RipOptions options)
    : library_(library), source_(source), options_(std::move(options)) {
    library_.setHostRead(hostReadTrampoline);
    g_active = this;
}

Ripper::~Ripper() {
    if (g_active == this) g_active = nullptr;
}

int Ripper::hostRead(void *dest, int firstSector, int count) {
    TrackReport &r = *current_;
    ++r.hostRequests;
    r.hostSectorsRead += count;
    for (int s = firstSector; s < firstSector + count; ++s) {
        long i = s - r.track.firstSector;
        if (i < 0 || i >= static_cast<long>(requested_.size())) continue;
        if (requested_[i]) ++r.reReads;
        requested_[i] = true;
    }
    sectorsSinceDelivery_ += count;
    if (options_.giveUpAfterSectors > 0 && sectorsSinceDelivery_ > options_.giveUpAfterSectors) {
        gaveUp_ = true;
        abortFlag_ = 1;
        return kAbandonBlockRead;  // abandon this block read; the library then sees the flag
    }
    return source_.read(firstSector, count, dest);
}

void Ripper::progress(int value, int code) {
    if (!current_) return;
    if (code == kProgressSkip) {
        // 0 means no verified data yet: the skip lies at the sector wanted.
        long sector = value > 0 ? value / kWordsPerSector : current_->track.firstSector + current_->sectorsDelivered;
        current_->skippedSectors.push_back(sector);
    }
    if (code == kProgressReadError) ++current_->readErrors;
}

const std::int16_t *Ripper::readOne(GlamberContext *context) {
    const volatile int *flag = &abortFlag_;
    if (options_.retryLimit < 0) return library_.readSector(context, progressTrampoline, flag);
    return library_.readSectorWithRetries(context, progressTrampoline, options_.retryLimit, flag);
}

TrackReport Ripper::ripTrack(const TrackInfo &track, TrackPlace place) {
    TrackReport report;
    report.track = track;
    current_ = &report;
    requested_.assign(static_cast<std::size_t>(track.sectors()), false);
    gaveUp_ = false;
    sectorsSinceDelivery_ = 0;
    if (interrupted_) {
        report.status = TrackStatus::kInterrupted;
        current_ = nullptr;
        return report;
    }

    const std::string path = options_.outputDirectory + "/" + trackName(track.number) + "." + extensionOf(options_.format);
    TrackWriter writer;
    if (!writer.open(path, options_.format, report.message)) {
        current_ = nullptr;
        return report;
    }
    RipHostHandle handle{std::max(1, options_.sectorsPerRequest), this};
    GlamberContext *context = library_.createContext(&handle);
    if (!context) {
        report.message = "the verified reading library could not start a rip (out of memory?)";
        current_ = nullptr;
        return report;
    }
    library_.setMode(context, options_.mode);
    if (options_.overlapSectors > 0) library_.setOverlap(context, options_.overlapSectors);
    library_.setRange(context, track.firstSector, track.lastSector);

    Crc32 crc;
    AccurateRip accurateRip(static_cast<long>(track.sectors()) * ripsim::kFramesPerSector, place);
    hostcommon::ProgressBar bar(trackName(track.number), static_cast<std::uint64_t>(track.sectors()));
    bool writeFailed = false;
    while (report.sectorsDelivered < track.sectors()) {
        const std::int16_t *sector = readOne(context);
        if (!sector) break;
        std::uint8_t bytes[ripsim::kSectorBytes];
        std::memcpy(bytes, sector, sizeof bytes);
        crc.update(bytes, sizeof bytes);
        accurateRip.update(bytes, ripsim::kFramesPerSector);
        if (!writer.write(bytes, ripsim::kFramesPerSector, report.message)) {
            writeFailed = true;
            break;
        }
        ++report.sectorsDelivered;
        sectorsSinceDelivery_ = 0;
        if (options_.showProgress) {
            std::string note = std::to_string(report.reReads) + " re-read";
            if (!report.skippedSectors.empty()) note += ", " + std::to_string(report.skippedSectors.size()) + " skipped";
            bar.update(static_cast<std::uint64_t>(report.sectorsDelivered), note);
        }
    }
    library_.releaseContext(context);
    bar.finish();

    report.crc32 = crc.value();
    report.accurateRipV1 = accurateRip.v1();
    report.accurateRipV2 = accurateRip.v2();
    std::sort(report.skippedSectors.begin(), report.skippedSectors.end());
    report.skippedSectors.erase(std::unique(report.skippedSectors.begin(), report.skippedSectors.end()),
                                report.skippedSectors.end());

    const bool complete = report.sectorsDelivered == track.sectors();
    if (writeFailed) {
        report.status = TrackStatus::kFailed;
    } else if (!complete && gaveUp_) {
        report.status = TrackStatus::kGaveUp;
        char text[160];
        std::snprintf(text, sizeof text, "stuck at sector %ld: nothing near it could be verified after reading %ld sectors",
                      track.firstSector + report.sectorsDelivered, options_.giveUpAfterSectors);
        report.message = text;
        abortFlag_ = 0;  // the next track starts afresh
    } else if (!complete) {
        report.status = interrupted_ ? TrackStatus::kInterrupted : TrackStatus::kFailed;
        if (!interrupted_) report.message = "the library stopped delivering sectors";
    } else {
        report.status = report.skippedSectors.empty() ? TrackStatus::kVerified : TrackStatus::kSkipped;
    }
    if (complete && !writeFailed && writer.commit(report.message)) {
        report.file = path;
    } else if (complete && !writeFailed) {
        report.status = TrackStatus::kFailed;
    }
    current_ = nullptr;
    return report;
}

}  // namespace ripcore

/*
 * Rips audio tracks into files, with checksums, a peak level and a status for each.
 * Ripper::ripTracks either reads all tracks through one source or lets several threads take them
 * one at a time. In both cases ripThrough joins adjoining tracks into stretches and passes a
 * TracksSink to ripStretch; the sink cuts the sectors into tracks and feeds one TrackInProgress
 * after another. The reports are filled in by reference while the audio passes, and the read
 * counts are added when all stretches are over.
 */
#include "ripcore/ripper.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstdio>
#include <memory>

#include "hostcommon/progress_bar.h"
#include "ripcore/flac_tags.h"
#include "ripcore/track_spool.h"

namespace ripcore {

namespace {

std::string trackName(int number) {
    char name[16];
    std::snprintf(name, sizeof name, "track%02d", number);
    return name;
}

// Judged by the number against the whole disc, not against the tracks chosen for this rip: ripping
// only track 5 of 12 gives false for both ends. The disc list must not be empty, as its front and
// back are read.
TrackPlace placeOnDisc(const TrackInfo &track, const std::vector<TrackInfo> &disc) {
    return {track.number == disc.front().number, track.number == disc.back().number};
}

// The counts are indexed from counts.first, and sectors outside their range are passed over. A
// sector read 3 times adds 3 to hostSectorsRead and 2 to reReads; one that was not read adds 0 to
// both. The values are added to what the report holds, so a second call on the same report would
// double them.
void addCounts(TrackReport &report, const ReadCounts &counts) {
    for (int s = report.track.firstSector; s <= report.track.lastSector; ++s) {
        const int at = s - counts.first;
        if (at < 0 || at >= static_cast<int>(counts.timesRead.size())) continue;
        const auto i = static_cast<std::size_t>(at);
        report.hostRequests += counts.requestsStarting[i];
        report.hostSectorsRead += counts.timesRead[i];
        report.reReads += std::max(0, counts.timesRead[i] - 1);
        report.readErrors += counts.readErrors[i];
    }
}

// One track as its sectors arrive: checksums, file and what is known.
class TrackInProgress {
public:
    // The report, the options and the counts are kept as references and must outlive this object.
    TrackInProgress(TrackReport &report, TrackPlace place, const RipOptions &options, const ReadCounts &counts)
        : report_(report),
          counts_(counts),
          accurateRip_(static_cast<long>(report.track.sectors()) * kFramesPerSector, place),
          bar_(trackName(report.track.number), static_cast<std::uint64_t>(report.track.sectors())),
          options_(options) {}

    ~TrackInProgress() {
        // registered_ is filled only when options_.leftovers is set, so the pointer needs no check
        // here.
        if (!registered_.empty()) options_.leftovers->removeFile(registered_);
        if (spool_) spool_->giveUp();  // no more is coming: whoever reads it stops
    }

    // With writeFiles off nothing is opened and the track is only measured. A name from fileNames
    // takes precedence over "trackNN". When spooling, the file holds raw PCM whatever
    // options_.format says, since the encoding is done by whoever receives the spool.
    bool open() {
        if (!options_.writeFiles) return true;
        auto named = options_.fileNames.find(report_.track.number);
        const std::string name = named != options_.fileNames.end() ? named->second : trackName(report_.track.number);
        const AudioFormat format = options_.spoolTracks ? AudioFormat::kRawPcm : options_.format;
        path_ = options_.outputDirectory + "/" + name + "." + extensionOf(format);
        if (options_.spoolTracks) return openSpool();
        if (options_.leftovers) {
            registered_ = path_ + ".part";
            options_.leftovers->addFile(registered_);
        }
        return writer_.open(path_, format, report_.message);
    }

    // Takes the sectors of the track in order, as the checksums run on from one to the next. False
    // means that the write failed, with the reason in the report's message.
    bool add(int sector, const std::uint8_t *bytes, SectorState state) {
        crc_.update(bytes, kSectorBytes);
        accurateRip_.update(bytes, kFramesPerSector);
        notePeak(bytes);
        if (options_.writeFiles && !writer_.write(bytes, kFramesPerSector, report_.message)) return false;
        ++report_.sectorsDelivered;
        // The spool is told the total so far, not the size of this sector: after the third sector
        // it is 3 * kFramesPerSector. This comes after the write, so a reader of the spool is not
        // promised frames that writer_ has not been given.
        if (spool_) spool_->written(static_cast<std::uint64_t>(report_.sectorsDelivered) * kFramesPerSector);
        if (state == SectorState::kRead) unchecked_ = true;
        // A missing sector is delivered too, so it counts in sectorsDelivered, in the checksums
        // and in the file as well as in this list.
        if (state == SectorState::kUnverified || state == SectorState::kMissing)
            report_.skippedSectors.push_back(sector);
        if (options_.showProgress) {
            std::string note =
                report_.skippedSectors.empty() ? "" : std::to_string(report_.skippedSectors.size()) + " not verified";
            bar_.update(static_cast<std::uint64_t>(report_.sectorsDelivered), note);
        }
        return true;
    }

    // After the track's last sector.
    bool finish() {
        bar_.finish();
        report_.crc32 = crc_.value();
        report_.accurateRipV1 = accurateRip_.v1();
        report_.accurateRipV2 = accurateRip_.v2();
        // The worst sector decides. One unverified or missing sector makes the track kSkipped
        // however many were verified; with none of those, a single sector that was merely read
        // makes it kRead.
        report_.status = !report_.skippedSectors.empty() ? TrackStatus::kSkipped
                         : unchecked_                    ? TrackStatus::kRead
                                                         : TrackStatus::kVerified;
        // An output failure replaces the status found above, and onTrackDone is then not called.
        if (options_.writeFiles && !(options_.spoolTracks ? completeSpool() : commit())) {
            report_.status = TrackStatus::kFailed;
            return false;
        }
        // Set only after the commit, so a report that names a file means the file has its final
        // name. For a spooled track it stays empty here.
        if (options_.writeFiles && !options_.spoolTracks) report_.file = path_;
        if (options_.onTrackDone) {
            // A copy is needed because ripThrough adds the counts to the report itself later;
            // adding them here as well would count each read twice.
            TrackReport sofar = report_;  // the final counts are added once the reading is over
            addCounts(sofar, counts_);
            options_.onTrackDone(sofar, std::move(spool_));
        }
        return true;
    }

private:
    // The spool goes to whoever encodes the track the moment it is begun;
    // the file, from then on, is the spool's.
    bool openSpool() {
        // Registered before it exists, as the files of a plain rip are, so
        // that an interrupt between the two steps finds it too.
        const std::string part = path_ + ".part";
        if (options_.leftovers) options_.leftovers->addFile(part);
        const std::uint64_t frames = static_cast<std::uint64_t>(report_.track.sectors()) * kFramesPerSector;
        // spool_ stays null when either of the two opens fails, so the one test below covers both.
        // registered_ is not set on this path, which leaves the entry in the leftovers alone when
        // this object goes.
        if (writer_.open(path_, AudioFormat::kRawPcm, report_.message))
            spool_ = TrackSpool::open(writer_.partPath(), frames, options_.leftovers, report_.message);
        if (!spool_ && options_.leftovers) options_.leftovers->removeFile(part);
        if (!spool_) return false;
        // The callback gets the spool before the first sector is written, so the encoder can work
        // alongside the reading.
        if (options_.onTrackBegun) options_.onTrackBegun(report_, spool_);
        return true;
    }

    // The spool is marked complete only once the writer has finished. If that fails, it is left
    // incomplete and the destructor gives it up, which ends the wait of its reader.
    bool completeSpool() {
        if (writer_.finishUnnamed(report_.message).empty()) return false;
        spool_->complete();
        return true;
    }

    // The file takes its name, tagged first when it is FLAC.
    bool commit() {
        auto tags = options_.flacTags.find(report_.track.number);
        TrackWriter::BeforeRename tag;
        // For other formats, and for tracks without tags, the function stays empty and the file is
        // committed untagged. The lambda refers to locals of this call and must not be kept beyond
        // it.
        if (options_.format == AudioFormat::kFlac && tags != options_.flacTags.end())
            tag = [&](const std::string &part, std::string &error) { return writeFlacTags(part, tags->second, error); };
        return writer_.commit(report_.message, tag);
    }

    // The lowest and highest sample over plain int16 arrays, a loop the
    // compiler turns into vector code; the peak scan runs over every sector.
    void notePeak(const std::uint8_t *bytes) {
        std::int16_t samples[kSectorBytes / 2];
        samplesOfLittleEndian(bytes, kSectorBytes / 2, samples);
        std::int16_t lowest = 0, highest = 0;
        for (std::int16_t sample : samples) {
            lowest = std::min(lowest, sample);
            highest = std::max(highest, sample);
        }
        // The lowest sample is widened to int before its sign is changed, because 32768 does not
        // fit an int16. Samples between -1200 and 900 give a peak of 1200; a sample of -32768
        // gives 32768.
        report_.peak = std::max({report_.peak, -static_cast<int>(lowest), static_cast<int>(highest)});
    }

    TrackReport &report_;
    const ReadCounts &counts_;
    Crc32 crc_;
    AccurateRip accurateRip_;
    hostcommon::ProgressBar bar_;
    const RipOptions &options_;
    TrackWriter writer_;
    std::string path_;
    std::string registered_;  // the unfinished file as the leftovers know it
    std::shared_ptr<TrackSpool> spool_;
    // Set by the first sector that was read without being verified, and not cleared again.
    bool unchecked_ = false;
};

// Splits a stretch's sectors into its tracks.
class TracksSink : public SectorSink {
public:
    TracksSink(std::vector<TrackReport> &reports, std::size_t firstTrack, const std::vector<TrackInfo> &disc,
               const RipOptions &options, const ReadCounts &counts)
        : reports_(reports), next_(firstTrack), disc_(disc), options_(options), counts_(counts) {}

    // Relies on sectors coming in ascending order from the first sector of reports[next_]. The
    // track is opened when its first sector arrives, not earlier, and closed at its lastSector.
    bool accept(int sector, const std::uint8_t *bytes, SectorState state) override {
        if (!current_) {
            TrackReport &report = reports_[next_];
            current_ = std::make_unique<TrackInProgress>(report, placeOnDisc(report.track, disc_), options_, counts_);
            if (!current_->open()) return fail();
        }
        TrackReport &report = reports_[next_];
        if (!current_->add(sector, bytes, state)) return fail();
        if (sector < report.track.lastSector) return true;
        const bool written = current_->finish();
        current_.reset();
        ++next_;
        return written;
    }

    // The track being read when the stretch stopped, if any.
    std::size_t unfinished() const { return next_; }
    bool failedOutput() const { return failed_; }

private:
    bool fail() {
        // The status is set while next_ still points at the failed track. Dropping current_ runs
        // its destructor, which gives up the spool.
        reports_[next_].status = TrackStatus::kFailed;
        failed_ = true;
        current_.reset();
        return false;
    }

    std::vector<TrackReport> &reports_;
    // The track being read or, between two tracks, the one that comes next.
    std::size_t next_;
    const std::vector<TrackInfo> &disc_;
    const RipOptions &options_;
    const ReadCounts &counts_;
    std::unique_ptr<TrackInProgress> current_;
    bool failed_ = false;
};

// The index after the last track that follows on from tracks[from] without a gap.
std::size_t endOfRun(const std::vector<TrackInfo> &tracks, std::size_t from) {
    // With tracks at sectors 0-99, 100-199 and 250-300, starting from 0 gives 2 and starting from
    // 2 gives 3. The result is at least from + 1, so a run is not empty.
    std::size_t to = from + 1;
    while (to < tracks.size() && tracks[to].firstSector == tracks[to - 1].lastSector + 1) ++to;
    return to;
}

}  // namespace

const char *statusName(TrackStatus status) {
    switch (status) {
    case TrackStatus::kVerified:
        return "verified";
    case TrackStatus::kRead:
        return "read";
    case TrackStatus::kSkipped:
        return "skipped";
    case TrackStatus::kMismatch:
        return "mismatch";
    case TrackStatus::kGaveUp:
        return "unreadable";
    case TrackStatus::kInterrupted:
        return "interrupted";
    case TrackStatus::kFailed:
        return "failed";
    }
    // Catches a value that none of the cases names.
    return "failed";
}

Ripper::Ripper(GlamberLibrary &library, SectorSource &source, RipOptions options)
    : library_(library), source_(source), options_(std::move(options)) {}

std::vector<TrackReport> Ripper::ripTracks(const std::vector<TrackInfo> &tracks, const std::vector<TrackInfo> &disc) {
    // Parallel reading needs a way to open further sources and more than one track to share out.
    // Otherwise a single source reads all tracks, and adjoining ones are read as one stretch.
    if (options_.contexts > 1 && options_.openSource && tracks.size() > 1) return ripInParallel(tracks, disc);
    std::vector<TrackReport> reports(tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) reports[i].track = tracks[i];
    ripThrough(source_, reports, disc);
    return reports;
}

// Each reader takes a whole track at a time, so here a stretch is never longer than one track. The
// onTrackBegun and onTrackDone callbacks run during the reading and must cope with calls from
// several threads at once. The result keeps the order of tracks, whichever thread finished first.
std::vector<TrackReport> Ripper::ripInParallel(const std::vector<TrackInfo> &tracks,
                                               const std::vector<TrackInfo> &disc) {
    std::vector<TrackReport> reports(tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) reports[i].track = tracks[i];
    std::vector<char> taken(tracks.size(), 0);  // not vector<bool>: threads set their own entries
    std::atomic<std::size_t> next{0};
    auto reader = [&](SectorSource &source) {
        // The abort flag is tested before a number is drawn, so an interrupted reader does not
        // claim a track it will not read. fetch_add gives each index to one reader only.
        for (std::size_t i; !abortFlag_ && (i = next.fetch_add(1)) < tracks.size();) {
            // ripThrough works on a list of its own, so the threads share no report while reading.
            std::vector<TrackReport> one{reports[i]};
            ripThrough(source, one, disc);
            reports[i] = one.front();
            taken[i] = 1;  // each index is written by one thread; read after the joins
        }
    };
    std::vector<std::thread> threads;
    // There are no more readers than tracks: 4 contexts and 2 tracks give 2. The calling thread is
    // one of them and uses source_, which is why the loop starts at 1.
    const int count = std::min<int>(options_.contexts, static_cast<int>(tracks.size()));
    for (int n = 1; n < count; ++n) {
        threads.emplace_back([&, n] {
            std::unique_ptr<SectorSource> own = options_.openSource(n);
            if (own) reader(*own);  // without one, the others take its tracks
        });
    }
    reader(source_);
    for (std::thread &t : threads) t.join();
    // An interruption leaves tracks no thread took: the report ends where
    // the reading did, with the tracks that were under way.
    std::vector<TrackReport> ripped;
    for (std::size_t i = 0; i < tracks.size(); ++i)
        if (taken[i]) ripped.push_back(reports[i]);
    return ripped;
}

// Fills the reports in place, stretch by stretch. When a track proves unreadable, the stretch ends
// there and a new one begins at the track after it, so the remaining tracks are still read. An
// interruption ends the loop.
void Ripper::ripThrough(SectorSource &source, std::vector<TrackReport> &reports, const std::vector<TrackInfo> &disc) {
    std::vector<TrackInfo> tracks;
    for (const TrackReport &r : reports) tracks.push_back(r.track);
    if (tracks.empty()) return;
    // Counts for the tracks at hand only: a reader of one track holds no
    // counts for the rest of the disc.
    ReadCounts counts(tracks.front().firstSector, std::min(tracks.back().lastSector, source.sectorCount() - 1));
    std::size_t done = 0;  // tracks with a final status
    bool stopped = false;
    while (done < tracks.size() && !stopped) {
        const std::size_t runEnd = endOfRun(tracks, done);
        TracksSink sink(reports, done, disc, options_, counts);
        // A fresh copy for each stretch, so that the check points of an earlier one do not pile
        // up.
        StretchSettings reading = options_.reading;
        for (std::size_t i = done; i < runEnd; ++i) reading.checkAfter.push_back(tracks[i].lastSector);
        StretchResult result = ripStretch(library_, source, tracks[done].firstSector, tracks[runEnd - 1].lastSector,
                                          reading, sink, &abortFlag_, &counts);
        std::size_t stuck = sink.unfinished();
        // The restarts are known for the stretch as a whole, so each track begun in it gets the
        // same number. If a stretch of tracks 0 to 2 stops in track 1, tracks 0 and 1 get it;
        // after a complete stretch, runEnd keeps the loop within bounds.
        for (std::size_t i = done; i < std::min(stuck + 1, runEnd); ++i) reports[i].restarts = result.restarts;
        if (result.end == StretchEnd::kComplete) {
            done = runEnd;
            continue;
        }
        TrackReport &report = reports[stuck];
        switch (result.end) {
        case StretchEnd::kGaveUp: {
            report.status = TrackStatus::kGaveUp;
            char text[200];
            std::snprintf(text, sizeof text,
                          "stuck at sector %d: nothing near it could be verified after reading %ld sectors",
                          result.stuckAt, options_.reading.giveUpAfterSectors);
            report.message = text;
            break;
        }
        case StretchEnd::kInterrupted:
            report.status = TrackStatus::kInterrupted;
            stopped = true;
            break;
        case StretchEnd::kNoContext:
            report.status = TrackStatus::kFailed;
            report.message = "the verified reading library could not start a rip (out of memory?)";
            break;
        default:
            break;  // the sink already said why
        }
        done = stuck + 1;
        // Tracks after the interrupted one were not begun, so their reports are dropped.
        if (stopped) reports.resize(done);
    }
    for (TrackReport &report : reports) addCounts(report, counts);
}

// Pairs the passes by track number, and an incomplete test track leaves its copy as it was. Equal
// checksums do not improve a status: a copy that was merely read stays kRead. Unequal ones replace
// even kVerified with kMismatch.
void combineTestAndCopy(const std::vector<TrackReport> &test, std::vector<TrackReport> &copy) {
    for (TrackReport &c : copy) {
        for (const TrackReport &t : test) {
            if (t.track.number != c.track.number || !t.complete()) continue;
            c.testCrc32 = t.crc32;
            if (c.complete() && t.crc32 != c.crc32) {
                c.status = TrackStatus::kMismatch;
                c.message = "the test and the copy pass read different audio";
            }
        }
    }
}

}  // namespace ripcore

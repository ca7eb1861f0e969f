/*
 * Carries the work around a rip: disc identifiers, metadata, offset search, file names and tags,
 * verdicts, cue sheet and log. prepare has to run first, because it fills the facts, the database
 * answer and the metadata that the other steps read. planTracks then settles the track list and
 * options before ripping, and finish judges the reports and writes the files afterwards.
 */
#include "ripcore/rip_extras.h"

#include <algorithm>

#include "ripcore/cue_writer.h"
#include "ripcore/tag_texts.h"

namespace ripcore {

RipExtras::RipExtras(ExtrasRequest request, const CdioSource &disc, std::string sourcePath)
    : request_(std::move(request)), disc_(disc), sourcePath_(std::move(sourcePath)) {}

// A disc without identifiers only adds a warning; the result depends on gatherRipMetadata alone.
bool RipExtras::prepare(std::string &error) {
    std::string why;
    haveFacts_ = discFactsOf(disc_.toc(), facts_, why);
    if (!haveFacts_)
        metadata_.warnings.push_back("no disc identifiers: " + why);
    else if (request_.lookUp || request_.findOffset)
        answer_ = askAccurateRip(request_.database, disc_.toc(), facts_);
    std::vector<int> numbers;
    for (const TrackInfo &t : disc_.audioTracks()) numbers.push_back(t.number);
    RipMetadataRequest wanted{request_.metadataFile, request_.albumOptions};
    return gatherRipMetadata(sourcePath_, numbers, wanted, metadata_, error);
}

// The correction is measured against the samples as the source gives them, so the source must not
// apply an offset already. The returned reference is to a member that the next call overwrites.
const FoundOffset &RipExtras::findOffset(SectorSource &uncorrected, const std::vector<TrackInfo> &tracks) {
    offset_ =
        haveFacts_ ? findOffsetOnDisc(uncorrected, tracks, disc_.audioTracks(), disc_.toc(), answer_) : FoundOffset{};
    if (!haveFacts_) offset_.note = "the disc has no identifiers to look it up by";
    return offset_;
}

void RipExtras::planTracks(SectorSource &corrected, std::vector<TrackInfo> &tracks, RipOptions &options) {
    const TrackInfo &first = disc_.audioTracks().front();
    // Only an audio track 1 can have audio hidden before it.
    if (first.number == disc_.toc().firstTrackNumber && first.firstSector > 0) {
        lookForHiddenAudio(corrected, first.firstSector, facts_);
        // Looks at the front of the list, so tracks must be in disc order.
        const bool firstChosen = !tracks.empty() && tracks.front().number == first.number;
        if (request_.hiddenTrack && facts_.hiddenAudio && firstChosen)
            tracks.insert(tracks.begin(), TrackInfo{0, 0, first.firstSector - 1});
    }
    // Collected after the hidden track is put in, so track 0 gets a file name and tags too.
    std::vector<int> numbers;
    for (const TrackInfo &t : tracks) numbers.push_back(t.number);
    const std::vector<std::string> names = trackFileNames(request_.nameTemplate, metadata_.disc, numbers);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        options.fileNames[tracks[i].number] = names[i];
        options.flacTags[tracks[i].number] = vorbisComments(metadata_.disc, tracks[i].number);
    }
}

// Hands out pointers into this object, which must outlive the run settings.
void RipExtras::describe(RunSettings &run) const {
    run.disc = haveFacts_ ? &facts_ : nullptr;
    if (request_.findOffset) run.foundOffset = &offset_;
}

void RipExtras::judge(TrackReport &report) const {
    // judgeTracks takes a list, so a copy is judged and just its verdict is brought back.
    std::vector<TrackReport> one{report};
    if (haveFacts_ && facts_.accurateRipAsked) judgeTracks(answer_, disc_.toc(), one);
    report.accurateRip = one.front().accurateRip;
}

bool RipExtras::finish(const LogSettings &settings, const std::string &outputDirectory,
                       std::vector<TrackReport> &reports, RunSettings &run, std::string &error) {
    if (haveFacts_ && facts_.accurateRipAsked) judgeTracks(answer_, disc_.toc(), reports);
    describe(run);
    const std::string cuePath = outputDirectory + "/disc.cue";
    if (!writeCueSheet(cuePath, metadata_.disc, cueFilesOf(disc_.audioTracks(), metadata_.pregapStarts, reports),
                       error))
        return false;
    run.files.push_back(cuePath);
    if (!request_.writeLog) return true;
    LogSettings log = settings;
    // Copied after the cue sheet is added and before the log is, so the log lists the cue sheet
    // but not itself.
    log.run = run;
    log.disc = run.disc;
    const std::string logPath = outputDirectory + "/rip.log";
    if (!writeLogFile(logPath, ripLogOf(log, reports), error)) return false;
    run.files.push_back(logPath);
    return true;
}

}  // namespace ripcore

/*
 * Passes sector reads on to an inner source and spoils them as a profile of probabilities directs.
 * read() trims the request and serves anchored ones unshifted; for the others it draws a failure,
 * a short count and a list of frame shifts, then puts the shifted audio together and lays noise
 * over garbage sectors. All draws advance the one state_, so adding, removing or reordering a draw
 * changes the later faults of a given seed. Nothing here locks that state or scratch_, so requests
 * must come one at a time.
 */
#include "ripsim/fault_layer.h"

#include <algorithm>
#include <cstring>

namespace ripsim {

namespace {

FaultProfile jitterProfile() {
    FaultProfile p;
    p.jitterProbability = 0.7;
    p.maxJitterFrames = 12;
    return p;
}

FaultProfile dropsProfile() {
    FaultProfile p;
    p.dropProbability = 0.15;
    p.maxDropFrames = 4;
    p.duplicateProbability = 0.15;
    p.maxDuplicateFrames = 4;
    return p;
}

FaultProfile shortReadsProfile() {
    FaultProfile p;
    p.shortReadProbability = 0.2;
    p.failedReadProbability = 0.05;
    return p;
}

FaultProfile flakyProfile() {
    FaultProfile p;
    p.jitterProbability = 0.3;
    p.maxJitterFrames = 8;
    p.dropProbability = 0.05;
    p.maxDropFrames = 3;
    p.duplicateProbability = 0.05;
    p.maxDuplicateFrames = 3;
    p.shortReadProbability = 0.05;
    p.failedReadProbability = 0.02;
    return p;
}

FaultProfile garbageStretchProfile(SectorRange span) {
    FaultProfile p;
    // A span of 0..100 has its middle at 50 and gets 49..51. The clamps keep short spans inside
    // their bounds: 10..11 gets just those two sectors.
    int middle = span.first + (span.last - span.first) / 2;
    p.garbageStretches.push_back({std::max(span.first, middle - 1), std::min(span.last, middle + 1)});
    return p;
}

}  // namespace

const std::vector<std::string> &faultPresetNames() {
    static const std::vector<std::string> names = {"clean",           "jitter",      "drops",
                                                   "garbage-stretch", "short-reads", "flaky"};
    return names;
}

// The names are repeated from faultPresetNames(), so a new preset has to be added in both places.
std::optional<FaultProfile> faultPreset(const std::string &name, SectorRange span) {
    if (name == "clean") return FaultProfile{};
    if (name == "jitter") return jitterProfile();
    if (name == "drops") return dropsProfile();
    if (name == "garbage-stretch") return garbageStretchProfile(span);
    if (name == "short-reads") return shortReadsProfile();
    if (name == "flaky") return flakyProfile();
    return std::nullopt;
}

FaultLayer::FaultLayer(ripcore::SectorSource &inner, FaultProfile profile, std::uint64_t seed)
    : inner_(inner), profile_(std::move(profile)), state_(seed ^ 0x6a09e667f3bcc909ULL) {}

std::uint64_t FaultLayer::next() {
    // splitmix64: small, fast, and the same sequence on every platform.
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

bool FaultLayer::chance(double probability) {
    // Returns without a draw, so a fault that is switched off does not disturb the sequence for
    // the others.
    if (probability <= 0) return false;
    // The top 53 bits divided by 2^53 give a value from 0 up to but not including 1, which a
    // double holds exactly. A probability of 1 therefore hits every time.
    return static_cast<double>(next() >> 11) / 9007199254740992.0 < probability;
}

long FaultLayer::between(long low, long high) {
    if (high <= low) return low;
    // between(1, 12) adds a remainder of 0..11 to 1, so both ends can come up.
    return low + static_cast<long>(next() % static_cast<std::uint64_t>(high - low + 1));
}

std::vector<FaultLayer::Shift> FaultLayer::drawShifts(long frames) {
    std::vector<Shift> shifts;
    if (profile_.maxJitterFrames > 0 && chance(profile_.jitterProbability)) {
        long by = between(1, profile_.maxJitterFrames);
        shifts.push_back({0, (next() & 1) ? by : -by});
        ++stats_.jittered;
    }
    if (frames > 1 && profile_.maxDropFrames > 0 && chance(profile_.dropProbability)) {
        // A positive shift loses frames: with {100, 3}, output frame 100 comes from source frame
        // 103, and 100..102 are never seen. Position is drawn before amount, an order the braces
        // guarantee.
        shifts.push_back({between(1, frames - 1), between(1, profile_.maxDropFrames)});
        ++stats_.drops;
    }
    if (frames > 1 && profile_.maxDuplicateFrames > 0 && chance(profile_.duplicateProbability)) {
        // A negative shift repeats frames: with {100, -3}, output frame 100 comes from source
        // frame 97, so 97..99 appear twice.
        shifts.push_back({between(1, frames - 1), -between(1, profile_.maxDuplicateFrames)});
        ++stats_.duplicates;
    }
    // Drops and duplicates start at frame 1 or later, so a jitter shift at frame 0 sorts first;
    // read() relies on ascending positions.
    std::sort(shifts.begin(), shifts.end(), [](const Shift &a, const Shift &b) { return a.atFrame < b.atFrame; });
    return shifts;
}

void FaultLayer::fillGarbage(int firstSector, int count, std::uint8_t *dest) {
    for (int j = 0; j < count; ++j) {
        int sector = firstSector + j;
        bool bad = std::any_of(profile_.garbageStretches.begin(), profile_.garbageStretches.end(),
                               [sector](const SectorRange &r) { return r.contains(sector); });
        if (!bad) continue;
        std::uint8_t *p = dest + static_cast<std::size_t>(j) * ripcore::kSectorBytes;
        // Noise is laid down 8 bytes at a time, so kSectorBytes must be a multiple of 8 or the
        // last copy would run past the sector.
        for (int i = 0; i < ripcore::kSectorBytes; i += 8) {
            std::uint64_t v = next();
            std::memcpy(p + i, &v, 8);
        }
        ++stats_.garbageSectors;
    }
}

bool FaultLayer::isAnchored(int firstSector, int count) const {
    const int lastSector = firstSector + count - 1;
    // With a span of 100..199, a request for 190..199 is anchored by its end, while 150..159 is
    // not anchored.
    return std::any_of(profile_.anchoredSpans.begin(), profile_.anchoredSpans.end(),
                       [=](const SectorRange &r) { return firstSector == r.first || lastSector == r.last; });
}

int FaultLayer::read(int firstSector, int count, void *dest) {
    ++stats_.requests;
    count = ripcore::sectorsToDeliver(firstSector, count, sectorCount());
    if (count < 0) return -1;
    if (isAnchored(firstSector, count)) {
        ++stats_.anchored;
        int got = inner_.read(firstSector, count, dest);
        if (got > 0) fillGarbage(firstSector, got, static_cast<std::uint8_t *>(dest));
        return got;
    }
    if (chance(profile_.failedReadProbability)) {
        ++stats_.failedReads;
        return -1;
    }
    int deliver = count;
    if (chance(profile_.shortReadProbability)) {
        // Short by at least one sector: a request for 10 delivers 0..9.
        deliver = static_cast<int>(between(0, count - 1));
        ++stats_.shortReads;
    }
    if (deliver == 0) return 0;

    const long frames = static_cast<long>(deliver) * ripcore::kFramesPerSector;
    const std::vector<Shift> shifts = drawShifts(frames);
    const long base = static_cast<long>(firstSector) * ripcore::kFramesPerSector;
    auto *out = static_cast<std::uint8_t *>(dest);
    // A lone shift at frame 0 is jitter without a drop or duplicate.
    if (shifts.empty() || (shifts.size() == 1 && shifts[0].atFrame == 0)) {
        // The read is the source moved as a whole (or not at all): no window to cut up.
        const long valid = ripcore::readFrames(inner_, base + (shifts.empty() ? 0 : shifts[0].by), frames, out);
        if (valid < 0) return static_cast<int>(valid);
        const int delivered = static_cast<int>(std::min(valid, frames) / ripcore::kFramesPerSector);
        fillGarbage(firstSector, delivered, out);
        return delivered;
    }
    // Shifts add up along the read. Jitter of -5 at frame 0 and a drop of 3 at frame 100 give
    // totals of -5 and -2, so lowest is -5, highest stays 0, and the window starts 5 frames early
    // and is 5 frames longer.
    long lowest = 0, highest = 0, total = 0;
    for (const Shift &s : shifts) {
        total += s.by;
        lowest = std::min(lowest, total);
        highest = std::max(highest, total);
    }

    // Read the whole source window the shifted frames come from, then copy
    // each stretch between two shift points from its place in the window.
    const long windowStart = base + lowest;
    const long windowFrames = frames + highest - lowest;
    scratch_.resize(static_cast<std::size_t>(windowFrames) * ripcore::kFrameBytes);
    long valid = ripcore::readFrames(inner_, windowStart, windowFrames, scratch_.data());
    if (valid < 0) return static_cast<int>(valid);

    long shift = 0, firstMissing = frames;
    // n shifts cut the output into n + 1 stretches, each copied with the sum of the shifts before
    // it. In the example above, output 0..99 comes from window frames 0..99 and output 100 from
    // window frame 103, which leaves out 100..102.
    for (std::size_t k = 0; k <= shifts.size(); ++k) {
        if (k > 0) shift += shifts[k - 1].by;
        long from = k == 0 ? 0 : shifts[k - 1].atFrame;
        long to = k < shifts.size() ? shifts[k].atFrame : frames;
        if (k < shifts.size() && shifts[k].atFrame == 0) continue;
        // Two shifts at the same frame leave an empty stretch between them.
        if (to <= from) continue;
        long source = from + shift + base - windowStart;
        std::memcpy(out + from * ripcore::kFrameBytes, scratch_.data() + source * ripcore::kFrameBytes,
                    static_cast<std::size_t>(to - from) * ripcore::kFrameBytes);
        // Finds the first output frame the source could not fill: a stretch from 100 with source
        // 103 and 150 valid frames is good up to frame 146, so 147 is the first missing.
        if (source + (to - from) > valid) firstMissing = std::min(firstMissing, from + std::max(0L, valid - source));
    }
    // Rounded down to whole sectors, so a sector with a missing frame is not counted as delivered.
    int delivered = static_cast<int>(firstMissing / ripcore::kFramesPerSector);
    fillGarbage(firstSector, delivered, out);
    return delivered;
}

}  // namespace ripsim

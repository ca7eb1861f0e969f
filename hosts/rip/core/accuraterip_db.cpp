/*
 * Turns a database answer's bytes into blocks of track entries and judges a track's two checksums
 * against them. Parsing is all or nothing: the first malformed block, or one for another disc,
 * leaves only an error. The readable flag, set last, lets judgeTrack tell an answer it cannot use
 * from one that lacks the track.
 */
#include "ripcore/accuraterip_db.h"

namespace ripcore {

namespace {

// One byte of track count and three 32-bit numbers: 1 + 3 * 4.
constexpr std::size_t kHeaderBytes = 13;
constexpr std::size_t kEntryBytes = 9;

// Works at any alignment and on any host byte order: 78 56 34 12 gives 0x12345678. The caller has
// to make sure that four bytes are there.
std::uint32_t little32(const std::uint8_t *p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

AccurateRipAnswer unreadable(const std::string &why) {
    AccurateRipAnswer answer;
    answer.error = "database answer unreadable: " + why;
    return answer;
}

}  // namespace

AccurateRipAnswer parseAccurateRipAnswer(const std::uint8_t *bytes, std::size_t size, const AccurateRipDiscId &disc) {
    if (size == 0 || !bytes) return unreadable("it is empty");
    if (size > kMaxAccurateRipAnswerBytes)
        return unreadable(std::to_string(size) + " bytes, more than " + std::to_string(kMaxAccurateRipAnswerBytes));
    AccurateRipAnswer answer;
    // Blocks follow one another without a count, so they must end exactly at size: a single stray
    // byte after the last one is taken for a header cut short.
    for (std::size_t at = 0; at < size;) {
        const std::string where =
            "block " + std::to_string(answer.blocks.size() + 1) + " at byte " + std::to_string(at);
        if (size - at < kHeaderBytes) return unreadable(where + " is cut short");
        AccurateRipBlock block;
        block.disc.trackCount = bytes[at];
        block.disc.id1 = little32(bytes + at + 1);
        block.disc.id2 = little32(bytes + at + 5);
        block.disc.freedb = little32(bytes + at + 9);
        at += kHeaderBytes;
        if (block.disc != disc)
            return unreadable(where + " is for disc " + accurateRipIdText(block.disc) + ", not " +
                              accurateRipIdText(disc));
        const std::size_t entries = static_cast<std::size_t>(block.disc.trackCount);
        // The division rounds down to whole entries: 12 tracks with 107 bytes left give 11, which
        // is too few.
        if ((size - at) / kEntryBytes < entries) return unreadable(where + " is cut short");
        for (std::size_t track = 0; track < entries; ++track, at += kEntryBytes)
            block.tracks.push_back({bytes[at], little32(bytes + at + 1), little32(bytes + at + 5)});
        answer.blocks.push_back(std::move(block));
    }
    answer.readable = true;
    return answer;
}

const char *accurateRipStatusText(AccurateRipStatus status) {
    switch (status) {
    case AccurateRipStatus::Accurate:
        return "accurate";
    case AccurateRipStatus::NotAccurate:
        return "not accurate";
    case AccurateRipStatus::NotInDatabase:
        return "not in database";
    case AccurateRipStatus::Unavailable:
        break;
    }
    return "unavailable";
}

AccurateRipVerdict judgeTrack(const AccurateRipAnswer &answer, int trackNumber, std::uint32_t v1, std::uint32_t v2) {
    AccurateRipVerdict verdict;
    if (!answer.readable) return verdict;
    verdict.status = AccurateRipStatus::NotInDatabase;
    int bestV1 = 0, bestV2 = 0;
    for (const AccurateRipBlock &block : answer.blocks) {
        if (trackNumber < 1 || trackNumber > static_cast<int>(block.tracks.size())) continue;
        const AccurateRipEntry &entry = block.tracks[static_cast<std::size_t>(trackNumber - 1)];
        if (entry.confidence == 0) continue;  // an entry no rip vouches for
        verdict.totalConfidence += entry.confidence;
        // The best match is the largest single confidence, not a sum: matches of 5 and 12 beside
        // another checksum's 3 give 12 of a total of 20.
        if (entry.checksum == v2 && entry.confidence > bestV2) bestV2 = entry.confidence;
        if (entry.checksum == v1 && entry.confidence > bestV1) bestV1 = entry.confidence;
    }
    if (verdict.totalConfidence == 0) return verdict;
    verdict.status = AccurateRipStatus::NotAccurate;
    // A v2 match wins even over a v1 match of higher confidence.
    if (bestV2 > 0) {
        verdict = {AccurateRipStatus::Accurate, 2, bestV2, verdict.totalConfidence};
    } else if (bestV1 > 0) {
        verdict = {AccurateRipStatus::Accurate, 1, bestV1, verdict.totalConfidence};
    }
    return verdict;
}

}  // namespace ripcore

// libFuzzer target: glamber driven through its exports, with a host read
// function whose answers come from the input.
//
// Input: a 15-byte plan (mode, range, sectors per request, retry limit,
// fixed overlap, a second range and request size to switch to between two
// reads, where the abort flag is set), then two bytes per host read: what
// that read does (deliver exactly, short, an error status, -999, data early
// or late by some words, garbage, more than asked, nothing) and whether it
// leaves errno at ENOMEDIUM or changes the sectors per request. When the
// script runs out, every read delivers exactly.
//
// The "disc" holds a known word at every position, so delivered sectors
// can be checked: without checking, a sector is what the host last wrote
// for it (or silence where the host wrote nothing); in a checking mode, as
// long as no garbage was read, it is the disc, shifted by no more than the
// largest shift the host used (or silence after a skip, or without verify). Also checked:
// every request lies inside the range and is no larger than asked for, the
// progress codes and the positions of read reports, a null result only
// with the abort flag set, silence past the range's end, and that once
// every read is exact a read ends within a bounded number of block reads.
// A cap on host reads sets the abort flag, since mode 255 reads for ever on
// data that never agrees.
#include "fuzz_support.h"
#include "glamber/glamber.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

namespace {

constexpr int kSectorWords = GLAMBER_SECTOR_WORDS;
constexpr int kMostRangeSectors = 48;
constexpr int kDiscSectors = 256 + kMostRangeSectors + 8;
constexpr int kBlockSectors = 150;
constexpr int kMostHostReads = 1500;  // for a whole input
constexpr long kMostSectorsRequested = 1500;
// Block reads a read may need once every read is exact, from what
// docs/glamber.md promises: an engine locked off its place gives up after
// kPassesBeforeFreshStart block reads without a sector and starts afresh; the
// first sector after a fresh start may start it afresh at most
// kFreshStartsForFirstSector more times; and each start needs up to
// kPassesToJoinOneSectorRequests passes before one-sector requests are joined
// (the sectors around read again exactly as the time before, then verified).
constexpr int kPassesBeforeFreshStart = 30;
constexpr int kFreshStartsForFirstSector = 2;
constexpr int kPassesToJoinOneSectorRequests = 4;
constexpr int kExactBlockReadBudget =
    kPassesBeforeFreshStart + (1 + kFreshStartsForFirstSector) * kPassesToJoinOneSectorRequests;

const int kModes[16] = {0, 2, 8, 16, 32, 64, 128, 255, 223, 1, 4, 5, 33, 36, 37, 0x7FFFFFFF};

// The known content of position w (nonzero, so that silence stands out).
std::int16_t discWord(long w) {
    std::uint32_t x = static_cast<std::uint32_t>(w) * 2654435761u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return static_cast<std::int16_t>((x & 0xFFFF) | 1);
}

const std::vector<std::int16_t> &discSamples() {
    static const std::vector<std::int16_t> words = [] {
        std::vector<std::int16_t> all(static_cast<std::size_t>(kDiscSectors) * kSectorWords);
        for (std::size_t w = 0; w < all.size(); ++w) all[w] = discWord(static_cast<long>(w));
        return all;
    }();
    return words;
}

struct Range {
    int first = 0;
    int last = 0;
    int sectors() const { return last - first + 1; }
};

// What the host handle points at: the sectors per request first, as the
// library reads it.
struct HostHandle {
    std::int32_t sectorsPerRequest = 1;
};

struct Expectation {
    int code;
    int value;
};

struct Harness {
    fuzz::InputReader script{nullptr, 0};
    HostHandle handle;
    Range range;
    int mode = 0;
    bool checking = false;
    volatile int abortFlag = 0;

    int hostReads = 0;
    long sectorsRequested = 0;
    int abortAtHostRead = 0;  // 0: never
    bool capHit = false;      // the harness set the flag because of a cap
    int exactReadsThisCall = 0;
    int exactReadBudget = 0;
    int largestShift = 0;  // words
    int previousSectorsPerRequest = 1;
    bool garbageRead = false;
    bool skipSeen = false;
    bool progressWanted = true;
    int hostReadsThisCall = 0;
    int reportsThisCall = 0;
    std::deque<Expectation> expectedReports;
    std::int16_t *lastWritten = nullptr;  // kDiscSectors sectors
};

// What the host last wrote for each sector; kept between inputs (and
// cleared with memset) because allocating it per input cost more than the
// rest of a fast-mode input.
std::int16_t *clearedLastWritten() {
    static std::vector<std::int16_t> words(static_cast<std::size_t>(kDiscSectors) * kSectorWords);
    std::memset(words.data(), 0, words.size() * sizeof words[0]);
    return words.data();
}

Harness *g_harness = nullptr;

int exactBudget(const Harness &h) {
    const int blockSectors = std::min(kBlockSectors, h.range.sectors() + 2);
    const int perRequest = std::max(1, std::min(h.handle.sectorsPerRequest, h.previousSectorsPerRequest));
    return kExactBlockReadBudget * ((blockSectors + perRequest - 1) / perRequest + 1);
}

// A change inside a read (from the host read function) takes effect at the
// next block read, so the read in progress gets the budget of the smaller
// requests too: a budget fixed at the read's start counted 87-sector block
// reads while the read went on one sector at a time.
void setSectorsPerRequest(Harness &h, int sectors) {
    h.previousSectorsPerRequest = h.handle.sectorsPerRequest;
    h.handle.sectorsPerRequest = sectors;
    h.exactReadBudget = std::max(h.exactReadBudget, exactBudget(h));
}

void fillShifted(std::int16_t *dest, int firstSector, int count, int shift) {
    const std::vector<std::int16_t> &disc = discSamples();
    const long begin = static_cast<long>(firstSector) * kSectorWords + shift;
    const long words = static_cast<long>(count) * kSectorWords;
    const long from = std::max(0L, -begin);
    const long to = std::min(words, static_cast<long>(disc.size()) - begin);
    std::memset(dest, 0, words * sizeof *dest);
    if (to > from) std::memcpy(dest + from, disc.data() + begin + from, (to - from) * sizeof *dest);
}

void fillGarbage(std::uint8_t *dest, int count, std::uint32_t seed) {
    for (long i = 0; i < static_cast<long>(count) * GLAMBER_SECTOR_BYTES; ++i) {
        seed = seed * 1103515245u + 12345u;
        dest[i] = static_cast<std::uint8_t>(seed >> 16);
    }
}

void remember(Harness &h, const void *dest, int firstSector, int count, int delivered) {
    const auto *words = static_cast<const std::int16_t *>(dest);
    for (int s = 0; s < count && firstSector + s < kDiscSectors; ++s) {
        std::int16_t *kept = &h.lastWritten[static_cast<std::size_t>(firstSector + s) * kSectorWords];
        if (s < delivered) {
            std::memcpy(kept, words + static_cast<std::size_t>(s) * kSectorWords, GLAMBER_SECTOR_BYTES);
        } else {
            std::memset(kept, 0, GLAMBER_SECTOR_BYTES);
        }
    }
}

int hostRead(void *handle, void *dest, int firstSector, int count) {
    Harness &h = *g_harness;
    FUZZ_CHECK(handle == &h.handle, "host read with a foreign handle");
    FUZZ_CHECK(dest != nullptr, "host read without a destination");
    FUZZ_CHECK(h.expectedReports.empty(), "read report missing before the next host read");
    FUZZ_CHECK(firstSector >= h.range.first && count >= 1 && firstSector + count - 1 <= h.range.last,
               "request %d+%d outside the range %d..%d", firstSector, count, h.range.first, h.range.last);
    const int allowed = std::min(kBlockSectors, std::max(h.handle.sectorsPerRequest, h.previousSectorsPerRequest));
    FUZZ_CHECK(count <= allowed, "request of %d sectors, at most %d asked for", count, allowed);
    ++h.hostReads;
    ++h.hostReadsThisCall;
    h.sectorsRequested += count;

    const bool scripted = !h.script.empty();
    const std::uint8_t action = h.script.u8();
    const std::uint8_t argument = h.script.u8();
    if (!scripted) ++h.exactReadsThisCall;

    auto *bytes = static_cast<std::uint8_t *>(dest);
    int result = count;
    switch (action & 7) {
    case 0:
        fillShifted(static_cast<std::int16_t *>(dest), firstSector, count, 0);
        break;
    case 1:  // short
        result = argument % count;
        fillShifted(static_cast<std::int16_t *>(dest), firstSector, result, 0);
        break;
    case 2:  // an error status
        result = -1 - argument;
        break;
    case 3:
        result = GLAMBER_READ_ABANDON;
        break;
    case 4: {  // early or late by up to 127 frames
        const int shift = 2 * static_cast<std::int8_t>(argument);
        h.largestShift = std::max(h.largestShift, std::abs(shift));
        fillShifted(static_cast<std::int16_t *>(dest), firstSector, count, shift);
        break;
    }
    case 5:
        h.garbageRead = true;
        fillGarbage(bytes, count, argument * 7919u + static_cast<std::uint32_t>(h.hostReads));
        break;
    case 6:  // more than asked for
        fillShifted(static_cast<std::int16_t *>(dest), firstSector, count, 0);
        result = count + 1 + argument;
        break;
    case 7:
        result = 0;
        break;
    }
    if (result != GLAMBER_READ_ABANDON) {
        const int delivered = std::min(std::max(result, 0), count);
        remember(h, dest, firstSector, count, delivered);
        if (h.progressWanted) {
            if (delivered < count)
                h.expectedReports.push_back({GLAMBER_PROGRESS_READ_ERROR, (firstSector + delivered) * kSectorWords});
            h.expectedReports.push_back({GLAMBER_PROGRESS_READ, (firstSector + count - 1) * kSectorWords});
        }
    }
    if (action & 0x10) setSectorsPerRequest(h, 1 + argument % 40);
    if (h.abortAtHostRead != 0 && h.hostReads == h.abortAtHostRead) h.abortFlag = 1;
    if (h.hostReads >= kMostHostReads || h.sectorsRequested >= kMostSectorsRequested ||
        h.exactReadsThisCall > h.exactReadBudget) {
        h.capHit = true;
        h.abortFlag = 1;
    }
    // A host on Linux leaves ENOMEDIUM behind when the disc is gone.
    if (action & 0x08) errno = ENOMEDIUM;
    return result;
}

void onProgress(int value, int code) {
    Harness &h = *g_harness;
    ++h.reportsThisCall;
    switch (code) {
    case GLAMBER_PROGRESS_READ:
    case GLAMBER_PROGRESS_READ_ERROR: {
        FUZZ_CHECK(!h.expectedReports.empty(), "read report %d (%d) without a host read", code, value);
        const Expectation expected = h.expectedReports.front();
        h.expectedReports.pop_front();
        FUZZ_CHECK(expected.code == code && expected.value == value, "read report %d (%d), expected %d (%d)", code,
                   value, expected.code, expected.value);
        return;
    }
    case GLAMBER_PROGRESS_SKIP:
        h.skipSeen = true;
        break;
    case GLAMBER_PROGRESS_VERIFY:
    case GLAMBER_PROGRESS_EDGE_FIX:
    case GLAMBER_PROGRESS_ATOM_FIX:
    case GLAMBER_PROGRESS_DRIFT:
    case GLAMBER_PROGRESS_OVERLAP:
    case GLAMBER_PROGRESS_DROPPED:
    case GLAMBER_PROGRESS_DUPLICATED:
        break;
    default:
        fuzz::fail("progress code %d", code);
    }
    // Reports of a request come right after it, before anything else.
    FUZZ_CHECK(h.expectedReports.empty(), "report %d before the read reports of the request", code);
}

long discPosition(int sector) { return static_cast<long>(sector) * kSectorWords; }

// The disc's word at w as the host delivers it (data early or late reaches
// past the range's edges).
std::int16_t discWordDelivered(long w) {
    const std::vector<std::int16_t> &disc = discSamples();
    return w >= 0 && w < static_cast<long>(disc.size()) ? disc[w] : 0;
}

// Some position within the largest shift of w lies outside the range, where
// the library supplies silence itself.
bool nearSilence(const Harness &h, long w) {
    return w - h.largestShift < discPosition(h.range.first) || w + h.largestShift >= discPosition(h.range.last + 1);
}

// A word of the disc near w, within the largest shift used.
bool nearTruth(const Harness &h, long w, std::int16_t word, int &shift) {
    if (discWordDelivered(w + shift) == word) return true;
    for (int s = -h.largestShift; s <= h.largestShift; ++s) {
        if (discWordDelivered(w + s) == word) {
            shift = s;
            return true;
        }
    }
    return false;
}

void checkSector(const Harness &h, const std::int16_t *sector, int number) {
    const long begin = discPosition(number);
    const bool pastEnd = number > h.range.last;
    if (!h.checking) {
        const std::int16_t *written =
            number < kDiscSectors ? &h.lastWritten[static_cast<std::size_t>(number) * kSectorWords] : nullptr;
        for (int i = 0; i < kSectorWords; ++i) {
            const bool silence = sector[i] == 0;
            FUZZ_CHECK(silence || (!pastEnd && written && sector[i] == written[i]),
                       "mode %d, sector %d word %d: %d is neither silence nor what the host delivered", h.mode, number,
                       i, sector[i]);
        }
        return;
    }
    if (h.garbageRead) return;
    // Only comparison keeps words the host never delivered out of the
    // result; with overlap matching alone they come out as silence.
    const bool silenceAllowed = h.skipSeen || (h.mode & GLAMBER_MODE_VERIFY) == 0;
    int shift = 0;
    for (int i = 0; i < kSectorWords; ++i) {
        if (sector[i] == 0 && (silenceAllowed || nearSilence(h, begin + i))) continue;
        FUZZ_CHECK(nearTruth(h, begin + i, sector[i], shift),
                   "mode %d, sector %d word %d: %d is not the disc's word within %d words%s", h.mode, number, i,
                   sector[i], h.largestShift, pastEnd ? " (past the range's end)" : "");
    }
}

struct Plan {
    int mode;
    Range range;
    int sectorsPerRequest;
    int retryLimit;
    int fixedOverlap;  // 0: not fixed
    int sectorsPastEnd;
    int abortAtHostRead;
    int abortBeforeRead;  // 0: never
    int switchAfter;      // 0: never
    Range secondRange;
    int secondSectorsPerRequest;
    bool useFmp35;
    bool progress;
};

Plan readPlan(fuzz::InputReader &in) {
    Plan plan{};
    const std::uint8_t modeByte = in.u8();
    plan.mode = kModes[modeByte & 15];
    plan.useFmp35 = modeByte & 0x10;
    plan.progress = !(modeByte & 0x20);
    plan.range.first = in.u8();
    plan.range.last = plan.range.first + in.u8() % kMostRangeSectors;
    plan.sectorsPerRequest = 1 + in.u8() % 160;
    plan.retryLimit = static_cast<std::int8_t>(in.u8());
    const std::uint8_t overlap = in.u8();
    plan.fixedOverlap = overlap == 0 ? 0 : overlap - 100;
    plan.sectorsPastEnd = in.u8() % 4;
    plan.abortAtHostRead = in.u16();
    plan.abortBeforeRead = in.u8();
    plan.switchAfter = in.u8();
    plan.secondRange.first = in.u8();
    plan.secondRange.last = plan.secondRange.first + in.u8() % kMostRangeSectors;
    plan.secondSectorsPerRequest = in.u8();
    in.skip(1);  // room for one more setting
    return plan;
}

enum class ReadOutcome { Delivered, Cancelled, Stop };

// One fmp35/fmp36 call with its checks.
ReadOutcome readOneSector(Harness &h, GlamberContext *context, const Plan &plan, int number, int readIndex) {
    h.hostReadsThisCall = 0;
    h.reportsThisCall = 0;
    h.exactReadsThisCall = 0;
    h.exactReadBudget = exactBudget(h);
    const bool abortOnEntry = plan.abortBeforeRead != 0 && readIndex + 1 == plan.abortBeforeRead;
    if (abortOnEntry) h.abortFlag = 1;
    const GlamberProgress progress = plan.progress ? onProgress : nullptr;
    const std::int16_t *sector = plan.useFmp35 ? fmp35(context, progress, &h.abortFlag)
                                               : fmp36(context, progress, plan.retryLimit, &h.abortFlag);
    if (h.abortFlag == 0) FUZZ_CHECK(h.expectedReports.empty(), "read reports missing at the end of a read");
    h.expectedReports.clear();
    if (abortOnEntry && sector == nullptr) {
        FUZZ_CHECK(h.hostReadsThisCall == 0 && h.reportsThisCall == 0, "a read cancelled on entry read or reported");
    }
    if (sector == nullptr) {
        FUZZ_CHECK(h.abortFlag != 0, "mode %d, sector %d: null with the abort flag clear", h.mode, number);
        if (h.capHit && h.exactReadsThisCall > h.exactReadBudget) {
            fuzz::fail(
                "mode %d, sector %d (range %d..%d): not delivered after %d exact host reads of %d sectors at most",
                h.mode, number, h.range.first, h.range.last, h.exactReadsThisCall, h.handle.sectorsPerRequest);
        }
        if (h.capHit) return ReadOutcome::Stop;
        h.abortFlag = 0;  // the host may clear the flag and read the same sector again
        return ReadOutcome::Cancelled;
    }
    checkSector(h, sector, number);
    h.abortFlag = 0;
    return ReadOutcome::Delivered;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::InputReader in(data, size);
    const Plan plan = readPlan(in);
    Harness h;
    h.lastWritten = clearedLastWritten();
    g_harness = &h;
    h.script = fuzz::InputReader(in.current(), in.remaining());
    h.mode = plan.mode;
    h.checking = (plan.mode & (GLAMBER_MODE_VERIFY | GLAMBER_MODE_OVERLAP)) != 0;
    h.abortAtHostRead = plan.abortAtHostRead;
    h.progressWanted = plan.progress;
    h.handle.sectorsPerRequest = plan.sectorsPerRequest;
    h.previousSectorsPerRequest = plan.sectorsPerRequest;

    fmp31(hostRead);
    GlamberContext *context = fmp32(&h.handle);
    FUZZ_CHECK(context != nullptr, "no context");
    fmp33(context, plan.mode);
    if (plan.fixedOverlap != 0) fmp38(context, plan.fixedOverlap);
    h.range = plan.range;
    fmp39(context, h.range.first, h.range.last);

    int number = h.range.first;
    bool switched = false;
    for (int readIndex = 0; readIndex < 2 * (kMostRangeSectors + 4); ++readIndex) {
        if (!switched && plan.switchAfter != 0 && readIndex == plan.switchAfter % (h.range.sectors() + 1)) {
            switched = true;
            h.range = plan.secondRange;
            fmp39(context, h.range.first, h.range.last);
            number = h.range.first;
            if (plan.secondSectorsPerRequest != 0) setSectorsPerRequest(h, 1 + plan.secondSectorsPerRequest % 40);
        }
        if (number > h.range.last + plan.sectorsPastEnd) break;
        const ReadOutcome outcome = readOneSector(h, context, plan, number, readIndex);
        if (outcome == ReadOutcome::Stop) break;
        if (outcome == ReadOutcome::Delivered) ++number;
    }
    fmp37(context);
    g_harness = nullptr;
    return 0;
}

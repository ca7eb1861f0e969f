// glamber through its exports: the request rules, progress codes, retry
// limit, cancellation and the results under drive faults.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "glamber_harness.h"
#include "ripsim/fault_layer.h"
#include "ripsim/simulated_disc.h"

using namespace glambertest;

namespace {

// The reports expected further down multiply out to 1176 words a sector: the request for sectors 0
// to 25 is reported as 25 * 1176 = 29400. Word counts index the 16-bit sample pointers, byte
// counts index the byte vectors, and the two must not be mixed.
constexpr int kWords = GLAMBER_SECTOR_WORDS;
constexpr int kBytes = GLAMBER_SECTOR_BYTES;
// DiscHost and the calls to cleanSectors must use the same seed and disc size, or a correct rip
// would compare as wrong. The highest range read from this disc is 3000 to 3099, so the disc must
// stay large enough to hold it.
constexpr unsigned long long kSeed = 20261220;
constexpr int kDiscSectors = 4000;

// A host over a simulated disc, optionally behind a fault layer. Requests
// that start at `trueFirst` or end at `trueLast` bypass the faults: the
// engine takes its frame from the first reads that agree, and nothing can be
// read beyond a range's ends, so reads of an end of the range that agree on a
// wrong frame shift what they cover, which no comparison can see.
struct DiscHost {
    // With the defaults of -1 no request from a range at sector 0 or above matches, so all of them
    // go through the fault layer. The read lambda captures this, so a DiscHost has to stay where
    // it was built.
    explicit DiscHost(int sectorsPerRequest, const ripsim::FaultProfile &faults = {}, std::uint64_t faultSeed = 7,
                      int trueFirst = -1, int trueLast = -1)
        : disc(kSeed, kDiscSectors),
          layer(disc, faults, faultSeed),
          host(sectorsPerRequest, [this, trueFirst, trueLast](int first, int count, unsigned char *dest) {
              // With a range of 0 to 599, the request {0, 26} matches by its start and {598, 2} by
              // its end, so both come straight from the disc, while {26, 26} goes through the
              // faults. The whole request is exempt, not just the sector at the end.
              const bool atAnEnd = first == trueFirst || first + count - 1 == trueLast;
              return atAnEnd ? disc.read(first, count, dest) : layer.read(first, count, dest);
          }) {}
    // Members are built in this order whatever the initializer list says: the layer is constructed
    // from the disc, and the host's reader uses both, so the disc must come first and the host
    // last.
    ripsim::SimulatedDisc disc;
    ripsim::FaultLayer layer;
    Host host;
};

// A host whose every sector holds its own number in every word, so that a
// delivered sector shows where it came from.
Host numberedHost(int sectorsPerRequest) {
    // Each word holds the sector number plus one, so that sector 0 can be told from silence, which
    // is all zeros. The sum is taken in long long because sector 2147483647 plus one does not fit
    // an int. The low 16 bits are kept: sector 2147483600 gives 0xffd1, read back as -47.
    return Host(sectorsPerRequest, [](int first, int count, unsigned char *dest) {
        auto *words = reinterpret_cast<std::int16_t *>(dest);
        for (int s = 0; s < count; ++s)
            for (int w = 0; w < kWords; ++w)
                words[s * kWords + w] = static_cast<std::int16_t>((static_cast<long long>(first) + s + 1) & 0xffff);
        return count;
    });
}

// Undoes the plus one of numberedHost, looking at the first word alone. It holds for sectors 0 to
// 32766, above which the 16-bit word wraps. Silence comes out as -1. The pointer must not be null,
// so callers assert that first.
int sectorNumberIn(const std::int16_t *sector) { return sector[0] - 1; }

// Joins the texts so that comparing the result with an empty string prints all the broken rules at
// once when a test fails.
std::string violationsOf(const Host &host) {
    std::string all;
    for (const auto &v : host.violations()) all += v + "\n";
    return all;
}

// Both vectors start at the same sector, and skipFrom and skipTo are inclusive positions counted
// from there, not disc sectors. The default of -1 for both leaves nothing out. The comparison
// stops at the shorter vector, so missing sectors are not counted and a caller has to check the
// length by other means.
long mismatchedSectors(const std::vector<unsigned char> &got, const std::vector<unsigned char> &want, int skipFrom = -1,
                       int skipTo = -1) {
    long bad = 0;
    for (size_t s = 0; s * kBytes < want.size() && s * kBytes < got.size(); ++s) {
        if (static_cast<int>(s) >= skipFrom && static_cast<int>(s) <= skipTo) continue;
        if (std::memcmp(&got[s * kBytes], &want[s * kBytes], kBytes) != 0) {
            // Details are printed for the first three bad sectors at most, while the count goes
            // on. Since ADD_FAILURE already fails the running test, this function suits only
            // comparisons where a mismatch is an error in itself.
            if (bad < 3) {
                auto *g = reinterpret_cast<const std::int16_t *>(&got[s * kBytes]);
                auto *w = reinterpret_cast<const std::int16_t *>(&want[s * kBytes]);
                int firstBad = 0, lastBad = 0, count = 0;
                for (int i = 0; i < kWords; ++i)
                    if (g[i] != w[i]) {
                        // The count is tested before it is raised, so firstBad is set once, at the
                        // first differing word, while lastBad follows to the final one. With
                        // differences at words 10 and 40 the message says 2 words from 10 to 40.
                        if (!count++) firstBad = i;
                        lastBad = i;
                    }
                ADD_FAILURE() << "sector " << s << " of the range differs in " << count << " words from " << firstBad
                              << " to " << lastBad << ": got " << g[lastBad - 1] << "," << g[lastBad] << " want "
                              << w[lastBad - 1] << "," << w[lastBad];
            }
            ++bad;
        }
    }
    return bad;
}

}  // namespace

TEST(Exports, OnlyTheEightEntryPointsLeaveTheModule) {
    // fmp34 is absent from this list and stands in the one below, so the gap in the numbering is
    // itself checked: the lookup must give a null pointer for it.
    for (const char *name : {"fmp31", "fmp32", "fmp33", "fmp35", "fmp36", "fmp37", "fmp38", "fmp39"})
        EXPECT_NE(module().function(name), nullptr) << name;
    // The engine and our drive layer stay inside: no other drive layer can
    // take the place of ours, and the host cannot reach the engine.
    for (const char *name :
         {"cdda_read", "cdda_read_timed", "cdda_disc_lastsector", "paranoia_init", "paranoia_read_limited", "fmp34"})
        EXPECT_EQ(module().function(name), nullptr) << name;
}

TEST(Exports, NullArgumentsAreRefusedQuietly) {
    EXPECT_EQ(api().createContext(nullptr), nullptr);
    // The flag is clear, so a null result from the reads below cannot come from cancellation. The
    // calls that return nothing pass simply by coming back.
    const volatile int flag = 0;
    EXPECT_EQ(api().readSector(nullptr, nullptr, &flag), nullptr);
    EXPECT_EQ(api().readSectorWithRetries(nullptr, nullptr, 20, &flag), nullptr);
    api().setMode(nullptr, 0);
    api().setOverlap(nullptr, 20);
    api().setRange(nullptr, 0, 10);
    api().releaseContext(nullptr);
}

TEST(Exports, CreatingAContextMakesNoHostCall) {
    Host host = numberedHost(26);
    GlamberContext *context = api().createContext(host.handle());
    ASSERT_NE(context, nullptr);
    api().setMode(context, 0);
    api().setOverlap(context, 10);
    api().setRange(context, 0, 99);
    // Checked before the release, so it covers creation and the three setters. The context is
    // driven by hand here to keep each call visible.
    EXPECT_TRUE(host.requests().empty());
    api().releaseContext(context);
}

TEST(Exports, UntilARangeIsSetItIsSectorZeroAlone) {
    for (int mode : {0, 255}) {
        SCOPED_TRACE(mode);
        Host host = numberedHost(26);
        // Only the checker is told the range 0 to 0. The context itself never gets a setRange
        // call, which is the state under test, so a request for another sector would show up among
        // the violations.
        host.setRange(0, 0);
        GlamberContext *context = api().createContext(host.handle());
        api().setMode(context, mode);
        const volatile int flag = 0;
        const std::int16_t *sector = api().readSector(context, nullptr, &flag);
        ASSERT_NE(sector, nullptr);
        EXPECT_EQ(sectorNumberIn(sector), 0);
        EXPECT_EQ(violationsOf(host), "");
        api().releaseContext(context);
    }
}

TEST(Exports, ReadingWithoutAHostReadFunctionGivesNull) {
    Host host = numberedHost(26);
    Rip rip(host, 0, 0, 99);
    // The read function is set for the whole library, not for one context. It is put back before
    // anything is checked, because later reads in this process go through it too.
    api().setHostRead(nullptr);
    const std::int16_t *sector = rip.readSector();
    api().setHostRead(&Host::hostRead);
    EXPECT_EQ(sector, nullptr);
    EXPECT_TRUE(host.requests().empty());
    // The refused read must not use up a sector: the same context, read again with the function
    // back in place, still starts at sector 0.
    const std::int16_t *again = rip.readSector();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(sectorNumberIn(again), 0) << "the cursor did not move";
}

// Mode 0, range 0 to 999, 26 sectors per request.
TEST(FastMode, FirstBlockReadIsOneHundredFiftySectorsInRequestsOfTheHostsSize) {
    Host host = numberedHost(26);
    Rip rip(host, GLAMBER_MODE_FAST, 0, 999);
    const std::int16_t *first = rip.readSector();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(sectorNumberIn(first), 0);
    // 150 sectors at 26 a request make five full requests and a last one of 150 - 130 = 20.
    const std::vector<Request> wanted = {{0, 26}, {26, 26}, {52, 26}, {78, 26}, {104, 26}, {130, 20}};
    EXPECT_EQ(host.requests(), wanted);
    // A read report carries the last sector of its request times the words in a sector: 51 * 1176
    // = 59976 for {26, 26} and 149 * 1176 = 175224 for {130, 20}.
    const std::vector<Report> reads = {{29400, 0}, {59976, 0}, {90552, 0}, {121128, 0}, {151704, 0}, {175224, 0}};
    EXPECT_EQ(rip.reports, reads);

    // These sectors come out of the block already read. Using up all 150 is what makes the next
    // call need the host again, and in this mode the new block starts at 150, with no sector read
    // twice.
    for (int s = 1; s < 150; ++s) {
        const std::int16_t *sector = rip.readSector();
        ASSERT_NE(sector, nullptr);
        ASSERT_EQ(sectorNumberIn(sector), s);
    }
    EXPECT_EQ(host.requests().size(), wanted.size()) << "sectors 1..149 need no host call";
    ASSERT_NE(rip.readSector(), nullptr);
    ASSERT_GT(host.requests().size(), wanted.size());
    EXPECT_EQ(host.requests()[wanted.size()], (Request{150, 26}));
    EXPECT_EQ(violationsOf(host), "");
}

// ---- Results under drive faults -------------------------------------------

namespace {

enum class Outcome {
    Exact,               // every sector byte-identical to the disc
    SkipsAndFinishes,    // a skip reported, every sector delivered, exact outside the bad stretch
    ExactOutsideStretch  // every sector delivered, exact outside the bad stretch (nothing compared)
};

// The rows below fill the fields by position, so a new field belongs at the end with a default,
// and a row that names a seed must also spell out -1, -1 for the bad sectors.
struct FaultCase {
    const char *name;
    const char *preset;
    int mode;
    int sectorsPerRequest;
    int first;
    int count;
    Outcome outcome;
    // These are disc sectors, both inclusive, not positions in the range. A negative badFirst
    // means none, and ripAndCompare then also lets requests at the range's ends bypass the faults.
    int badFirst = -1;  // unreadable sectors, beyond the preset's own
    int badLast = -1;
    std::uint64_t seed = 7;  // of the faults
};

// googletest finds this overload through the type's namespace and prints the case name in its
// messages in place of the raw bytes. The other PrintTo functions here do the same.
void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

// The span handed to the preset is the ripped range, last sector included. The preset name must be
// one that faultPreset knows, as the result is dereferenced at once. The profile is a copy, so
// adding a stretch changes this case alone.
ripsim::FaultProfile profileOf(const FaultCase &c) {
    ripsim::SectorRange span{c.first, c.first + c.count - 1};
    ripsim::FaultProfile profile = *ripsim::faultPreset(c.preset, span);
    if (c.badFirst >= 0) profile.garbageStretches.push_back({c.badFirst, c.badLast});
    return profile;
}

// Codes 0 and 12 match the requests one for one, positions in the host's
// numbering; no other code than the documented ones reaches the host.
void expectReportsFollowTheRequests(const Rip &rip, const Host &host) {
    // The two codes tied to requests are filtered out in their order and compared as a whole, so a
    // missing, extra or swapped report fails. A request for 0 to 25 that delivers 5 sectors calls
    // for {5880, 12} followed by {29400, 0}.
    std::vector<Report> reads;
    for (const Report &r : rip.reports) {
        if (r.code == 0 || r.code == 12) reads.push_back(r);
        // Codes 4, 5, 8 and anything above 12 fail here.
        EXPECT_TRUE(r.code <= 3 || r.code == 6 || r.code == 7 || (r.code >= 9 && r.code <= 12)) << "code " << r.code;
    }
    EXPECT_TRUE(reads == Rip::readReportsFor(host.requests()));
}

// Positions from verification are in the host's numbering, inside the range
// give or take the drift; a skip with no verified data at all reports 0.
void expectPositionsInsideTheRange(const Rip &rip, int first, int last) {
    // One sector of slack on both sides. For the range 1000 to 1299 the accepted values run from
    // 999 * 1176 = 1174824 to 1301 * 1176 = 1529976, since the range ends where its last sector
    // ends.
    const int slack = kWords;
    for (const Report &r : rip.reports) {
        // Read and read error reports are left to expectReportsFollowTheRequests, and the value of
        // an overlap report is not a position, so those three codes are passed over.
        const bool position = r.code != GLAMBER_PROGRESS_READ && r.code != GLAMBER_PROGRESS_READ_ERROR &&
                              r.code != GLAMBER_PROGRESS_OVERLAP;
        if (!position || (r.code == GLAMBER_PROGRESS_SKIP && r.value == 0)) continue;
        EXPECT_TRUE(r.value >= first * kWords - slack && r.value <= (last + 1) * kWords + slack)
            << "code " << r.code << " at " << r.value;
    }
}

// The common path of the table tests: builds the faulty drive, rips the whole range without an
// abort flag, then checks the requests, the reports and the bytes against a clean copy. The
// outcome decides whether a skip is forbidden, required or left open, and which sectors are left
// out of the comparison.
void ripAndCompare(const FaultCase &c) {
    // Explicit bad sectors may lie at the start of the range. If the ends bypassed the faults, the
    // request {0, 26} would read sectors 0 to 19 cleanly and there would be nothing to skip, so
    // such cases give up the true ends.
    const bool anchored = c.badFirst < 0;
    DiscHost drive(c.sectorsPerRequest, profileOf(c), c.seed, anchored ? c.first : -1,
                   anchored ? c.first + c.count - 1 : -1);
    Rip rip(drive.host, c.mode, c.first, c.first + c.count - 1);
    std::vector<unsigned char> got;
    ASSERT_TRUE(rip.readSectors(c.count, got));
    const auto want = cleanSectors(kSeed, kDiscSectors, c.first, c.count);
    EXPECT_EQ(violationsOf(drive.host), "");
    expectReportsFollowTheRequests(rip, drive.host);
    expectPositionsInsideTheRange(rip, c.first, c.first + c.count - 1);
    if (c.outcome == Outcome::Exact) {
        EXPECT_EQ(mismatchedSectors(got, want), 0);
        EXPECT_TRUE(rip.reportsWithCode(GLAMBER_PROGRESS_SKIP).empty());
    } else {
        // ExactOutsideStretch does not look for skips either way: its modes compare nothing that
        // could lead to one, so garbage is delivered in place and only the rest can be checked.
        if (c.outcome == Outcome::SkipsAndFinishes) {
            EXPECT_FALSE(rip.reportsWithCode(GLAMBER_PROGRESS_SKIP).empty());
        }
        // mismatchedSectors counts from the start of the range, so disc sectors 1000 to 1019 in a
        // range from 1000 become positions 0 to 19.
        int from = c.badFirst - c.first, to = c.badLast - c.first;
        // For 400 sectors the middle is 399 / 2 = 199, which leaves out positions 198 to 200. This
        // must agree with where the preset puts its stretch for the same span.
        if (c.badFirst < 0) {  // the preset's stretch: three sectors in the middle
            from = (c.count - 1) / 2 - 1;
            to = (c.count - 1) / 2 + 1;
        }
        EXPECT_EQ(mismatchedSectors(got, want, from, to), 0);
    }
}

// Mode 223 is 255 less 32, the bit that forbids skipping. The unreadable stretch has no row with
// mode 255: these rips carry no abort flag, and with never skip set such a stretch is retried
// without end.
const FaultCase kFaultCases[] = {
    {"clean_secure", "clean", 255, 26, 0, 600, Outcome::Exact},
    {"clean_fast", "clean", 0, 26, 100, 600, Outcome::Exact},
    {"jitter_secure", "jitter", 255, 26, 0, 600, Outcome::Exact},
    {"jitter_secure_seed_1", "jitter", 255, 26, 0, 600, Outcome::Exact, -1, -1, 1},
    {"jitter_secure_seed_9", "jitter", 255, 26, 0, 600, Outcome::Exact, -1, -1, 9},
    {"jitter_secure_seed_10", "jitter", 255, 26, 0, 600, Outcome::Exact, -1, -1, 10},
    {"drops_secure_seed_3", "drops", 255, 26, 0, 600, Outcome::Exact, -1, -1, 3},
    {"drops_and_duplicates_secure", "drops", 255, 26, 0, 600, Outcome::Exact},
    {"jitter_secure_not_at_zero", "jitter", 255, 26, 1200, 500, Outcome::Exact},
    {"short_and_failed_reads_secure", "short-reads", 255, 26, 0, 500, Outcome::Exact},
    {"flaky_secure", "flaky", 255, 26, 0, 500, Outcome::Exact},
    // One sector per request: see fmp36 in glamber.h. The engine cannot
    // place reads that nearly all start at another frame, so small requests
    // under heavy jitter are left out.
    {"clean_one_sector_requests", "clean", 255, 1, 0, 300, Outcome::Exact},
    {"short_reads_one_sector_requests", "short-reads", 255, 1, 0, 300, Outcome::Exact},
    {"clean_one_sector_requests_verify_only", "clean", 1, 1, 0, 300, Outcome::Exact},
    {"drops_two_sector_requests", "drops", 255, 2, 0, 300, Outcome::Exact},
    {"clean_seven_sector_requests", "clean", 255, 7, 0, 400, Outcome::Exact},
    {"jitter_large_requests", "jitter", 255, 500, 0, 600, Outcome::Exact},
    {"unreadable_stretch_without_never_skip", "garbage-stretch", 223, 26, 0, 400, Outcome::SkipsAndFinishes},
    {"unreadable_stretch_verify_only", "garbage-stretch", 1, 26, 0, 400, Outcome::SkipsAndFinishes},
    {"unreadable_stretch_overlap_only", "garbage-stretch", 4, 26, 0, 400, Outcome::ExactOutsideStretch},
    {"unreadable_stretch_fast", "garbage-stretch", 0, 26, 0, 400, Outcome::ExactOutsideStretch},
};

class FaultProfiles : public ::testing::TestWithParam<FaultCase> {};

}  // namespace

TEST_P(FaultProfiles, GiveTheirResult) { ripAndCompare(GetParam()); }

// googletest needs these names to be unique within the table and made of letters, digits and
// underscores, so the name of a new row has to keep to that.
INSTANTIATE_TEST_SUITE_P(Table, FaultProfiles, ::testing::ValuesIn(kFaultCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The first sectors of a range cannot be read and never skip is clear: the
// rip skips them and goes on, and delivers the rest exactly. Near word 0 the
// engine would copy a cached read into too small a buffer; valgrind watches.
namespace {
// The last two numbers are the unreadable disc sectors, each time starting with the first sector
// of the range. Being set, they also keep the range's ends behind the fault layer in
// ripAndCompare.
const FaultCase kUnreadableStarts[] = {
    {"range_at_zero", "clean", 223, 26, 0, 300, Outcome::SkipsAndFinishes, 0, 19},
    {"range_not_at_zero", "clean", 223, 26, 1000, 300, Outcome::SkipsAndFinishes, 1000, 1019},
    {"range_at_one", "clean", 223, 26, 1, 300, Outcome::SkipsAndFinishes, 1, 3},
    {"short_stretch_not_at_zero", "clean", 223, 26, 100, 300, Outcome::SkipsAndFinishes, 100, 102},
};
// A fixture of its own lets a test filter run these rows apart from the larger table, under a
// memory checker.
class ValgrindUnreadableStart : public ::testing::TestWithParam<FaultCase> {};
}  // namespace

TEST_P(ValgrindUnreadableStart, SkipsAndFinishes) { ripAndCompare(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Table, ValgrindUnreadableStart, ::testing::ValuesIn(kUnreadableStarts),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Request shapes ---------------------------------------------------------

namespace {
// The expected requests are those of the first readSector call, which is where the first block
// read takes place.
struct FirstBlockCase {
    const char *name;
    int sectorsPerRequest;
    int first, last;
    std::vector<Request> requests;
};
void PrintTo(const FirstBlockCase &c, std::ostream *os) { *os << c.name; }

// The plain expansion of count requests of one sector from first on, for a row that would
// otherwise list 150 of them.
std::vector<Request> oneSectorRequests(int first, int count) {
    std::vector<Request> all;
    for (int s = first; s < first + count; ++s) all.push_back({s, 1});
    return all;
}

// The rows cover the edges of the size rule: a request is the smallest of the host's size, what is
// left of 150 sectors and what is left of the range. From 2147483600 to 2147483647 that is 48
// sectors. The range 0 to 2147483647 holds one sector more than an int can count, so its length
// must not be computed in an int.
const FirstBlockCase kFirstBlocks[] = {
    {"more_than_150_per_request", 500, 0, 999, {{0, 150}}},
    {"one_sector_per_request", 1, 0, 999, oneSectorRequests(0, 150)},
    {"range_shorter_than_a_block", 26, 1000, 1099, {{1000, 26}, {1026, 26}, {1052, 26}, {1078, 22}}},
    {"one_sector_range", 26, 500, 500, {{500, 1}}},
    {"negative_sectors_per_request_counts_as_one", -5, 0, 2, {{0, 1}, {1, 1}, {2, 1}}},
    {"last_below_first_means_first_alone", 26, 40, 10, {{40, 1}}},
    {"negative_sector_numbers", 26, -150, -1, {{-150, 26}, {-124, 26}, {-98, 26}, {-72, 26}, {-46, 26}, {-20, 20}}},
    {"range_to_the_largest_sector", 26, 0, 2147483647, {{0, 26}, {26, 26}, {52, 26}, {78, 26}, {104, 26}, {130, 20}}},
    {"range_at_the_largest_sector", 500, 2147483600, 2147483647, {{2147483600, 48}}},
};
class FastModeFirstBlock : public ::testing::TestWithParam<FirstBlockCase> {};
}  // namespace

TEST_P(FastModeFirstBlock, AsksForTheRangeInRequestsOfTheHostsSize) {
    const FirstBlockCase &c = GetParam();
    Host host = numberedHost(c.sectorsPerRequest);
    Rip rip(host, GLAMBER_MODE_FAST, c.first, c.last);
    const std::int16_t *sector = rip.readSector();
    ASSERT_NE(sector, nullptr);
    // The expected word is built as in numberedHost, not read through sectorNumberIn, because the
    // rows reach sectors whose number does not fit 16 bits.
    EXPECT_EQ(sector[0], static_cast<std::int16_t>((static_cast<long long>(c.first) + 1) & 0xffff));
    EXPECT_EQ(host.requests(), c.requests);
    EXPECT_TRUE(rip.reports == Rip::readReportsFor(host.requests()));
}

INSTANTIATE_TEST_SUITE_P(Table, FastModeFirstBlock, ::testing::ValuesIn(kFirstBlocks),
                         [](const auto &info) { return std::string(info.param.name); });

// Verification and retries of a short or failed read may ask again, but a range of one sector
// leaves no other request than {700, 1}. The faults apply to it in full, since no true ends are
// passed.
TEST(Requests, OneSectorRangeInSecureModeAsksForThatSectorAlone) {
    DiscHost drive(26, *ripsim::faultPreset("short-reads", {700, 700}));
    Rip rip(drive.host, GLAMBER_MODE_DEFAULT, 700, 700);
    std::vector<unsigned char> got;
    ASSERT_TRUE(rip.readSectors(1, got));
    EXPECT_EQ(mismatchedSectors(got, cleanSectors(kSeed, kDiscSectors, 700, 1)), 0);
    for (const Request &r : drive.host.requests()) EXPECT_EQ(r, (Request{700, 1}));
}

TEST(Requests, SectorsPerRequestIsTakenAfreshAtEveryBlockRead) {
    Host host = numberedHost(26);
    Rip rip(host, GLAMBER_MODE_FAST, 0, 999);
    // The first block has to be used up before the size is changed, otherwise the next sector
    // would come from memory and no request would show the new size.
    for (int s = 0; s < 150; ++s) ASSERT_NE(rip.readSector(), nullptr);
    host.setSectorsPerRequest(7);
    const size_t before = host.requests().size();
    ASSERT_NE(rip.readSector(), nullptr);
    ASSERT_GT(host.requests().size(), before);
    EXPECT_EQ(host.requests()[before], (Request{150, 7}));
    EXPECT_EQ(violationsOf(host), "");
}

TEST(Requests, ReadsPastTheRangeGiveSilenceWithoutAskingTheHost) {
    DiscHost drive(26);
    Rip rip(drive.host, GLAMBER_MODE_DEFAULT, 0, 99);
    std::vector<unsigned char> got;
    ASSERT_TRUE(rip.readSectors(100, got));
    // Taken after the last sector of the range is out, because verification may still ask the host
    // for sectors until then. From here on the count must not move.
    const size_t before = drive.host.requests().size();
    std::vector<unsigned char> past;
    ASSERT_TRUE(rip.readSectors(2, past));
    EXPECT_EQ(drive.host.requests().size(), before);
    EXPECT_EQ(past, std::vector<unsigned char>(2 * kBytes, 0));
    EXPECT_EQ(violationsOf(drive.host), "");
}

// ---- Short reads and -999 ---------------------------------------------------

namespace {
// The result is what the read function answers and delivered is what the library may take from it.
// They differ for negative answers, which count as nothing, and for 40, which is cut to the 26
// asked for.
struct ShortReadCase {
    const char *name;
    int result;     // of the first request (0, 26)
    int delivered;  // sectors that arrive
};
void PrintTo(const ShortReadCase &c, std::ostream *os) { *os << c.name; }
const ShortReadCase kShortReads[] = {
    {"none", 0, 0},
    {"some", 5, 5},
    {"all_but_one", 25, 25},
    {"error", -1, 0},
    {"other_negative", -7, 0},
    {"more_than_asked", 40, 26},
};
class ShortReads : public ::testing::TestWithParam<ShortReadCase> {};
}  // namespace

TEST_P(ShortReads, ReportTheFirstMissingSectorThenTheRequestAndZeroTheRest) {
    const ShortReadCase &c = GetParam();
    Host host = numberedHost(26);
    // The inner host fills the whole buffer with numbered sectors even when the answer given is 0
    // or -1. Data thus lies beyond the count answered, and the zeros expected below can only come
    // from the library clearing it.
    Host shortHost(26, [&host, &c](int first, int count, unsigned char *dest) {
        int all = Host::hostRead(host.handle(), dest, first, count);
        return first == 0 ? c.result : all;
    });
    Rip rip(shortHost, GLAMBER_MODE_FAST, 0, 999);
    for (int s = 0; s < 26; ++s) {
        const std::int16_t *sector = rip.readSector();
        ASSERT_NE(sector, nullptr);
        // With an answer of 5, sectors 0 to 4 hold the words 1 to 5, and sectors 5 to 25 must be
        // silence.
        const std::int16_t want = s < c.delivered ? static_cast<std::int16_t>(s + 1) : 0;
        for (int w = 0; w < kWords; ++w) ASSERT_EQ(sector[w], want) << "sector " << s << " word " << w;
    }
    std::vector<Report> wanted;
    // The error report points at the first missing sector and precedes the read report, whose
    // value stays that of the full request. For 5 delivered sectors that is 5 * 1176 = 5880, then
    // 25 * 1176 = 29400. Later requests add more reports, so just the start of the list is
    // compared.
    if (c.delivered < 26) wanted.push_back({c.delivered * kWords, GLAMBER_PROGRESS_READ_ERROR});
    wanted.push_back({25 * kWords, GLAMBER_PROGRESS_READ});
    ASSERT_GE(rip.reports.size(), wanted.size());
    EXPECT_TRUE(std::vector<Report>(rip.reports.begin(), rip.reports.begin() + wanted.size()) == wanted);
}

INSTANTIATE_TEST_SUITE_P(Table, ShortReads, ::testing::ValuesIn(kShortReads),
                         [](const auto &info) { return std::string(info.param.name); });

namespace {
// Serves numbered sectors, but the first pass's first request comes back
// with wrong data and its second request with -999.
struct AbandoningHost {
    // The reader counts its own calls and picks the answer by that count. It captures this, so the
    // object must not be moved, and numbered is declared before the host that reads from it.
    explicit AbandoningHost(volatile int *abortOnAbandon = nullptr)
        : numbered(numberedHost(26)), host(26, [this, abortOnAbandon](int first, int count, unsigned char *dest) {
              ++calls;
              int result = Host::hostRead(numbered.handle(), dest, first, count);
              // Every byte becomes 0x7f, so a sector from the abandoned block would show as number
              // 0x7f7f - 1 = 32638 and not pass for sector 0.
              if (calls == 1) std::memset(dest, 0x7f, static_cast<size_t>(count) * kBytes);
              if (calls == 2) {
                  if (abortOnAbandon) *abortOnAbandon = 1;
                  return GLAMBER_READ_ABANDON;
              }
              return result;
          }) {}
    int calls = 0;
    Host numbered;
    Host host;
};
}  // namespace

TEST(Abandon, DropsTheBlockReadAndReadsAgainWhileTheFlagIsClear) {
    AbandoningHost drive;
    // Fast mode compares nothing, so if the first request's wrong data were kept, it would be
    // delivered unnoticed.
    Rip rip(drive.host, GLAMBER_MODE_FAST, 0, 999);
    const std::int16_t *sector = rip.readSector();
    ASSERT_NE(sector, nullptr);
    EXPECT_EQ(sectorNumberIn(sector), 0) << "nothing of the abandoned block read is used";
    const auto &requests = drive.host.requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[1], (Request{26, 26}));
    EXPECT_EQ(requests[2], (Request{0, 26})) << "the next pass starts over";
    EXPECT_TRUE(rip.reports == Rip::readReportsFor(requests)) << "no code for the abandoned request";
}

TEST(Abandon, WithTheFlagSetReturnsNullRightAfterIt) {
    volatile int abortFlag = 0;
    AbandoningHost drive(&abortFlag);
    Rip rip(drive.host, GLAMBER_MODE_DEFAULT, 0, 999);
    EXPECT_EQ(rip.readSector(&abortFlag), nullptr);
    // Exactly two: the request that was answered and the one abandoned with the flag set. After
    // the flag is cleared the same context must still deliver sector 0, now from calls with true
    // data.
    EXPECT_EQ(drive.host.requests().size(), 2u);
    abortFlag = 0;
    const std::int16_t *sector = rip.readSector(&abortFlag);
    ASSERT_NE(sector, nullptr);
    EXPECT_EQ(sectorNumberIn(sector), 0);
}

// ---- Cancellation -----------------------------------------------------------

TEST(Abort, OnEntryWithTheSectorNotYetReadGivesNullAndNothingElse) {
    for (int mode : {0, 1, 4, 255}) {
        SCOPED_TRACE(mode);
        DiscHost drive(26);
        Rip rip(drive.host, mode, 300, 599);
        // Set before anything is read, so the call has nothing in memory to deliver and must
        // return before its first request or report. The later read then proves that sector 300
        // was not lost.
        volatile int abortFlag = 1;
        EXPECT_EQ(rip.readSector(&abortFlag), nullptr);
        EXPECT_TRUE(drive.host.requests().empty());
        EXPECT_TRUE(rip.reports.empty());
        abortFlag = 0;
        std::vector<unsigned char> got;
        ASSERT_TRUE(rip.readSectors(1, got, &abortFlag));
        EXPECT_EQ(mismatchedSectors(got, cleanSectors(kSeed, kDiscSectors, 300, 1)), 0) << "the cursor stayed";
    }
}

TEST(Abort, OnEntryWithTheSectorAvailableDeliversIt) {
    for (int mode : {0, 255}) {
        SCOPED_TRACE(mode);
        DiscHost drive(26);
        Rip rip(drive.host, mode, 0, 599);
        std::vector<unsigned char> got;
        ASSERT_TRUE(rip.readSectors(1, got));
        const size_t before = drive.host.requests().size();
        volatile int abortFlag = 1;
        // The first read left sector 1 ready, and a set flag does not hold back what needs no
        // further request. The bytes are appended, so got holds sectors 0 and 1 for the
        // comparison.
        ASSERT_TRUE(rip.readSectors(1, got, &abortFlag));
        EXPECT_EQ(drive.host.requests().size(), before);
        EXPECT_EQ(mismatchedSectors(got, cleanSectors(kSeed, kDiscSectors, 0, 2)), 0);
    }
}

TEST(Abort, SetInsideTheReadFunctionStopsBeforeTheNextRequestAndTheRipCanGoOn) {
    volatile int abortFlag = 0;
    DiscHost drive(26, *ripsim::faultPreset("jitter", {0, 399}));
    drive.host.afterRequest = [&](const Request &) {
        // Equal, not at least: once the flag has been cleared, requests after the third do not set
        // it again, and the rip can run to its end.
        if (drive.host.requests().size() == 3) abortFlag = 1;
    };
    Rip rip(drive.host, GLAMBER_MODE_DEFAULT, 0, 399);
    EXPECT_EQ(rip.readSector(&abortFlag), nullptr);
    EXPECT_EQ(drive.host.requests().size(), 3u);
    abortFlag = 0;
    std::vector<unsigned char> got;
    ASSERT_TRUE(rip.readSectors(400, got, &abortFlag));
    EXPECT_EQ(mismatchedSectors(got, cleanSectors(kSeed, kDiscSectors, 0, 400)), 0);
    EXPECT_EQ(violationsOf(drive.host), "");
}

TEST(Abort, SetDuringTheLastRequestOfABlockReadGivesNullNotTheSector) {
    volatile int abortFlag = 0;
    Host host = numberedHost(26);
    host.afterRequest = [&](const Request &r) {
        // Sector 130 starts the sixth and last request of the first block, so all 150 sectors have
        // arrived when the flag is seen, and the call must still give null.
        if (r.first == 130) abortFlag = 1;
    };
    Rip rip(host, GLAMBER_MODE_FAST, 0, 999);
    EXPECT_EQ(rip.readSector(&abortFlag), nullptr);
    EXPECT_EQ(host.requests().size(), 6u);
    abortFlag = 0;
    // Without this, asking for sector 130 again would set the flag once more and end the second
    // read as well.
    host.afterRequest = nullptr;
    const std::int16_t *sector = rip.readSector(&abortFlag);
    ASSERT_NE(sector, nullptr);
    EXPECT_EQ(sectorNumberIn(sector), 0);
}

TEST(Abort, FromAnotherThreadEndsAnEndlessRetry) {
    ripsim::FaultProfile unreadable;
    unreadable.garbageStretches.push_back({100, 102});
    DiscHost drive(26, unreadable);
    // The hook counts on the ripping thread while the canceller polls, hence the atomic. By 400
    // requests the rip is meant to be stuck on sectors 100 to 102.
    std::atomic<long> served{0};
    drive.host.afterRequest = [&](const Request &) { ++served; };
    Rip rip(drive.host, GLAMBER_MODE_DEFAULT, 0, 299);
    volatile int abortFlag = 0;
    long servedWhenSet = 0;
    std::thread canceller([&] {
        while (served < 400) std::this_thread::yield();
        servedWhenSet = served;
        abortFlag = 1;
    });
    bool cancelled = false;
    for (int s = 0; s < 300 && !cancelled; ++s) cancelled = rip.readSector(&abortFlag) == nullptr;
    // servedWhenSet is a plain variable written by the other thread, so it may be read only after
    // the join.
    canceller.join();
    EXPECT_TRUE(cancelled);
    EXPECT_LE(served - servedWhenSet, 1) << "at most the request in progress";
    EXPECT_TRUE(rip.reportsWithCode(GLAMBER_PROGRESS_SKIP).empty()) << "never skip";
}

// ---- Retry limit ------------------------------------------------------------

namespace {
// A pass is one block read as the host counts it. The overlap is fixed with setOverlap only when
// it is not 0, and a negative limit makes readSector use the call without a limit argument.
struct RetryCase {
    const char *name;
    int mode;
    int overlapSectors;    // 0: not fixed
    int retryLimit;        // -1: fmp35
    long firstSkipAtPass;  // 0: never within the passes watched
};
void PrintTo(const RetryCase &c, std::ostream *os) { *os << c.name; }
// Left to itself, or fixed at 32, the overlap skips at pass 5 and the limit is ignored. Fixed at
// 20 or 33 the limit decides: 20 passes when none is given, 10 when 10 is given, and with 7 no
// skip comes in the passes watched. Modes with the never skip bit do not skip at all.
const RetryCase kRetryCases[] = {
    {"ceiling_skips_at_fifth_pass", 223, 0, -1, 5},
    {"ceiling_ignores_limit_7", 223, 0, 7, 5},
    {"ceiling_ignores_limit_100", 223, 0, 100, 5},
    {"fixed_32_is_the_ceiling", 223, 32, 7, 5},
    {"fixed_20_skips_at_twentieth", 223, 20, -1, 20},
    {"fixed_20_limit_7_never", 223, 20, 7, 0},
    {"fixed_33_limit_10", 223, 33, 10, 10},
    {"fixed_33_limit_7_never", 223, 33, 7, 0},
    {"never_skip_mode", 255, 0, -1, 0},
    {"never_skip_fixed_20", 255, 20, 20, 0},
};
class RetryLimit : public ::testing::TestWithParam<RetryCase> {};
}  // namespace

// Reads that never agree: the first skip comes at a fixed failed pass.
TEST_P(RetryLimit, DecidesWhenAStretchIsSkipped) {
    const RetryCase &c = GetParam();
    constexpr long kPassesWatched = 60;
    // The generator's state lives in the lambda and runs on from request to request, so the same
    // sector reads differently each time. The unsigned arithmetic wraps by definition, and the
    // shift takes bits from the upper end, which vary more than the low ones in such a generator.
    Host noise(26, [n = 1u](int, int count, unsigned char *dest) mutable {
        for (int i = 0; i < count * kBytes; ++i)
            dest[i] = static_cast<unsigned char>((n = n * 1103515245u + 12345u) >> 23);
        return count;
    });
    volatile int abortFlag = 0;
    // Cases that never skip would otherwise not come back from readSector. The flag rises once
    // more than 60 block reads have begun, and the read then returns null and ends the loop.
    noise.afterRequest = [&](const Request &) {
        if (noise.blockReads() > kPassesWatched) abortFlag = 1;
    };
    Rip rip(noise, c.mode, 1000, 1299);
    if (c.overlapSectors) api().setOverlap(rip.context(), c.overlapSectors);
    for (int s = 0; s < 300 && rip.readSector(&abortFlag, c.retryLimit); ++s) {}
    long firstSkip = 0;
    // The two vectors run in step, so the index of the first skip also gives the number of block
    // reads made by then. It stays 0 without a skip, which is what the "never" rows expect.
    for (size_t i = 0; i < rip.reports.size() && !firstSkip; ++i)
        if (rip.reports[i].code == GLAMBER_PROGRESS_SKIP) firstSkip = rip.blockReadsAtReport[i];
    EXPECT_EQ(firstSkip, c.firstSkipAtPass);
    if (c.overlapSectors) {
        EXPECT_TRUE(rip.reportsWithCode(GLAMBER_PROGRESS_OVERLAP).empty()) << "a fixed overlap never grows";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RetryLimit, ::testing::ValuesIn(kRetryCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Contexts and ranges ------------------------------------------------------

TEST(Contexts, TwoInterleavedContextsStayIndependent) {
    DiscHost a(26, *ripsim::faultPreset("jitter", {0, 299}), 1, 0, 299);
    DiscHost b(13, *ripsim::faultPreset("drops", {2000, 2299}), 2, 2000, 2299);
    Rip ripA(a.host, GLAMBER_MODE_DEFAULT, 0, 299);
    Rip ripB(b.host, GLAMBER_MODE_DEFAULT, 2000, 2299);
    std::vector<unsigned char> gotA, gotB;
    // Taking one sector from each in turn makes the library switch contexts between reads. The two
    // differ in range, request size, faults and seed, so anything shared between them would show
    // in the bytes or in the requests.
    for (int s = 0; s < 300; ++s) {
        ASSERT_TRUE(ripA.readSectors(1, gotA));
        ASSERT_TRUE(ripB.readSectors(1, gotB));
    }
    EXPECT_EQ(mismatchedSectors(gotA, cleanSectors(kSeed, kDiscSectors, 0, 300)), 0);
    EXPECT_EQ(mismatchedSectors(gotB, cleanSectors(kSeed, kDiscSectors, 2000, 300)), 0);
    EXPECT_EQ(violationsOf(a.host), "");
    EXPECT_EQ(violationsOf(b.host), "");
}

TEST(Ranges, ANewRangeOnTheSameContextDeliversItsOwnSectors) {
    DiscHost drive(26, *ripsim::faultPreset("drops", {0, 999}));
    Rip rip(drive.host, GLAMBER_MODE_DEFAULT, 0, 199);
    struct Step {
        int first, count;
    };
    // The last step sets first to 900 again after that range was read to its end: setting a range
    // must move the cursor back to its start even if the start is unchanged. The second step
    // begins where the first ended.
    for (Step step : {Step{0, 200}, Step{200, 150}, Step{900, 100}, Step{900, 50}}) {
        SCOPED_TRACE(step.first);
        rip.setRange(step.first, step.first + step.count - 1);
        std::vector<unsigned char> got;
        ASSERT_TRUE(rip.readSectors(step.count, got));
        EXPECT_EQ(mismatchedSectors(got, cleanSectors(kSeed, kDiscSectors, step.first, step.count)), 0);
    }
    EXPECT_EQ(violationsOf(drive.host), "");
}

TEST(Contexts, ContextsOnTwoThreadsAtOnceStayIndependent) {
    struct Job {
        int first;
        std::vector<unsigned char> got;
        std::string violations;
    } jobs[2] = {{0, {}, {}}, {1500, {}, {}}};
    // Builds the drive and the context inside the thread that uses them and leaves the results in
    // its own job. The comparisons wait until both threads are done.
    auto rip = [](Job &job) {
        DiscHost drive(26, *ripsim::faultPreset("drops", {job.first, job.first + 299}), job.first + 1, job.first,
                       job.first + 299);
        Rip r(drive.host, GLAMBER_MODE_DEFAULT, job.first, job.first + 299);
        // The answer is not looked at here. A rip that broke off shows afterwards as fewer than
        // 300 sectors in got.
        r.readSectors(300, job.got);
        job.violations = violationsOf(drive.host);
    };
    // std::thread copies its arguments, so std::ref is needed for the results to land in the
    // array. The other job runs on this thread meanwhile.
    std::thread other(rip, std::ref(jobs[1]));
    rip(jobs[0]);
    other.join();
    for (Job &job : jobs) {
        SCOPED_TRACE(job.first);
        EXPECT_EQ(job.got.size(), 300u * kBytes);
        EXPECT_EQ(mismatchedSectors(job.got, cleanSectors(kSeed, kDiscSectors, job.first, 300)), 0);
        EXPECT_EQ(job.violations, "");
    }
}

// A host may read another context from inside its read function; each
// context's reads and reports stay its own.
TEST(Contexts, AReadInsideAnotherContextsReadFunctionKeepsBothApart) {
    auto ripOuter = [](bool nested, std::vector<unsigned char> &innerGot) {
        DiscHost inner(26);
        Rip innerRip(inner.host, GLAMBER_MODE_DEFAULT, 3000, 3099);
        DiscHost outer(26);
        outer.host.afterRequest = [&](const Request &) {
            // The first outer request fills innerGot, which keeps later requests from starting the
            // inner rip again. All 100 inner sectors are thus read while the outer context is in
            // the middle of a block read.
            if (nested && innerGot.empty()) innerRip.readSectors(100, innerGot);
        };
        Rip outerRip(outer.host, GLAMBER_MODE_DEFAULT, 0, 199);
        std::vector<unsigned char> outerGot;
        EXPECT_TRUE(outerRip.readSectors(200, outerGot));
        EXPECT_EQ(mismatchedSectors(outerGot, cleanSectors(kSeed, kDiscSectors, 0, 200)), 0);
        EXPECT_EQ(violationsOf(inner.host), "");
        if (nested) expectReportsFollowTheRequests(innerRip, inner.host);
        return outerRip.reports;
    };
    std::vector<unsigned char> innerGot;
    // Both runs use the same clean drive and range, so the outer reports must be identical, and a
    // difference can only come from the nested reads. The first run leaves innerGot empty, as the
    // second needs it.
    const std::vector<Report> alone = ripOuter(false, innerGot);
    const std::vector<Report> withInner = ripOuter(true, innerGot);
    EXPECT_EQ(mismatchedSectors(innerGot, cleanSectors(kSeed, kDiscSectors, 3000, 100)), 0);
    EXPECT_TRUE(alone == withInner) << "the outer context's reports are its own";
}

// ---- The range's end, errno, -999 and the failure count ----------------------

namespace {
// No bit, each of the eight bits alone, 255 without the never skip bit, and all of them.
const int kAllModes[] = {0, 2, 8, 16, 32, 64, 128, 1, 4, 223, 255};
class PastTheRange : public ::testing::TestWithParam<int> {};
}  // namespace

// Every mode: the range is delivered exactly, sectors after it read as
// silence with no host call, and the abort flag stops a read there too.
TEST_P(PastTheRange, ReadsAsSilenceAndHonoursTheAbortFlag) {
    const int mode = GetParam();
    DiscHost drive(26);
    Rip rip(drive.host, mode, 500, 509);
    std::vector<unsigned char> got;
    ASSERT_TRUE(rip.readSectors(10, got));
    EXPECT_EQ(mismatchedSectors(got, cleanSectors(kSeed, kDiscSectors, 500, 10)), 0);
    const size_t before = drive.host.requests().size();
    std::vector<unsigned char> past;
    ASSERT_TRUE(rip.readSectors(3, past));
    EXPECT_EQ(past, std::vector<unsigned char>(3 * kBytes, 0));
    EXPECT_EQ(drive.host.requests().size(), before);
    // Silence needs no host request, yet the flag is honoured here, unlike for a sector of the
    // range that is already available. The read after clearing it gives silence again, not null.
    volatile int abortFlag = 1;
    EXPECT_EQ(rip.readSector(&abortFlag), nullptr);
    abortFlag = 0;
    EXPECT_NE(rip.readSector(&abortFlag), nullptr);
    EXPECT_EQ(violationsOf(drive.host), "");
}

INSTANTIATE_TEST_SUITE_P(Modes, PastTheRange, ::testing::ValuesIn(kAllModes),
                         [](const auto &info) { return "mode_" + std::to_string(info.param); });

namespace {
class AbortNearTheEnd : public ::testing::TestWithParam<int> {};
}  // namespace

// The last sectors of a range need silence after the range before they can
// be delivered; a flag set there ends the read before any sector past the
// range, and nothing wrong comes out on the way.
TEST_P(AbortNearTheEnd, StopsBeforeThePaddingAfterTheRange) {
    DiscHost drive(26);
    Rip rip(drive.host, GetParam(), 0, 299);
    std::vector<unsigned char> got;
    ASSERT_TRUE(rip.readSectors(227, got));
    volatile int abortFlag = 1;
    int delivered = 0;
    while (delivered < 400 && rip.readSectors(1, got, &abortFlag)) ++delivered;
    EXPECT_LE(delivered, 300 - 227) << "sectors after the range came without a look at the flag";
    std::printf("mode %d: %d sectors delivered after the flag was set\n", GetParam(), delivered);
    EXPECT_EQ(mismatchedSectors(got, cleanSectors(kSeed, kDiscSectors, 0, 227 + delivered)), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, AbortNearTheEnd, ::testing::ValuesIn(kAllModes),
                         [](const auto &info) { return "mode_" + std::to_string(info.param); });

namespace {
struct StaleErrnoCase {
    const char *name;
    int mode;
    bool abandonFirst;       // the first request answers -999
    bool hostSetsENOMEDIUM;  // the host's own failed reads leave errno = ENOMEDIUM
};
void PrintTo(const StaleErrnoCase &c, std::ostream *os) { *os << c.name; }
const StaleErrnoCase kStaleErrno[] = {
    {"host_leaves_enomedium_secure", 255, false, true}, {"host_leaves_enomedium_fast", 0, false, true},
    {"after_abandon_secure", 255, true, false},         {"after_abandon_fast", 0, true, false},
    {"after_abandon_verify_only", 1, true, false},
};
class StaleErrno : public ::testing::TestWithParam<StaleErrnoCase> {};
}  // namespace

// A block read in which the host delivers nothing is a failed pass, whatever
// errno held before: the read goes on while the flag is clear.
TEST_P(StaleErrno, NeverEndsAReadWithTheFlagClear) {
    const StaleErrnoCase &c = GetParam();
    ripsim::SimulatedDisc disc(kSeed, kDiscSectors);
    int calls = 0;
    Host host(26, [&](int first, int count, unsigned char *dest) {
        ++calls;
        if (c.abandonFirst && calls == 1) return GLAMBER_READ_ABANDON;
        // 40 sectors at 26 a request are {200, 26} and {226, 14}. Without an abandoned request
        // calls 1 to 4 fail, which is two block reads. With one, call 1 ends its block at once and
        // calls 2 to 5 make up the two.
        if (calls <= (c.abandonFirst ? 5 : 4)) {  // two whole block reads of two requests deliver nothing
            if (c.hostSetsENOMEDIUM) errno = ENOMEDIUM;
            return -1;
        }
        return disc.read(first, count, dest);
    });
    Rip rip(host, c.mode, 200, 239);
    std::vector<unsigned char> got;
    // No abort flag is passed, so a null from any read would mean that the library took old errno
    // contents or the empty blocks for an end.
    ASSERT_TRUE(rip.readSectors(40, got));
    EXPECT_EQ(mismatchedSectors(got, cleanSectors(kSeed, kDiscSectors, 200, 40)), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, StaleErrno, ::testing::ValuesIn(kStaleErrno),
                         [](const auto &info) { return std::string(info.param.name); });

namespace {
struct AbandonCountCase {
    const char *name;
    int abandonEvery;  // 0: never
};
void PrintTo(const AbandonCountCase &c, std::ostream *os) { *os << c.name; }
const AbandonCountCase kAbandonCounts[] = {
    {"never", 0},
    {"every_7th_request", 7},
    {"every_3rd_request", 3},
    {"every_request_but_few", 2},
};
class AbandonedPasses : public ::testing::TestWithParam<AbandonCountCase> {};
}  // namespace

// Reads that never agree, some block reads abandoned with -999: the failed
// passes counted before an abandoned one still count, so mode 223 skips.
TEST_P(AbandonedPasses, DoNotEraseTheFailedPassesCounted) {
    const AbandonCountCase &c = GetParam();
    long served = 0;
    Host noise(26, [&, n = 1u](int, int count, unsigned char *dest) mutable {
        ++served;
        // The count includes abandoned requests: with 3, requests 3, 6, 9 and so on are dropped.
        // The data of the others is noise that changes with each request, so no two reads agree.
        if (c.abandonEvery && served % c.abandonEvery == 0) return GLAMBER_READ_ABANDON;
        for (int i = 0; i < count * kBytes; ++i)
            dest[i] = static_cast<unsigned char>((n = n * 1103515245u + 12345u) >> 23);
        return count;
    });
    volatile int abortFlag = 0;
    noise.afterRequest = [&](const Request &) {
        if (served >= 400) abortFlag = 1;
    };
    Rip rip(noise, 223, 1000, 1299);
    // Stops at the first skip reported, or at a null once 400 requests have been served. A skip
    // can be reported inside a read that still delivers a sector, so the reports are looked at
    // before each new read.
    while (rip.reportsWithCode(GLAMBER_PROGRESS_SKIP).empty() && rip.readSector(&abortFlag)) {}
    EXPECT_FALSE(rip.reportsWithCode(GLAMBER_PROGRESS_SKIP).empty()) << "no skip in " << served << " requests";
    std::printf("-999 %s: first skip after %ld requests\n", c.name, served);
}

INSTANTIATE_TEST_SUITE_P(Table, AbandonedPasses, ::testing::ValuesIn(kAbandonCounts),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- One sector per request under drive faults --------------------------------

namespace {
struct OneSectorCase {
    const char *preset;
    int mode;
    std::uint64_t seed;
};
void PrintTo(const OneSectorCase &c, std::ostream *os) { *os << c.preset << "_mode_" << c.mode << "_seed_" << c.seed; }
std::vector<OneSectorCase> oneSectorCases() {
    std::vector<OneSectorCase> all;
    for (const char *preset : {"drops", "jitter", "flaky"})
        for (int mode : {255, 223})
            for (std::uint64_t seed : {1, 2, 3}) all.push_back({preset, mode, seed});
    return all;
}
class OneSectorRequests : public ::testing::TestWithParam<OneSectorCase> {};
}  // namespace

// No request spans a sector boundary, so where reads disagree at the
// boundaries the rip may take long, skip or be cut off by the host; but a
// rip that delivers every sector without a skip is exact.
TEST_P(OneSectorRequests, NeverDeliverWrongSectorsAsVerified) {
    const OneSectorCase &c = GetParam();
    constexpr int kFirst = 0, kCount = 300;
    // 60 requests for each of the 300 sectors, 18000 in all, after which the flag ends the rip.
    // Being cut off there is an accepted result.
    constexpr long kMostRequests = 60L * kCount;
    // The range's ends are read exactly: where the whole range lies is a
    // matter of its ends (see DiscHost), not of the seams inside it.
    DiscHost drive(1, *ripsim::faultPreset(c.preset, {kFirst, kFirst + kCount - 1}), c.seed, kFirst,
                   kFirst + kCount - 1);
    volatile int abortFlag = 0;
    drive.host.afterRequest = [&](const Request &) {
        if (drive.host.requests().size() >= static_cast<size_t>(kMostRequests)) abortFlag = 1;
    };
    Rip rip(drive.host, c.mode, kFirst, kFirst + kCount - 1);
    std::vector<unsigned char> got;
    const bool whole = rip.readSectors(kCount, got, &abortFlag);
    const bool skipped = !rip.reportsWithCode(GLAMBER_PROGRESS_SKIP).empty();
    const auto want = cleanSectors(kSeed, kDiscSectors, kFirst, kCount);
    long wrong = 0;
    // Counted directly, because mismatchedSectors would fail the test at each wrong sector, and a
    // rip that reported a skip may contain some.
    for (size_t s = 0; s * kBytes < got.size(); ++s)
        wrong += std::memcmp(&got[s * kBytes], &want[s * kBytes], kBytes) != 0;
    std::printf("one sector per request, %s mode %d seed %llu: %zu sectors delivered, %ld wrong, %s, %zu requests\n",
                c.preset, c.mode, static_cast<unsigned long long>(c.seed), got.size() / kBytes, wrong,
                skipped ? "skipped" : "no skip", drive.host.requests().size());
    if (!skipped) {
        EXPECT_EQ(wrong, 0) << "wrong sectors delivered without a skip";
        if (whole) {
            EXPECT_EQ(mismatchedSectors(got, want), 0);
        }
    }
    EXPECT_EQ(violationsOf(drive.host), "");
}

INSTANTIATE_TEST_SUITE_P(Table, OneSectorRequests, ::testing::ValuesIn(oneSectorCases()), [](const auto &info) {
    // The preset name goes into the test name as it is, and a hyphen is not allowed there, so a
    // preset such as short-reads would need its name changed first.
    return std::string(info.param.preset) + "_mode_" + std::to_string(info.param.mode) + "_seed_" +
           std::to_string(info.param.seed);
});

// ---- Short ranges whose first reads are late ---------------------------------

namespace {
struct LateStartCase {
    const char *name;
    int sectors;
    std::vector<int> lateFrames;  // of the first requests, one each; later requests are exact
};
void PrintTo(const LateStartCase &c, std::ostream *os) { *os << c.name; }
// The shifts are in frames, negative for early. Rows with 1 and 2 give first reads that disagree
// with each other as well as with the disc. Two requests cover 41 sectors at 26 a request, so 28,
// 28 moves both by the same amount, and they agree with each other on a wrong place.
const LateStartCase kLateStarts[] = {
    {"one_sector", 1, {1, 2}},
    {"two_sectors", 2, {1, 2}},
    {"five_sectors", 5, {1, 2}},
    {"eleven_sectors", 11, {1, 2}},
    {"eleven_sectors_early", 11, {-1, -2}},
    {"forty_one_sectors_six_late", 41, {1, 2, 3, 4, 5, 6}},
    {"forty_one_sectors_same_late_twice", 41, {28, 28}},
};
class LateStart : public ::testing::TestWithParam<LateStartCase> {};
}  // namespace

// Mode 255: once the reads are exact, the range is verified and delivered
// exactly; the late reads that came first neither hold it up nor move it.
TEST_P(LateStart, VerifiesTheRangeOnceTheReadsAreExact) {
    const LateStartCase &c = GetParam();
    constexpr int kFirst = 1000;
    ripsim::SimulatedDisc disc(kSeed, kDiscSectors);
    size_t served = 0;
    Host host(26, [&](int first, int count, unsigned char *dest) {
        // For {1, 2} the first request starts one frame late, the second two, and from the third
        // on the shift is 0. The count goes by requests, whatever sectors they ask for.
        const int late = served < c.lateFrames.size() ? c.lateFrames[served] : 0;
        ++served;
        // readFrames takes a frame position, which allows a start inside a sector. The values are
        // widened before the multiplication, so it is done in long.
        ripcore::readFrames(disc, static_cast<long>(first) * ripcore::kFramesPerSector + late,
                            static_cast<long>(count) * ripcore::kFramesPerSector, dest);
        return count;
    });
    volatile int abortFlag = 0;
    host.afterRequest = [&](const Request &) {
        // A range that never verifies would be retried without end in this mode, so the flag turns
        // that into a failed test after 600 requests.
        if (host.requests().size() >= 600) abortFlag = 1;
    };
    Rip rip(host, GLAMBER_MODE_DEFAULT, kFirst, kFirst + c.sectors - 1);
    std::vector<unsigned char> got;
    const bool whole = rip.readSectors(c.sectors, got, &abortFlag);
    EXPECT_TRUE(whole) << "not verified after " << host.requests().size() << " requests";
    EXPECT_EQ(mismatchedSectors(got, cleanSectors(kSeed, kDiscSectors, kFirst, c.sectors)), 0);
    std::printf("%s: %zu sectors delivered after %zu requests\n", c.name, got.size() / kBytes, host.requests().size());
}

INSTANTIATE_TEST_SUITE_P(Table, LateStart, ::testing::ValuesIn(kLateStarts),
                         [](const auto &info) { return std::string(info.param.name); });

// One-sector requests on a drive that faulted a few times at first and reads
// steadily after: the rip is verified exactly, the early faults do not leave
// the seams unverifiable for good.
TEST(OneSectorRequestsAfterAFewFaults, VerifyOnceTheDriveReadsSteadily) {
    for (int sectors : {300, 6, 3, 2}) {
        SCOPED_TRACE(sectors);
        ripsim::SimulatedDisc disc(kSeed, kDiscSectors);
        size_t served = 0;
        Host host(1, [&](int first, int count, unsigned char *dest) {
            // Late all through the first block read (ten requests at most).
            const int late = served++ < static_cast<size_t>(std::min(10, sectors)) ? 3 : 0;
            ripcore::readFrames(disc, static_cast<long>(first) * ripcore::kFramesPerSector + late,
                                static_cast<long>(count) * ripcore::kFramesPerSector, dest);
            return count;
        });
        volatile int abortFlag = 0;
        host.afterRequest = [&](const Request &) {
            // A generous limit compared with the ranges of 2 to 300 sectors. Reaching it makes
            // readSectors return false, and the assertion reports the rip as not verified.
            if (host.requests().size() >= 20000) abortFlag = 1;
        };
        Rip rip(host, GLAMBER_MODE_DEFAULT, 1500, 1500 + sectors - 1);
        std::vector<unsigned char> got;
        ASSERT_TRUE(rip.readSectors(sectors, got, &abortFlag))
            << "not verified after " << host.requests().size() << " requests";
        EXPECT_EQ(mismatchedSectors(got, cleanSectors(kSeed, kDiscSectors, 1500, sectors)), 0);
    }
}

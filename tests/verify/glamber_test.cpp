// glamber through its exports: the request rules, progress codes, retry
// limit, cancellation and the results under drive faults.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "glamber_harness.h"
#include "ripsim/fault_layer.h"
#include "ripsim/simulated_disc.h"

using namespace glambertest;

namespace {

constexpr int kWords = GLAMBER_SECTOR_WORDS;
constexpr int kBytes = GLAMBER_SECTOR_BYTES;
constexpr unsigned long long kSeed = 20261220;
constexpr int kDiscSectors = 4000;

// A host over a simulated disc, optionally behind a fault layer.
struct DiscHost {
    explicit DiscHost(int sectorsPerRequest, const ripsim::FaultProfile &faults = {}, std::uint64_t faultSeed = 7)
        : disc(kSeed, kDiscSectors), layer(disc, faults, faultSeed),
          host(sectorsPerRequest, [this](int first, int count, unsigned char *dest) {
              return layer.read(first, count, dest);
          }) {}
    ripsim::SimulatedDisc disc;
    ripsim::FaultLayer layer;
    Host host;
};

// A host whose every sector holds its own number in every word, so that a
// delivered sector shows where it came from.
Host numberedHost(int sectorsPerRequest) {
    return Host(sectorsPerRequest, [](int first, int count, unsigned char *dest) {
        auto *words = reinterpret_cast<std::int16_t *>(dest);
        for (int s = 0; s < count; ++s)
            for (int w = 0; w < kWords; ++w) words[s * kWords + w] = static_cast<std::int16_t>(first + s + 1);
        return count;
    });
}

int sectorNumberIn(const std::int16_t *sector) { return sector[0] - 1; }

std::string violationsOf(const Host &host) {
    std::string all;
    for (const auto &v : host.violations()) all += v + "\n";
    return all;
}

long mismatchedSectors(const std::vector<unsigned char> &got, const std::vector<unsigned char> &want, int skipFrom = -1,
                       int skipTo = -1) {
    long bad = 0;
    for (size_t s = 0; s * kBytes < want.size() && s * kBytes < got.size(); ++s) {
        if (static_cast<int>(s) >= skipFrom && static_cast<int>(s) <= skipTo) continue;
        if (std::memcmp(&got[s * kBytes], &want[s * kBytes], kBytes) != 0) {
            if (bad < 3) {
                auto *g = reinterpret_cast<const std::int16_t *>(&got[s * kBytes]);
                auto *w = reinterpret_cast<const std::int16_t *>(&want[s * kBytes]);
                int firstBad = 0, lastBad = 0, count = 0;
                for (int i = 0; i < kWords; ++i)
                    if (g[i] != w[i]) {
                        if (!count++) firstBad = i;
                        lastBad = i;
                    }
                ADD_FAILURE() << "sector " << s << " of the range differs in " << count << " words from " << firstBad
                              << " to " << lastBad << ": got " << g[lastBad - 1] << "," << g[lastBad] << " want " << w[lastBad - 1] << "," << w[lastBad];
            }
            ++bad;
        }
    }
    return bad;
}

}  // namespace

TEST(Exports, OnlyTheEightEntryPointsLeaveTheModule) {
    void *module = api().module;
    for (const char *name : {"fmp31", "fmp32", "fmp33", "fmp35", "fmp36", "fmp37", "fmp38", "fmp39"})
        EXPECT_NE(dlsym(module, name), nullptr) << name;
    // The engine and our drive layer stay inside: no other drive layer can
    // take the place of ours, and the host cannot reach the engine.
    for (const char *name : {"cdda_read", "cdda_read_timed", "cdda_disc_lastsector", "paranoia_init",
                             "paranoia_read_limited", "fmp34"})
        EXPECT_EQ(dlsym(module, name), nullptr) << name;
}

TEST(Exports, NullArgumentsAreRefusedQuietly) {
    EXPECT_EQ(api().createContext(nullptr), nullptr);
    const volatile int flag = 0;
    EXPECT_EQ(api().read(nullptr, nullptr, &flag), nullptr);
    EXPECT_EQ(api().readWithLimit(nullptr, nullptr, 20, &flag), nullptr);
    api().setMode(nullptr, 0);
    api().setOverlap(nullptr, 20);
    api().setRange(nullptr, 0, 10);
    api().release(nullptr);
}

TEST(Exports, CreatingAContextMakesNoHostCall) {
    Host host = numberedHost(26);
    GlamberContext *context = api().createContext(host.handle());
    ASSERT_NE(context, nullptr);
    api().setMode(context, 0);
    api().setOverlap(context, 10);
    api().setRange(context, 0, 99);
    EXPECT_TRUE(host.requests().empty());
    api().release(context);
}

TEST(Exports, ReadingWithoutAHostReadFunctionGivesNull) {
    Host host = numberedHost(26);
    Rip rip(host, 0, 0, 99);
    api().setHostRead(nullptr);
    const std::int16_t *sector = rip.readSector();
    api().setHostRead(&Host::hostRead);
    EXPECT_EQ(sector, nullptr);
    EXPECT_TRUE(host.requests().empty());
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
    const std::vector<Request> wanted = {{0, 26}, {26, 26}, {52, 26}, {78, 26}, {104, 26}, {130, 20}};
    EXPECT_EQ(host.requests(), wanted);
    const std::vector<Report> reads = {{29400, 0}, {59976, 0}, {90552, 0}, {121128, 0}, {151704, 0}, {175224, 0}};
    EXPECT_EQ(rip.reports, reads);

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
    Exact,            // every sector byte-identical to the disc
    SkipsAndFinishes,  // a skip reported, every sector delivered, exact outside the bad stretch
    ExactOutsideStretch  // every sector delivered, exact outside the bad stretch (nothing compared)
};

struct FaultCase {
    const char *name;
    const char *preset;
    int mode;
    int sectorsPerRequest;
    int first;
    int count;
    Outcome outcome;
    int badFirst = -1;  // unreadable sectors, beyond the preset's own
    int badLast = -1;
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

ripsim::FaultProfile profileOf(const FaultCase &c) {
    ripsim::SectorRange span{c.first, c.first + c.count - 1};
    ripsim::FaultProfile profile = *ripsim::faultPreset(c.preset, span);
    if (c.badFirst >= 0) profile.garbageStretches.push_back({c.badFirst, c.badLast});
    return profile;
}

void ripAndCompare(const FaultCase &c) {
    DiscHost drive(c.sectorsPerRequest, profileOf(c));
    Rip rip(drive.host, c.mode, c.first, c.first + c.count - 1);
    std::vector<unsigned char> got;
    ASSERT_TRUE(rip.readSectors(c.count, got));
    const auto want = cleanSectors(kSeed, kDiscSectors, c.first, c.count);
    EXPECT_EQ(violationsOf(drive.host), "");
    if (c.outcome == Outcome::Exact) {
        EXPECT_EQ(mismatchedSectors(got, want), 0);
        EXPECT_TRUE(rip.reportsWithCode(GLAMBER_PROGRESS_SKIP).empty());
    } else {
        if (c.outcome == Outcome::SkipsAndFinishes) {
            EXPECT_FALSE(rip.reportsWithCode(GLAMBER_PROGRESS_SKIP).empty());
        }
        int from = c.badFirst - c.first, to = c.badLast - c.first;
        if (c.badFirst < 0) {  // the preset's stretch: three sectors in the middle
            from = (c.count - 1) / 2 - 1;
            to = (c.count - 1) / 2 + 1;
        }
        EXPECT_EQ(mismatchedSectors(got, want, from, to), 0);
    }
}

const FaultCase kFaultCases[] = {
    {"clean_secure", "clean", 255, 26, 0, 600, Outcome::Exact},
    {"clean_fast", "clean", 0, 26, 100, 600, Outcome::Exact},
    {"jitter_secure", "jitter", 255, 26, 0, 600, Outcome::Exact},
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

INSTANTIATE_TEST_SUITE_P(Table, FaultProfiles, ::testing::ValuesIn(kFaultCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The first sectors of a range cannot be read and never skip is clear: the
// rip skips them and goes on, and delivers the rest exactly. Near word 0 the
// engine would copy a cached read into too small a buffer; valgrind watches.
namespace {
const FaultCase kUnreadableStarts[] = {
    {"range_at_zero", "clean", 223, 26, 0, 300, Outcome::SkipsAndFinishes, 0, 19},
    {"range_not_at_zero", "clean", 223, 26, 1000, 300, Outcome::SkipsAndFinishes, 1000, 1019},
    {"range_at_one", "clean", 223, 26, 1, 300, Outcome::SkipsAndFinishes, 1, 3},
    {"short_stretch_not_at_zero", "clean", 223, 26, 100, 300, Outcome::SkipsAndFinishes, 100, 102},
};
class ValgrindUnreadableStart : public ::testing::TestWithParam<FaultCase> {};
}  // namespace

TEST_P(ValgrindUnreadableStart, SkipsAndFinishes) { ripAndCompare(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Table, ValgrindUnreadableStart, ::testing::ValuesIn(kUnreadableStarts),
                         [](const auto &info) { return std::string(info.param.name); });

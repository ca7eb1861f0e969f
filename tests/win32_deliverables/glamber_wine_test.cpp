// glamber.dll under Wine, loaded and bound the way its host application
// may bind it (by ordinal; by name must give the same functions), reading a
// simulated disc through the host read function.
#include "check.h"
#include "glamber/glamber_api.h"
#include "platform/module.h"
#include "ripsim/fault_layer.h"
#include "ripsim/simulated_disc.h"
#include "wintest.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

platform::Module &library() {
    static platform::Module module;
    static const bool loaded = [] {
        std::string error;
        if (module.load(wintest::ownDirectory() + "\\glamber.dll", error)) return true;
        std::printf("  cannot load glamber.dll: %s\n", error.c_str());
        return false;
    }();
    (void)loaded;
    return module;
}

// The table bound one way or the other; null when an export is missing.
const GlamberApi *bound(GlamberLookup lookup, GlamberApi &table) {
    char missing[GLAMBER_EXPORT_COUNT * sizeof "fmp31, "];
    int count = glamberBind(&table, &library(), lookup, missing, sizeof missing);
    if (count != 0) std::printf("  glamber.dll lacks %s\n", missing);
    return count == 0 ? &table : nullptr;
}

// By ordinal, as the suite's host application may bind it.
const GlamberApi *glamber() {
    static GlamberApi table{};
    static const GlamberApi *g = bound(platform::lookUpByOrdinal, table);
    return g;
}

// The host handle: its first integer is the sectors per request; the rest
// is ours.
struct HostHandle {
    int sectorsPerRequest = 26;
    ripcore::SectorSource *source = nullptr;
    std::vector<std::pair<int, int>> requests;
};

int GLAMBER_CALL hostRead(void *handle, void *dest, int firstSector, int count) {
    HostHandle *host = static_cast<HostHandle *>(handle);
    host->requests.emplace_back(firstSector, count);
    return host->source->read(firstSector, count, dest);
}

std::vector<std::pair<int, int>> g_progress;
void GLAMBER_CALL recordProgress(int value, int code) { g_progress.emplace_back(value, code); }

std::vector<std::uint8_t> sectorOf(ripcore::SectorSource &source, int sector) {
    std::vector<std::uint8_t> bytes(ripcore::kSectorBytes);
    source.read(sector, 1, bytes.data());
    return bytes;
}

}  // namespace

CHECK_CASE(exports_bind_by_name_and_by_ordinal_alike) {
    REQUIRE(library().loaded());
    GlamberApi byName{};
    REQUIRE(bound(platform::lookUpByName, byName) != nullptr);
    const GlamberApi *byOrdinal = glamber();
    REQUIRE(byOrdinal != nullptr);
    CHECK(std::memcmp(&byName, byOrdinal, sizeof byName) == 0);
    CHECK(library().function("fmp34") == nullptr);
    CHECK(library().functionByOrdinal(9) == nullptr);
}

// Mode 0 (no checking): one block read of 150 sectors in requests of the
// host's size, then 149 reads served without a call.
CHECK_CASE(mode_0_reads_blocks_of_150_sectors_in_host_sized_requests) {
    const GlamberApi *g = glamber();
    REQUIRE(g != nullptr);
    ripsim::SimulatedDisc disc(7, 1000);
    HostHandle host;
    host.source = &disc;
    g->setHostRead(hostRead);
    GlamberContext *context = g->createContext(&host);
    REQUIRE(context != nullptr);
    CHECK(host.requests.empty());
    g->setMode(context, 0);
    g->setRange(context, 0, 999);
    int abortFlag = 0;
    g_progress.clear();
    const short *first = g->readSector(context, recordProgress, &abortFlag);
    REQUIRE(first != nullptr);
    CHECK(std::memcmp(first, sectorOf(disc, 0).data(), ripcore::kSectorBytes) == 0);
    const std::vector<std::pair<int, int>> expectedRequests = {{0, 26},  {26, 26},  {52, 26},
                                                               {78, 26}, {104, 26}, {130, 20}};
    CHECK(host.requests == expectedRequests);
    const std::vector<std::pair<int, int>> expectedProgress = {{29400, 0},  {59976, 0},  {90552, 0},
                                                               {121128, 0}, {151704, 0}, {175224, 0}};
    CHECK(g_progress == expectedProgress);
    for (int sector = 1; sector < 150; ++sector) {
        const short *data = g->readSector(context, recordProgress, &abortFlag);
        REQUIRE(data != nullptr);
        CHECK(std::memcmp(data, sectorOf(disc, sector).data(), ripcore::kSectorBytes) == 0);
    }
    CHECK_EQ(size_t(6), host.requests.size());
    REQUIRE(g->readSector(context, recordProgress, &abortFlag) != nullptr);
    REQUIRE(host.requests.size() > 6);
    CHECK_EQ(150, host.requests[6].first);
    g->releaseContext(context);
}

// The frames [firstFrame, firstFrame + frames) of a source, zeros outside it.
std::vector<std::uint8_t> framesOf(ripcore::SectorSource &source, long firstFrame, long frames) {
    std::vector<std::uint8_t> bytes(static_cast<size_t>(frames) * ripcore::kFrameBytes);
    ripcore::readFrames(source, firstFrame, frames, bytes.data());
    return bytes;
}

// The default mode (255) through a drive whose reads jitter: the rip is the
// disc's audio without a gap, a repeat or a skip. The engine places the
// audio by its first block read, so when that read itself jittered the whole
// rip sits that many frames (at most the drive's jitter) off; every sector
// is then off by the same amount.
CHECK_CASE(mode_255_rips_a_jittering_drive_without_gaps) {
    const GlamberApi *g = glamber();
    REQUIRE(g != nullptr);
    const int first = 1000, last = 1299, sectors = last - first + 1;
    ripsim::SimulatedDisc disc(11, 2000);
    auto profile = ripsim::faultPreset("jitter", ripsim::SectorRange{first, last});
    REQUIRE(profile.has_value());
    for (std::uint64_t seed : {1, 2, 5}) {
        ripsim::FaultLayer drive(disc, *profile, seed);
        HostHandle host;
        host.source = &drive;
        host.sectorsPerRequest = 13;
        g->setHostRead(hostRead);
        GlamberContext *context = g->createContext(&host);
        REQUIRE(context != nullptr);
        g->setRange(context, first, last);
        int abortFlag = 0;
        g_progress.clear();
        std::vector<std::uint8_t> rip;
        for (int sector = first; sector <= last; ++sector) {
            const short *data = g->readSectorWithRetries(context, recordProgress, 20, &abortFlag);
            REQUIRE(data != nullptr);
            rip.insert(rip.end(), reinterpret_cast<const std::uint8_t *>(data),
                       reinterpret_cast<const std::uint8_t *>(data) + ripcore::kSectorBytes);
        }
        g->releaseContext(context);
        // The offset at which the first sector matches the disc, if any.
        const long firstFrame = long(first) * ripcore::kFramesPerSector;
        int offset = profile->maxJitterFrames + 1;
        for (int k = -profile->maxJitterFrames; k <= profile->maxJitterFrames && offset > profile->maxJitterFrames; ++k)
            if (framesOf(disc, firstFrame + k, ripcore::kFramesPerSector) ==
                std::vector<std::uint8_t>(rip.begin(), rip.begin() + ripcore::kSectorBytes))
                offset = k;
        std::printf("  drive seed %u: rip offset %d frames\n", unsigned(seed), offset);
        REQUIRE(offset <= profile->maxJitterFrames);
        // All but the last few frames, which a shifted rip takes from beyond
        // the range, where nothing is verified.
        const long compared = long(sectors) * ripcore::kFramesPerSector - profile->maxJitterFrames;
        std::vector<std::uint8_t> want = framesOf(disc, firstFrame + offset, compared);
        CHECK(std::memcmp(rip.data(), want.data(), want.size()) == 0);
        CHECK(drive.stats().jittered > 0);
        for (const auto &request : host.requests)
            CHECK(request.first >= first && request.first + request.second - 1 <= last && request.second <= 13);
        bool skipped = false;
        for (const auto &report : g_progress) skipped = skipped || report.second == GLAMBER_PROGRESS_SKIP;
        CHECK(!skipped);
    }
}

// A set abort flag with no sector at hand: null, no call to the host, no
// report; clearing it carries on with the same sector.
CHECK_CASE(a_set_abort_flag_cancels_before_any_request) {
    const GlamberApi *g = glamber();
    REQUIRE(g != nullptr);
    ripsim::SimulatedDisc disc(3, 400);
    HostHandle host;
    host.source = &disc;
    g->setHostRead(hostRead);
    GlamberContext *context = g->createContext(&host);
    REQUIRE(context != nullptr);
    g->setRange(context, 10, 300);
    int abortFlag = 1;
    g_progress.clear();
    CHECK(g->readSector(context, recordProgress, &abortFlag) == nullptr);
    CHECK(host.requests.empty());
    CHECK(g_progress.empty());
    abortFlag = 0;
    const short *data = g->readSector(context, nullptr, &abortFlag);
    REQUIRE(data != nullptr);
    CHECK(std::memcmp(data, sectorOf(disc, 10).data(), ripcore::kSectorBytes) == 0);
    g->releaseContext(context);
}

int main(int argc, char **argv) { return check::runAll(argc, argv); }

// One simulated disc ripped in secure mode through glamber (loaded as a host
// loads it) and through a small driver that calls cdparanoia's engine
// directly, with the same simulated drive: sectors per second of each and
// their ratio, host sectors read per sector delivered, and the share of
// sectors that came out exact.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "glamber/glamber_api.h"
#include "platform/module.h"
#include "ripsim/fault_layer.h"
#include "ripsim/simulated_disc.h"

extern "C" {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wwrite-strings"
#pragma GCC diagnostic ignored "-Wunused-variable"
#include <cdda_interface.h>
#include <cdda_paranoia.h>
#pragma GCC diagnostic pop
}

namespace {

constexpr int kDiscSectors = 22500;  // five minutes
constexpr int kSectorsPerRequest = 26;
constexpr int kBytes = 2352;

// The drive both readers share: faults over the pre-rendered disc, except
// for requests at the disc's two ends (nothing can be read beyond them, so
// agreeing reads there that are off by some frames cannot be told from
// right ones by any reader).
struct Drive {
    Drive(ripcore::SectorSource &disc, const ripsim::FaultProfile &faults) : disc(disc), layer(disc, faults, 11) {}
    int read(int first, int count, void *dest);
    ripcore::SectorSource &disc;
    ripsim::FaultLayer layer;
    long sectorsRead = 0;
    double seconds = 0;  // spent reading, faults included
};

struct Result {
    double seconds = 0;
    double driveSeconds = 0;
    long sectorsRead = 0;
    long exact = 0;
    long delivered = 0;
};

// CPU time of this thread: other load on a shared machine does not count.
double now() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

int Drive::read(int first, int count, void *dest) {
    const double start = now();
    sectorsRead += count;
    const bool atAnEnd = first == 0 || first + count == kDiscSectors;
    const int result = atAnEnd ? disc.read(first, count, dest) : layer.read(first, count, dest);
    seconds += now() - start;
    return result;
}

long exactSectors(const std::vector<unsigned char> &got, const std::vector<unsigned char> &want) {
    long exact = 0;
    for (size_t s = 0; s * kBytes < got.size(); ++s)
        exact += std::memcmp(&got[s * kBytes], &want[s * kBytes], kBytes) == 0;
    return exact;
}

// ---- Through glamber -----------------------------------------------------

struct GlamberHandle {
    std::int32_t sectorsPerRequest;
    Drive *drive;
};

int GLAMBER_CALL hostRead(void *handle, void *dest, int first, int count) {
    return static_cast<GlamberHandle *>(handle)->drive->read(first, count, dest);
}

GlamberApi loadGlamber() {
    static platform::Module module;  // bound for the whole run
    std::string error;
    if (!module.load(GLAMBER_MODULE_PATH, error)) {
        std::fprintf(stderr, "cannot load %s: %s\n", GLAMBER_MODULE_PATH, error.c_str());
        std::exit(1);
    }
    GlamberApi a{};
    char missing[GLAMBER_EXPORT_COUNT * sizeof "fmp31, "];
    if (glamberBind(&a, &module, platform::lookUpByName, missing, sizeof missing) != 0) {
        std::fprintf(stderr, "%s lacks %s\n", GLAMBER_MODULE_PATH, missing);
        std::exit(1);
    }
    a.setHostRead(&hostRead);
    return a;
}

Result ripThroughGlamber(const GlamberApi &g, Drive &drive, const std::vector<unsigned char> &want) {
    GlamberHandle handle{kSectorsPerRequest, &drive};
    GlamberContext *context = g.createContext(&handle);
    g.setMode(context, GLAMBER_MODE_DEFAULT);
    g.setRange(context, 0, kDiscSectors - 1);
    std::vector<unsigned char> got(want.size());
    const volatile int abortFlag = 0;
    Result r;
    const double start = now();
    for (int s = 0; s < kDiscSectors; ++s) {
        const std::int16_t *sector = g.readSector(context, nullptr, &abortFlag);
        if (!sector) break;
        std::memcpy(&got[static_cast<size_t>(s) * kBytes], sector, kBytes);
        ++r.delivered;
    }
    r.seconds = now() - start;
    g.releaseContext(context);
    r.sectorsRead = drive.sectorsRead;
    r.driveSeconds = drive.seconds;
    r.exact = exactSectors(got, want);
    return r;
}

// ---- The engine driven directly ------------------------------------------

Drive *g_bareDrive = nullptr;  // the bare driver's one drive

// The engine calls its callback for cache errors even when it is null.
void ignoreProgress(long, int) {}

}  // namespace

// The drive layer of the bare driver: the engine's reads go straight to the
// simulated drive; its cache-defeating seeks are answered here.
extern "C" {
long cdda_read_timed(cdrom_drive *, void *buffer, long begin, long sectors, int *ms) {
    if (ms) *ms = 0;
    if (!buffer) return sectors;
    int got = g_bareDrive->read(static_cast<int>(begin), static_cast<int>(sectors), buffer);
    return got < 0 ? 0 : got;
}
long cdda_read(cdrom_drive *d, void *buffer, long begin, long sectors) {
    return cdda_read_timed(d, buffer, begin, sectors, nullptr);
}
long cdda_tracks(cdrom_drive *) { return 1; }
int cdda_sector_gettrack(cdrom_drive *, long s) { return s >= 0 && s < kDiscSectors ? 1 : -1; }
int cdda_track_audiop(cdrom_drive *, int) { return 1; }
long cdda_track_firstsector(cdrom_drive *, int) { return 0; }
long cdda_track_lastsector(cdrom_drive *, int) { return kDiscSectors - 1; }
long cdda_disc_firstsector(cdrom_drive *) { return 0; }
long cdda_disc_lastsector(cdrom_drive *) { return kDiscSectors - 1; }
}

namespace {

Result ripThroughEngine(Drive &drive, const std::vector<unsigned char> &want) {
    static int timing[16];
    cdrom_drive d;
    std::memset(&d, 0, sizeof d);
    d.opened = 1;
    d.nsectors = kSectorsPerRequest;
    d.tracks = 1;
    d.private_data = reinterpret_cast<cdda_private_data_t *>(timing);
    g_bareDrive = &drive;
    cdrom_paranoia *p = paranoia_init(&d);
    paranoia_cachemodel_size(p, 150);
    paranoia_modeset(p, PARANOIA_MODE_FULL);
    paranoia_seek(p, 0, SEEK_SET);
    std::vector<unsigned char> got(want.size());
    Result r;
    const double start = now();
    for (int s = 0; s < kDiscSectors; ++s) {
        const std::int16_t *sector = paranoia_read_limited(p, &ignoreProgress, 20);
        if (!sector) break;
        std::memcpy(&got[static_cast<size_t>(s) * kBytes], sector, kBytes);
        ++r.delivered;
    }
    r.seconds = now() - start;
    paranoia_free(p);
    r.sectorsRead = drive.sectorsRead;
    r.driveSeconds = drive.seconds;
    r.exact = exactSectors(got, want);
    return r;
}

void print(const char *who, const Result &r) {
    std::printf(
        "  %-8s %9.0f sectors/s (%9.0f without the drive's time)  %5.2f host sectors read per sector"
        "  %7.3f%% exact (%ld of %ld)\n",
        who, r.delivered / r.seconds, r.delivered / (r.seconds - r.driveSeconds),
        static_cast<double>(r.sectorsRead) / r.delivered, 100.0 * r.exact / kDiscSectors, r.exact,
        static_cast<long>(kDiscSectors));
}

}  // namespace

int main() {
    std::printf(
        "Rip of a simulated disc of %d sectors, mode 255, %d sectors per request (thread CPU time, best of 7)\n",
        kDiscSectors, kSectorsPerRequest);
    ripsim::SimulatedDisc rendered(2026, kDiscSectors);
    ripsim::MemorySource disc(ripsim::readAll(rendered));
    const std::vector<unsigned char> &want = disc.bytes();
    const GlamberApi glamber = loadGlamber();
    const ripsim::SectorRange span{0, kDiscSectors - 1};
    for (const char *profile : {"clean", "jitter", "drops"}) {
        const ripsim::FaultProfile faults = *ripsim::faultPreset(profile, span);
        // Rounds in pairs run back to back, in alternating order; the
        // median of the pairs' ratios stands against a machine's changing load.
        constexpr int kRounds = 7;
        std::vector<double> ratios;
        Result best[2];
        for (int round = 0; round < kRounds; ++round) {
            Drive viaLibrary(disc, faults), viaEngine(disc, faults);
            Result a, b;
            if (round % 2 == 0) {
                a = ripThroughGlamber(glamber, viaLibrary, want);
                b = ripThroughEngine(viaEngine, want);
            } else {
                b = ripThroughEngine(viaEngine, want);
                a = ripThroughGlamber(glamber, viaLibrary, want);
            }
            ratios.push_back(b.seconds / a.seconds);
            if (round == 0 || a.seconds < best[0].seconds) best[0] = a;
            if (round == 0 || b.seconds < best[1].seconds) best[1] = b;
        }
        std::sort(ratios.begin(), ratios.end());
        std::printf("%s:\n", profile);
        print("glamber", best[0]);
        print("engine", best[1]);
        std::printf(
            "  throughput ratio glamber/engine %.3f, median of %d pairs (%.3f to %.3f; target >= 0.95);"
            " one core, target >= %d sectors/s\n",
            ratios[kRounds / 2], kRounds, ratios.front(), ratios.back(), 20 * 3900);
    }
    return 0;
}

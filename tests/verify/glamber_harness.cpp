/*
 * Drives the loaded library as a ripping host would and records what it does. The module is loaded
 * and its functions bound once, on first use; a failure there ends the process. A Rip holds a
 * library context made from a Host's handle, so the Host has to outlive it. During a read the
 * library calls back into the Host for sectors and into the Rip with progress. Requests that break
 * the rules are collected as text for the test to inspect, and do not stop the read.
 */
#include "glamber_harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "ripsim/simulated_disc.h"

namespace glambertest {

namespace {

platform::Module &loadedModule() {
    static platform::Module module;
    // The static initialiser runs the load a single time, even when several threads arrive at
    // once.
    static const bool loaded = [] {
        std::string error;
        if (module.load(GLAMBER_MODULE_PATH, error)) return true;
        std::fprintf(stderr, "cannot load %s: %s\n", GLAMBER_MODULE_PATH, error.c_str());
        std::abort();
    }();
    (void)loaded;
    return module;
}

Api load() {
    Api a{};
    // The sizeof counts the separator and a terminator for each name, so a list of all the names
    // fits.
    char missing[GLAMBER_EXPORT_COUNT * sizeof "fmp31, "];
    if (glamberBind(&a, &loadedModule(), platform::lookUpByName, missing, sizeof missing) != 0) {
        std::fprintf(stderr, "%s lacks %s\n", GLAMBER_MODULE_PATH, missing);
        std::abort();
    }
    a.setHostRead(&Host::hostRead);
    return a;
}

// The progress callback receives no context pointer, so this names the Rip whose read is running
// on the current thread.
thread_local Rip *t_reporting = nullptr;

}  // namespace

const Api &api() {
    static const Api loaded = load();
    return loaded;
}

const platform::Module &module() { return loadedModule(); }

// The handle stores this object's address, so a Host must stay where it was built while a context
// uses it.
Host::Host(int sectorsPerRequest, SectorReader reader) : handle_{sectorsPerRequest, this}, reader_(std::move(reader)) {}

int GLAMBER_CALL Host::hostRead(void *handle, void *dest, int first, int count) {
    return static_cast<HostHandle *>(handle)->host->serve(dest, first, count);
}

int Host::serve(void *dest, int first, int count) {
    check(dest, first, count);
    // Recorded before the reader runs; the result is filled in afterwards, so the hook sees the
    // finished request.
    requests_.push_back({first, count});
    sectorsRead_ += count;
    // Without a destination the reader is not called, and the library is told that 0 sectors were
    // read.
    int result = dest ? reader_(first, count, static_cast<unsigned char *>(dest)) : 0;
    requests_.back().result = result;
    if (afterRequest) afterRequest(requests_.back());
    return result;
}

void Host::check(const void *dest, int first, int count) {
    if (!dest) violation("no destination", first, count);
    if (count < 1 || count > handle_.sectorsPerRequest)
        violation("sector count outside 1..sectors per request", first, count);
    // Widened to 64 bits, as first + count - 1 could overflow an int near its limit. The last
    // sector belongs to the range.
    if (first < rangeFirst_ || static_cast<long long>(first) + count - 1 > rangeLast_)
        violation("outside the range", first, count);
    // A request that starts where the previous one ended extends the same block read; any other
    // starts a new count. With 27 sectors a request, the sixth in a row reaches 162 and breaks the
    // limit below.
    if (!continuing_ || first != nextSector_) {
        ++blockReads_;
        blockSectors_ = 0;
    }
    blockSectors_ += count;
    if (blockSectors_ > 150) violation("more than 150 consecutive sectors in one block read", first, count);
    continuing_ = true;
    nextSector_ = static_cast<long long>(first) + count;
}

void Host::violation(const std::string &what, int first, int count) {
    violations_.push_back(what + " (" + std::to_string(first) + ", " + std::to_string(count) + ")");
}

Rip::Rip(Host &host, int mode, int first, int last) : host_(host), context_(api().createContext(host.handle())) {
    if (!context_) std::abort();
    api().setMode(context_, mode);
    setRange(first, last);
}

Rip::~Rip() { api().releaseContext(context_); }

void Rip::setRange(int first, int last) {
    // The host learns the range first, so whatever the library requests from here on is checked
    // against the new bounds.
    host_.setRange(first, last);
    api().setRange(context_, first, last);
}

void GLAMBER_CALL Rip::progress(int value, int code) {
    if (!t_reporting) return;
    t_reporting->reports.push_back({value, code});
    t_reporting->blockReadsAtReport.push_back(t_reporting->host_.blockReads());
}

const std::int16_t *Rip::readSector(const volatile int *abortFlag, int retryLimit) {
    static const volatile int never = 0;
    // The library gets a valid flag to poll even when the caller gave none.
    if (!abortFlag) abortFlag = &never;
    // Restored after the call, so a read started from within another, say by a host hook, leaves
    // the outer one's reports going to the right Rip.
    Rip *outer = t_reporting;
    t_reporting = this;
    host_.newReadCall();
    const std::int16_t *sector = retryLimit < 0
                                     ? api().readSector(context_, &Rip::progress, abortFlag)
                                     : api().readSectorWithRetries(context_, &Rip::progress, retryLimit, abortFlag);
    t_reporting = outer;
    return sector;
}

// On failure, out keeps the sectors read before the one that failed.
bool Rip::readSectors(int count, std::vector<unsigned char> &out, const volatile int *abortFlag, int retryLimit) {
    for (int i = 0; i < count; ++i) {
        const std::int16_t *sector = readSector(abortFlag, retryLimit);
        if (!sector) return false;
        const auto *bytes = reinterpret_cast<const unsigned char *>(sector);
        out.insert(out.end(), bytes, bytes + GLAMBER_SECTOR_BYTES);
    }
    return true;
}

std::vector<Report> Rip::reportsWithCode(int code) const {
    std::vector<Report> found;
    for (const Report &r : reports)
        if (r.code == code) found.push_back(r);
    return found;
}

std::vector<Report> Rip::readReportsFor(const std::vector<Request> &requests) {
    std::vector<Report> wanted;
    for (const Request &r : requests) {
        if (r.result == GLAMBER_READ_ABANDON) continue;
        // Positions past what 32 bits hold wrap, as the library's do.
        auto position = [](long long sector) { return static_cast<int>(sector * GLAMBER_SECTOR_WORDS); };
        // A short read is expected to report code 12 at the first sector it lacks, then code 0 at
        // the last one requested. For first 100, count 27 and result 10 those are sectors 110 and
        // 126; a negative result counts as nothing read, giving 100.
        if (r.result < r.count)
            wanted.push_back({position(static_cast<long long>(r.first) + std::max(r.result, 0)), 12});
        wanted.push_back({position(static_cast<long long>(r.first) + r.count - 1), 0});
    }
    return wanted;
}

std::vector<unsigned char> cleanSectors(unsigned long long seed, int discSectors, int first, int count) {
    // A disc of its own, so reads made in the test cannot affect the expected bytes.
    ripsim::SimulatedDisc disc(seed, discSectors);
    std::vector<unsigned char> bytes(static_cast<size_t>(count) * GLAMBER_SECTOR_BYTES);
    disc.read(first, count, bytes.data());
    return bytes;
}

}  // namespace glambertest

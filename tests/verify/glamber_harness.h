// Drives build/glamber.so through its exports, the way a host does, with a
// host read function that checks every request against the request rules.
#ifndef TESTS_GLAMBER_HARNESS_H
#define TESTS_GLAMBER_HARNESS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "glamber/glamber_api.h"
#include "platform/module.h"

namespace glambertest {

// The library's exports, bound by name from the loaded module.
using Api = GlamberApi;
const Api &api();
// The loaded module itself, to look for what it must not export.
const platform::Module &module();

struct Request {
    int first;
    int count;
    int result = 0;  // what the host answered
    bool operator==(const Request &o) const { return first == o.first && count == o.count; }
};

struct Report {
    int value;
    int code;
    bool operator==(const Report &o) const { return value == o.value && code == o.code; }
};

// Source of the sectors a request returns: writes to dest, returns the host
// read function's result.
using SectorReader = std::function<int(int first, int count, unsigned char *dest)>;

class Host;

// What the library receives as host handle: the first integer is the
// sectors per request.
struct HostHandle {
    std::int32_t sectorsPerRequest;
    Host *host;
};

// The simulated host: counts and checks every request the library makes.
class Host {
public:
    Host(int sectorsPerRequest, SectorReader reader);

    void *handle() { return &handle_; }
    void setSectorsPerRequest(int n) { handle_.sectorsPerRequest = n; }
    void setRange(int first, int last) { rangeFirst_ = first, rangeLast_ = last; }
    // A read call starts: a block read never spans two calls in a way the
    // rules can tell from a new block, so the checker starts a new one here.
    void newReadCall() { continuing_ = false; }

    // Runs after every request, e.g. to set the abort flag.
    std::function<void(const Request &)> afterRequest;

    const std::vector<Request> &requests() const { return requests_; }
    long blockReads() const { return blockReads_; }
    long sectorsRead() const { return sectorsRead_; }
    const std::vector<std::string> &violations() const { return violations_; }

    static int GLAMBER_CALL hostRead(void *handle, void *dest, int first, int count);

private:
    int serve(void *dest, int first, int count);
    void check(const void *dest, int first, int count);
    void violation(const std::string &what, int first, int count);

    HostHandle handle_;
    SectorReader reader_;
    int rangeFirst_ = 0, rangeLast_ = 0;
    bool continuing_ = false;
    long long nextSector_ = 0;
    int blockSectors_ = 0;
    long blockReads_ = 0;
    long sectorsRead_ = 0;
    std::vector<Request> requests_;
    std::vector<std::string> violations_;
};

// One context of the library over a host, with the progress it reports.
class Rip {
public:
    Rip(Host &host, int mode, int first, int last);
    ~Rip();
    Rip(const Rip &) = delete;
    Rip &operator=(const Rip &) = delete;

    GlamberContext *context() const { return context_; }
    void setRange(int first, int last);
    // fmp35 when retryLimit < 0, else fmp36.
    const std::int16_t *readSector(const volatile int *abortFlag = nullptr, int retryLimit = -1);
    // Reads `count` sectors and appends their bytes; false when a read
    // returned null.
    bool readSectors(int count, std::vector<unsigned char> &out, const volatile int *abortFlag = nullptr,
                     int retryLimit = -1);

    std::vector<Report> reports;
    std::vector<long> blockReadsAtReport;  // the host's block reads so far, at each report
    std::vector<Report> reportsWithCode(int code) const;
    // The codes 0 and 12 that the host's requests call for, in order.
    static std::vector<Report> readReportsFor(const std::vector<Request> &requests);

private:
    static void GLAMBER_CALL progress(int value, int code);

    Host &host_;
    GlamberContext *context_;
};

// Bytes of sectors first..first+count-1 of a clean simulated disc.
std::vector<unsigned char> cleanSectors(unsigned long long seed, int discSectors, int first, int count);

}  // namespace glambertest

#endif

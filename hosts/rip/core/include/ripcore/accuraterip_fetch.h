// Getting a disc's AccurateRip answer: over HTTP (libcurl) from the public
// database or another base address, or from a local folder laid out like
// the database (a/b/c/dBAR-....bin below it).
#ifndef RIPCORE_ACCURATERIP_FETCH_H
#define RIPCORE_ACCURATERIP_FETCH_H

#include <cstdint>
#include <string>
#include <vector>

#include "ripcore/accuraterip_db.h"
#include "ripcore/accuraterip_id.h"

namespace ripcore {

constexpr const char kAccurateRipDatabaseUrl[] = "http://www.accuraterip.com/accuraterip";

struct AccurateRipSource {
    // An http:// or https:// base address, or a folder. Empty: the public
    // database.
    std::string location;
    long connectTimeoutMs = 10000;
    long timeoutMs = 30000;
};

enum class FetchOutcome {
    Found,        // `bytes` holds the answer (at most one byte over the size limit)
    NotFound,     // the database has no file for the disc
    Unavailable,  // no answer: no network, a server error, a missing folder; see `note`
};

struct FetchedAnswer {
    FetchOutcome outcome = FetchOutcome::Unavailable;
    std::string where;  // the address or file asked for
    std::vector<std::uint8_t> bytes;
    std::string note;
};

FetchedAnswer fetchAccurateRipAnswer(const AccurateRipSource &source, const AccurateRipDiscId &disc);

// Fetches and reads the answer: a disc the database does not know gives a
// readable answer without blocks; no answer gives an unreadable one whose
// error says why ("database unavailable: ...").
AccurateRipAnswer lookUpAccurateRip(const AccurateRipSource &source, const AccurateRipDiscId &disc);

}  // namespace ripcore

#endif

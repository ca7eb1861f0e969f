/*
 * Fills a GlamberApi table at run time through whatever lookup the host supplies. glamberBind
 * sends the members one after another through a Binder, whose running ordinal picks the export
 * name and whose tally of failures becomes the return value and the text in `missing`. The name
 * array, the members and the binding calls must therefore keep one order.
 */
#include "glamber/glamber_api.h"

#include <cstring>
#include <string>
#include <type_traits>

// The table's members must keep the exports' own types.
static_assert(std::is_same_v<decltype(GlamberApi::setHostRead), decltype(&fmp31)>);
static_assert(std::is_same_v<decltype(GlamberApi::createContext), decltype(&fmp32)>);
static_assert(std::is_same_v<decltype(GlamberApi::setMode), decltype(&fmp33)>);
static_assert(std::is_same_v<decltype(GlamberApi::readSector), decltype(&fmp35)>);
static_assert(std::is_same_v<decltype(GlamberApi::readSectorWithRetries), decltype(&fmp36)>);
static_assert(std::is_same_v<decltype(GlamberApi::releaseContext), decltype(&fmp37)>);
static_assert(std::is_same_v<decltype(GlamberApi::setOverlap), decltype(&fmp38)>);
static_assert(std::is_same_v<decltype(GlamberApi::setRange), decltype(&fmp39)>);

namespace {

// In ordinal order, as in the export table (glamber.def).
constexpr const char *kExportNames[GLAMBER_EXPORT_COUNT] = {"fmp31", "fmp32", "fmp33", "fmp35",
                                                            "fmp36", "fmp37", "fmp38", "fmp39"};

// Cuts to fit: "fmp31" with size 4 leaves "fmp" and the zero.
void copyCut(const std::string &text, char *out, size_t size) {
    if (!out || size == 0) return;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

class Binder {
public:
    Binder(void *library, GlamberLookup lookup) : library_(library), lookup_(lookup) {}

    // Binds the export with the next ordinal into `slot`.
    template <typename Fn>
    void next(Fn &slot) {
        // The first call takes index 0 and then looks up ordinal 1; a ninth call would run past
        // the array.
        const char *name = kExportNames[ordinal_++];
        GlamberFunction found = lookup_(library_, name, ordinal_);
        // The cast accepts any signature, so only the assertions above tie a member's type to its
        // export. A null result is stored as well.
        slot = reinterpret_cast<Fn>(found);
        if (found) return;
        // Tests the count before raising it, so no separator precedes the first name.
        if (missingCount_++) missing_ += ", ";
        missing_ += name;
    }

    int missingCount() const { return missingCount_; }
    const std::string &missing() const { return missing_; }

private:
    void *library_;
    GlamberLookup lookup_;
    int ordinal_ = 0;
    int missingCount_ = 0;
    std::string missing_;
};

}  // namespace

extern "C" const char *glamberExportName(int ordinal) {
    return ordinal >= 1 && ordinal <= GLAMBER_EXPORT_COUNT ? kExportNames[ordinal - 1] : nullptr;
}

extern "C" int glamberBind(GlamberApi *api, void *library, GlamberLookup lookup, char *missing, size_t missingSize) {
    if (!api || !lookup) return -1;
    Binder binder(library, lookup);
    binder.next(api->setHostRead);
    binder.next(api->createContext);
    binder.next(api->setMode);
    binder.next(api->readSector);
    binder.next(api->readSectorWithRetries);
    binder.next(api->releaseContext);
    binder.next(api->setOverlap);
    binder.next(api->setRange);
    // Also runs when nothing is missing, which leaves an empty string in the buffer.
    copyCut(binder.missing(), missing, missingSize);
    return binder.missingCount();
}

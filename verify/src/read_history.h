// Earlier host reads of single sectors, kept to judge the seam between two
// one-sector requests. The engine never trusts the words at a request
// boundary on their own: it verifies across a boundary only where one of the
// two reads it compares was a single read there. With one-sector requests no
// read ever spans a sector boundary, so the drive object hands the engine
// two requests as one only where other evidence shows that they join without
// a gap or a repeat.
#ifndef GLAMBER_READ_HISTORY_H
#define GLAMBER_READ_HISTORY_H

#include <deque>
#include <map>
#include <vector>

namespace glamber {

class ReadHistory {
public:
    // A new read of `sector` (2352 bytes) arrived: notes whether it is the
    // same as the one before it. Call before record().
    void compare(long long sector, const unsigned char *data);
    void record(long long sector, const unsigned char *data);
    void forgetOutside(long long first, long long last);
    void clear() {
        reads_.clear();
        latest_.clear();
        steady_.clear();
    }

    // Whether `before`, a read of `sector`, and `after`, a read of the sector
    // after it, join seamlessly. Evidence is either an earlier read of one of
    // the two sectors that overlaps the other at a unique position and
    // continues it exactly, or a steady drive: the two sectors and those
    // around them all read now as they did the time before.
    // `rangeSectors` caps how many steady sectors around are asked for.
    bool seamHolds(long long sector, const unsigned char *before, const unsigned char *after,
                   long long rangeSectors) const;

private:
    using Read = std::vector<unsigned char>;
    const std::deque<Read> *readsOf(long long sector) const;
    bool steadyAround(long long sector, long long rangeSectors) const;

    std::map<long long, std::deque<Read>> reads_;  // distinct reads, newest last
    std::map<long long, Read> latest_;
    std::map<long long, bool> steady_;  // the latest read was the same as the one before it
};

// Host reads of the first sector a fresh engine delivers. The engine takes
// the place of what it verifies from the first reads that agree; where those
// were late or early alike, everything it delivers is shifted. Before such a
// first sector goes out, most reads of it must put it where the engine did.
class PositionWitness {
public:
    void watch(long long sector);
    // A host read of `first`..`first + count - 1` delivered these sectors.
    void note(long long first, long count, const unsigned char *data);
    // Where the delivered sector lies by the host reads of it: in place
    // when two or more reads agree with it and no other place has more;
    // out of place when it matches no read or more reads agree on another
    // place; unsure when a single read agrees with it and no two agree
    // elsewhere.
    enum class Verdict { kInPlace, kUnsure, kOutOfPlace };
    Verdict judge(const unsigned char *delivered) const;

private:
    long long sector_ = -1;
    std::deque<std::vector<unsigned char>> reads_;
};

}  // namespace glamber

#endif

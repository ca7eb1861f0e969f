/*
 * Computes audio on demand: read cuts a request at one-second chunk borders, and chunk finds each
 * piece in the cache or has render build it. Notes and noise depend only on the seed and the
 * absolute position, so a chunk dropped from the cache comes back with identical bytes. The list
 * holds the chunk order, newest first, and each map entry holds an iterator into it, so both must
 * change together. Even a cache hit reorders the list, so calls on one object must not overlap.
 */
#include "ripsim/simulated_disc.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

namespace ripsim {

namespace {

constexpr long kChunkFrames = 75L * ripcore::kFramesPerSector;  // one second
constexpr std::size_t kCachedChunks = 48;
constexpr long kNoteFrames = 11025;  // a note sounds for twice this, overlapping the next
constexpr double kRate = 44100.0;
constexpr double kTwoPi = 6.283185307179586;

// The SplitMix64 step, used as a hash without running state: the value for any note or frame
// follows from its index alone, in any order.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Keeps the top 53 bits, which a double holds exactly, and divides by 2^53, giving a value from 0
// up to but not including 1.
double unit(std::uint64_t h) { return static_cast<double>(h >> 11) / 9007199254740992.0; }

struct Note {
    double frequency;
    double amplitude;
    double overtone;  // relative level of the second harmonic
    double leftGain;
    double rightGain;
};

Note noteFor(std::uint64_t seed, long index) {
    static const int kPentatonic[] = {0, 2, 4, 7, 9};
    std::uint64_t h = mix(seed ^ mix(static_cast<std::uint64_t>(index)));
    // Fifteen steps cover five scale tones in three octaves. Step 7 gives tone 4 plus 12, semitone
    // 16, or about 277 Hz before the slight detuning.
    int step = static_cast<int>(h % 15);
    int semitone = kPentatonic[step % 5] + 12 * (step / 5);
    // Pan lies between 0.2 and 0.8, so each gain stays between 0.82 and 1.18 and the two add up to
    // 2.
    double pan = 0.2 + 0.6 * unit(mix(h + 1));
    Note n;
    n.frequency = 110.0 * std::pow(2.0, semitone / 12.0) * (1.0 + 0.002 * unit(mix(h + 2)));
    n.amplitude = 4000.0 + 4000.0 * unit(mix(h + 3));
    n.overtone = 0.15 + 0.35 * unit(mix(h + 4));
    n.leftGain = 0.7 + 0.6 * pan;
    n.rightGain = 1.3 - 0.6 * pan;
    return n;
}

// Adds one sine partial of a note to the frames [from, to) of the chunk
// that starts at `chunkStart`, under the note's triangular envelope.
void addPartial(const Note &note, double frequency, double level, long noteStart, long from, long to, long chunkStart,
                float *left, float *right) {
    // The phase is counted from the start of the note, not of the chunk, so a note crossing a
    // chunk border continues without a click.
    double cycles = std::fmod(frequency * static_cast<double>(from - noteStart), kRate) / kRate;
    std::complex<double> z = std::polar(1.0, kTwoPi * cycles);
    // Turning z by this fixed angle replaces a sine call per frame.
    const std::complex<double> step = std::polar(1.0, kTwoPi * frequency / kRate);
    const double perFrame = level / kNoteFrames;
    for (long n = from; n < to; ++n) {
        long t = n - noteStart;
        double v = perFrame * static_cast<double>(t < kNoteFrames ? t : 2 * kNoteFrames - t) * z.imag();
        left[n - chunkStart] += static_cast<float>(v * note.leftGain);
        right[n - chunkStart] += static_cast<float>(v * note.rightGain);
        // plain complex multiplication: std::complex's operator* also checks for infinities
        z = {z.real() * step.real() - z.imag() * step.imag(), z.real() * step.imag() + z.imag() * step.real()};
    }
}

void putSample(std::uint8_t *p, double v) {
    v = std::clamp(v, -32768.0, 32767.0);
    // The cast truncates, so half is added away from zero first: -2.6 becomes -3.1, then -3,
    // stored as FD FF. Clamping beforehand keeps the result within 16 bits.
    long s = static_cast<long>(v < 0 ? v - 0.5 : v + 0.5);
    auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(s));
    p[0] = static_cast<std::uint8_t>(u & 0xff);
    p[1] = static_cast<std::uint8_t>(u >> 8);
}

}  // namespace

SimulatedDisc::SimulatedDisc(std::uint64_t seed, int sectors) : seed_(seed), sectors_(std::max(0, sectors)) {}

int SimulatedDisc::read(int firstSector, int count, void *dest) {
    if (firstSector < 0 || firstSector >= sectors_ || count <= 0) return -1;
    // A request running past the end is shortened, while one starting outside the disc has already
    // failed.
    int n = std::min(count, sectors_ - firstSector);
    auto *out = static_cast<std::uint8_t *>(dest);
    long frame = static_cast<long>(firstSector) * ripcore::kFramesPerSector;
    long remaining = static_cast<long>(n) * ripcore::kFramesPerSector;
    while (remaining > 0) {
        long index = frame / kChunkFrames;
        long within = frame - index * kChunkFrames;
        long take = std::min(remaining, kChunkFrames - within);
        // Copied at once, since a later chunk call may evict the entry behind this reference.
        std::memcpy(out, chunk(index).data() + within * ripcore::kFrameBytes,
                    static_cast<std::size_t>(take) * ripcore::kFrameBytes);
        out += take * ripcore::kFrameBytes;
        frame += take;
        remaining -= take;
    }
    return n;
}

const SimulatedDisc::Chunk &SimulatedDisc::chunk(long index) {
    auto found = cache_.find(index);
    if (found != cache_.end()) {
        // Splicing moves the node without invalidating the iterator stored in the map.
        recent_.splice(recent_.begin(), recent_, found->second.second);
        return found->second.first;
    }
    Chunk bytes;
    if (cache_.size() >= kCachedChunks) {
        auto oldest = cache_.find(recent_.back());
        // The evicted chunk's buffer is reused; render overwrites every byte of it.
        bytes = std::move(oldest->second.first);
        cache_.erase(oldest);
        recent_.pop_back();
    }
    render(index, bytes);
    recent_.push_front(index);
    auto &entry = cache_[index];
    entry.first = std::move(bytes);
    entry.second = recent_.begin();
    return entry.first;
}

void SimulatedDisc::render(long index, Chunk &out) const {
    const long start = index * kChunkFrames;
    const long end = start + kChunkFrames;
    std::vector<float> left(kChunkFrames, 0.0f), right(kChunkFrames, 0.0f);
    // Note k sounds over [(k - 1) * L, (k + 1) * L): two notes at every frame.
    for (long k = start / kNoteFrames; k <= (end - 1) / kNoteFrames + 1; ++k) {
        // In chunk 0, k runs from 0 to 4. Note 0 starts at -11025, so only its falling half
        // sounds; note 4 starts at 33075 and carries on into chunk 1.
        const long noteStart = (k - 1) * kNoteFrames;
        const long from = std::max(start, noteStart);
        const long to = std::min(end, noteStart + 2 * kNoteFrames);
        if (from >= to) continue;
        Note note = noteFor(seed_, k);
        addPartial(note, note.frequency, note.amplitude, noteStart, from, to, start, left.data(), right.data());
        addPartial(note, 2 * note.frequency, note.amplitude * note.overtone, noteStart, from, to, start, left.data(),
                   right.data());
    }
    out.resize(static_cast<std::size_t>(kChunkFrames) * ripcore::kFrameBytes);
    for (long i = 0; i < kChunkFrames; ++i) {
        // Hashed by absolute frame; two separate bytes of the hash give each channel its own noise
        // from -128 to 127.
        std::uint64_t h = mix(seed_ * 0x2545f4914f6cdd1dULL ^ static_cast<std::uint64_t>(start + i));
        double noiseLeft = static_cast<double>(static_cast<int>(h & 0xff) - 128);
        double noiseRight = static_cast<double>(static_cast<int>((h >> 8) & 0xff) - 128);
        putSample(&out[static_cast<std::size_t>(i) * 4], left[i] + noiseLeft);
        putSample(&out[static_cast<std::size_t>(i) * 4 + 2], right[i] + noiseRight);
    }
}

}  // namespace ripsim

// A track's audio read a piece at a time, wherever it is kept: in memory,
// or in a raw file of little-endian 16-bit stereo frames (a ripped track
// spooled to disk), so that a long track never has to be held whole.
#ifndef HOSTCOMMON_PCM_SOURCE_H
#define HOSTCOMMON_PCM_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hostcommon {

using StereoPcm = std::vector<std::int16_t>;  // L, R, L, R, ...

class PcmSource {
public:
    virtual ~PcmSource() = default;
    virtual std::uint64_t frames() const = 0;
    // Frames [first, first + count), interleaved, into out; false when
    // they are not all there or cannot be read. Safe from several threads.
    virtual bool read(std::uint64_t first, std::size_t count, std::int16_t *out) const = 0;
};

class PcmInMemory final : public PcmSource {
public:
    // Reads `pcm`, which must outlive it.
    explicit PcmInMemory(const StereoPcm &pcm) : pcm_(&pcm) {}
    // Holds the audio itself.
    explicit PcmInMemory(StereoPcm &&pcm) : held_(std::move(pcm)), pcm_(&held_) {}
    PcmInMemory(const PcmInMemory &) = delete;
    PcmInMemory &operator=(const PcmInMemory &) = delete;

    std::uint64_t frames() const override { return pcm_->size() / 2; }
    bool read(std::uint64_t first, std::size_t count, std::int16_t *out) const override;
    const StereoPcm &samples() const { return *pcm_; }

private:
    StereoPcm held_;
    const StereoPcm *pcm_;
};

class PcmFile final : public PcmSource {
public:
    // Null with the reason when the file cannot be opened. A last frame
    // the file holds only part of is left out.
    static std::unique_ptr<PcmFile> open(const std::string &path, std::string &error);
    // A file another thread is still writing, that will hold `frames`:
    // a read of frames not yet written fails (see ripcore's TrackSpool,
    // which waits for them).
    static std::unique_ptr<PcmFile> openGrowing(const std::string &path, std::uint64_t frames, std::string &error);
    ~PcmFile() override;
    PcmFile(const PcmFile &) = delete;
    PcmFile &operator=(const PcmFile &) = delete;

    std::uint64_t frames() const override { return frames_; }
    bool read(std::uint64_t first, std::size_t count, std::int16_t *out) const override;
    const std::string &path() const { return path_; }

private:
    PcmFile(std::string path, int fd, std::uint64_t frames) : path_(std::move(path)), fd_(fd), frames_(frames) {}
    std::string path_;
    int fd_;
    std::uint64_t frames_;
};

}  // namespace hostcommon

#endif

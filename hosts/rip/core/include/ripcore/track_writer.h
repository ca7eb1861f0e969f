// Writes one ripped track as WAV or FLAC (44.1 kHz, 16-bit, stereo). The
// audio goes to "<name>.part" first and takes its final name only when the
// track is complete, so an interrupted rip never leaves a short file under
// a track's name.
#ifndef RIPCORE_TRACK_WRITER_H
#define RIPCORE_TRACK_WRITER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct sf_private_tag;  // libsndfile's SNDFILE

namespace ripcore {

// kRawPcm: headerless little-endian 16-bit stereo frames, the form a track
// waits in on its way to an encoder.
enum class AudioFormat { kWav, kFlac, kRawPcm };

const char *extensionOf(AudioFormat format);

// `count` little-endian 16-bit samples from `bytes` (any alignment).
void samplesOfLittleEndian(const std::uint8_t *bytes, std::size_t count, std::int16_t *samples);

class TrackWriter {
public:
    TrackWriter() = default;
    ~TrackWriter();  // discards an uncommitted file
    TrackWriter(const TrackWriter &) = delete;
    TrackWriter &operator=(const TrackWriter &) = delete;

    bool open(const std::string &path, AudioFormat format, std::string &error);
    // Frames of little-endian 16-bit left/right samples.
    bool write(const std::uint8_t *frames, std::size_t frameCount, std::string &error);
    // Called with the finished "<name>.part" file before it takes its name
    // (to tag it); false keeps the name from it and fails the commit.
    using BeforeRename = std::function<bool(const std::string &partPath, std::string &error)>;
    bool commit(std::string &error, const BeforeRename &beforeRename = nullptr);
    // Finishes the file but leaves it as "<name>.part", which is then the
    // caller's to remove; "" with the reason when it cannot be finished.
    std::string finishUnnamed(std::string &error);
    void discard();
    const std::string &partPath() const { return partPath_; }

private:
    bool close(std::string &error);

    ::sf_private_tag *file_ = nullptr;
    std::string path_;
    std::string partPath_;
    std::vector<short> samples_;
};

}  // namespace ripcore

#endif

/*
 * Puts 16-bit stereo audio into a sound file through libsndfile, under the final name plus ".part"
 * until the track is known to be good. open() comes first, then write() once per chunk, then
 * commit(), finishUnnamed() or discard(). A non-null file_ means the sound file is open, and a
 * non-empty partPath_ means a part file is on disk that this object still has to rename, hand over
 * or remove.
 */
#include "ripcore/track_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sndfile.h>

namespace ripcore {

const char *extensionOf(AudioFormat format) {
    switch (format) {
    case AudioFormat::kFlac:
        return "flac";
    case AudioFormat::kRawPcm:
        return "pcm";
    case AudioFormat::kWav:
        break;
    }
    return "wav";
}

// `count` is in samples, not bytes or frames, so `bytes` must hold twice as many. The bytes 34 12
// become 0x1234, and FF FF becomes -1.
void samplesOfLittleEndian(const std::uint8_t *bytes, std::size_t count, std::int16_t *samples) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(samples, bytes, count * 2);  // already in the host's order
#else
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
#endif
}

namespace {

int sndfileFormat(AudioFormat format) {
    switch (format) {
    case AudioFormat::kFlac:
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case AudioFormat::kRawPcm:
        return SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
    case AudioFormat::kWav:
        break;
    }
    return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
}

}  // namespace

TrackWriter::~TrackWriter() { discard(); }

bool TrackWriter::open(const std::string &path, AudioFormat format, std::string &error) {
    discard();
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = sndfileFormat(format);
    path_ = path;
    partPath_ = path + ".part";
    file_ = sf_open(partPath_.c_str(), SFM_WRITE, &info);
    if (!file_) {
        error = "cannot write " + partPath_ + ": " + sf_strerror(nullptr);
        return false;
    }
    return true;
}

bool TrackWriter::write(const std::uint8_t *frames, std::size_t frameCount, std::string &error) {
    // One frame is a left and a right sample: 100 frames are 200 samples, taken from 400 bytes.
    samples_.resize(frameCount * 2);
    samplesOfLittleEndian(frames, frameCount * 2, samples_.data());
    sf_count_t wanted = static_cast<sf_count_t>(frameCount);
    if (sf_writef_short(file_, samples_.data(), wanted) != wanted) {
        error = "cannot write " + partPath_ + ": " + sf_strerror(file_);
        return false;
    }
    return true;
}

bool TrackWriter::close(std::string &error) {
    int closed = sf_close(file_);
    // Cleared whatever the result, since the handle is gone after sf_close; that is also why the
    // message comes from the returned code.
    file_ = nullptr;
    if (closed == 0) return true;
    error = "cannot finish " + partPath_ + ": " + sf_error_number(closed);
    return false;
}

std::string TrackWriter::finishUnnamed(std::string &error) {
    std::string part;
    // The swap empties partPath_, so the destructor no longer deletes the file and the caller owns
    // it.
    if (close(error))
        part.swap(partPath_);
    else
        discard();
    return part;
}

bool TrackWriter::commit(std::string &error, const BeforeRename &beforeRename) {
    // Closing comes first so that beforeRename and the rename see the whole file.
    if (!close(error)) {
        // the reason is in `error`
    } else if (beforeRename && !beforeRename(partPath_, error)) {
        // the reason is in `error`
    } else if (std::rename(partPath_.c_str(), path_.c_str()) != 0) {
        error = "cannot rename " + partPath_ + " to " + path_ + ": " + std::strerror(errno);
    } else {
        partPath_.clear();
        return true;
    }
    std::remove(partPath_.c_str());
    partPath_.clear();
    return false;
}

void TrackWriter::discard() {
    if (file_) sf_close(file_);
    file_ = nullptr;
    if (!partPath_.empty()) std::remove(partPath_.c_str());
    partPath_.clear();
}

}  // namespace ripcore

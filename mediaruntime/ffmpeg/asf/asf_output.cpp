/*
 * Writes one ASF file through libavformat's muxer, whose output reaches a FILE handle by way of
 * two callbacks. A successful open leaves the muxer started, write passes it one media object at a
 * time, and finish ends the stream, has the header completed on the same handle and closes
 * everything. A non-null muxer_ marks the span in which write and finish are accepted. The write
 * callback can only report failure to libavformat, so writeFailed_ carries it across to finish.
 */
#include "asf/asf_output.h"

#include "regular_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace mediaruntime {
namespace {

const int kIoBufferBytes = 64 * 1024;
const int kTargetPacketBytes = 3200;
const int kSinglePayloadHeaderBytes = 26;
const int kSmallestPacket = 100;  // the muxer's lower bound

}  // namespace

// With 26 header bytes taken off, 3174 bytes are left for frames: a blockAlign of 1487 gives 2
// frames. A frame larger than that still gets an object of its own, and a blockAlign of 0 is
// divided as 1.
int framesPerObject(WORD blockAlign) {
    return std::max(1, (kTargetPacketBytes - kSinglePayloadHeaderBytes) / std::max<int>(1, blockAlign));
}

// Two frames of 1487 bytes make a 2974-byte object and a 3000-byte packet; a 50-byte object would
// need 76 and is raised to 100.
int packetSizeFor(size_t objectBytes) {
    return std::max(kSmallestPacket, static_cast<int>(objectBytes) + kSinglePayloadHeaderBytes);
}

AsfOutput::~AsfOutput() { close(); }

// Each pointer is null afterwards, so a repeated call, such as the destructor's after finish, does
// nothing. Bytes still in the I/O buffer are dropped here, which is why finish flushes first.
void AsfOutput::close() {
    if (muxer_ != nullptr) {
        muxer_->pb = nullptr;
        avformat_free_context(muxer_);
        muxer_ = nullptr;
    }
    if (io_ != nullptr) {
        // avio_context_free leaves the buffer alone, and libavformat may have replaced the one it
        // was given, so it is freed through the context.
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    av_packet_free(&packet_);
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

int AsfOutput::writeBytes(void *opaque, uint8_t *bytes, int count) {
    AsfOutput *self = static_cast<AsfOutput *>(opaque);
    if (std::fwrite(bytes, 1, static_cast<size_t>(count), self->file_) != static_cast<size_t>(count)) {
        self->writeFailed_ = true;
        return AVERROR(EIO);
    }
    return count;
}

int64_t AsfOutput::seekTo(void *opaque, int64_t offset, int whence) {
    AsfOutput *self = static_cast<AsfOutput *>(opaque);
    // A size query must not move the position, so the current offset is put back after measuring
    // at the end.
    if (whence & AVSEEK_SIZE) {
        const long long here = ftello(self->file_);
        if (fseeko(self->file_, 0, SEEK_END) != 0) return AVERROR(EIO);
        const long long size = ftello(self->file_);
        fseeko(self->file_, here, SEEK_SET);
        return size;
    }
    // AVSEEK_FORCE is only a hint bit; fseeko needs the bare SEEK_ value.
    if (fseeko(self->file_, offset, whence & ~AVSEEK_FORCE) != 0) return AVERROR(EIO);
    return ftello(self->file_);
}

HRESULT AsfOutput::open(const std::string &path, const AVCodecContext *codec, size_t objectBytes) {
    path_ = path;
    // Our own handle, not a URL: a name with a colon in it is still a file.
    file_ = openRegularFile(path, FileUse::Create);
    if (file_ == nullptr) return NS_E_FILE_OPEN_FAILED;
    HRESULT started = startMuxer(codec, objectBytes);
    if (started != S_OK) {
        // No file is left behind by a writer that never began; a device or
        // pipe given as the name is not ours to remove.
        close();
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error)) std::filesystem::remove(path, error);
    }
    return started;
}

// On failure the members keep whatever was built so far and open calls close to release it. Only
// the buffer needs freeing here, until the I/O context owns it.
HRESULT AsfOutput::startMuxer(const AVCodecContext *codec, size_t objectBytes) {
    BYTE *buffer = static_cast<BYTE *>(av_malloc(kIoBufferBytes));
    if (buffer == nullptr) return E_OUTOFMEMORY;
    io_ = avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, &AsfOutput::writeBytes, &AsfOutput::seekTo);
    if (io_ == nullptr) {
        av_free(buffer);
        return E_OUTOFMEMORY;
    }
    packet_ = av_packet_alloc();
    if (packet_ == nullptr) return E_OUTOFMEMORY;
    if (avformat_alloc_output_context2(&muxer_, nullptr, "asf", nullptr) < 0 || muxer_ == nullptr) return E_FAIL;
    muxer_->pb = io_;
    // No "encoder" tag: the attributes are the caller's alone.
    muxer_->flags |= AVFMT_FLAG_BITEXACT;
    AVStream *stream = avformat_new_stream(muxer_, nullptr);
    if (stream == nullptr || avcodec_parameters_from_context(stream->codecpar, codec) < 0) return E_OUTOFMEMORY;
    // This is only a request: the muxer may choose another time base while writing the header, so
    // write rescales to whatever the stream then holds.
    stream->time_base = AVRational{1, codec->sample_rate};
    sampleRate_ = codec->sample_rate;

    AVDictionary *options = nullptr;
    av_dict_set_int(&options, "packet_size", packetSizeFor(objectBytes), 0);
    const int written = avformat_write_header(muxer_, &options);
    av_dict_free(&options);
    if (written < 0) return writeFailed_ ? NS_E_FILE_OPEN_FAILED : E_FAIL;
    return S_OK;
}

HRESULT AsfOutput::write(const BYTE *object, size_t size, long long firstSample, int samples) {
    if (muxer_ == nullptr) return E_UNEXPECTED;
    av_packet_unref(packet_);
    // The muxer copies the bytes into its data packets before it returns.
    packet_->data = const_cast<BYTE *>(object);
    packet_->size = static_cast<int>(size);
    packet_->stream_index = 0;
    packet_->pts = packet_->dts = firstSample;
    packet_->duration = samples;
    packet_->flags = AV_PKT_FLAG_KEY;
    // If the stream counts milliseconds, sample 22050 at 44100 Hz becomes 500.
    av_packet_rescale_ts(packet_, AVRational{1, sampleRate_}, muxer_->streams[0]->time_base);
    const int result = av_write_frame(muxer_, packet_);
    // The bytes belong to the caller, so the packet must not keep pointing at them between calls.
    packet_->data = nullptr;
    packet_->size = 0;
    return result < 0 ? E_FAIL : S_OK;
}

HRESULT AsfOutput::finish(const asf::HeaderCompletion &completion) {
    if (muxer_ == nullptr) return E_UNEXPECTED;
    HRESULT result = av_write_trailer(muxer_) < 0 ? E_FAIL : S_OK;
    // avio_flush returns nothing; a failure in the last buffered bytes shows only in writeFailed_.
    // The flush also has to precede completeHeader, which may shift the data behind the muxer's
    // back.
    avio_flush(io_);
    if (writeFailed_) result = E_FAIL;
    if (result == S_OK) result = asf::completeHeader(file_, path_, completion);
    if (std::fflush(file_) != 0) result = E_FAIL;
    close();
    return result;
}

}  // namespace mediaruntime

/*
 * CSampleRateConverter2: converts PCM of any rate, 8 or 16 bits (24 too),
 * mono or stereo, to the target format the caller names, normally 44100 Hz
 * 16-bit stereo.
 *
 * Usage: Init once per stream; it hands out an input block and an output
 * block that stay the converter's. Copy up to maxInputBytes of source PCM to
 * the start of the input block, call Resample with the number of source
 * frames, and read the returned number of target frames from the start of
 * the output block. The converter keeps its filter state between calls, so
 * a stream may be handed over in pieces of any size. At the end of a stream
 * Flush gives the frames still held in the filter; after it (or after Init)
 * the converter is ready for a new stream.
 *
 * The object holds one pointer and nothing else, so its size and layout do
 * not change when the library does.
 */
#ifndef ZORBALT_SAMPLE_RATE_CONVERTER2_H
#define ZORBALT_SAMPLE_RATE_CONVERTER2_H

#if defined(_WIN32)
#if defined(ZORBALT_BUILD)
#define ZORBALT_API __declspec(dllexport)
#else
#define ZORBALT_API __declspec(dllimport)
#endif
#else
#define ZORBALT_API __attribute__((visibility("default")))
#endif

class ZORBALT_API CSampleRateConverter2 {
public:
    CSampleRateConverter2();
    ~CSampleRateConverter2();

    /* Sets the converter up for a stream. Source: 8 (unsigned), 16 or 24
     * (signed, little-endian) bits, 1 or 2 channels, 1000 to 768000 Hz.
     * Target: 16 bits, 1 or 2 channels, 8000 to 192000 Hz. The input block
     * holds at least maxInputBytes; the output block holds the largest
     * result of Resample or Flush. Both stay valid until the next Init or the
     * destructor and are never freed by the caller. Returns nonzero when the
     * formats are supported; otherwise the blocks are still handed out (as
     * far as memory allows) and Resample and Flush give 0 frames. */
    int Init(unsigned int sourceBits, unsigned int sourceChannels, unsigned int sourceRate, unsigned int maxInputBytes,
             unsigned int targetBits, unsigned int targetChannels, unsigned int targetRate, void **inputRef,
             void **outputRef);

    /* Converts the first `frames` source frames of the input block (at most
     * maxInputBytes worth; more are not read) and returns the number of
     * target frames placed at the start of the output block. */
    unsigned int Resample(unsigned int frames);

    /* Ends the stream: places the frames still held in the filter at the
     * start of the output block and returns their number. Over the whole
     * stream the output then has round(input frames x target rate / source
     * rate) frames. */
    unsigned int Flush();

private:
    CSampleRateConverter2(const CSampleRateConverter2 &);
    CSampleRateConverter2 &operator=(const CSampleRateConverter2 &);

    struct Impl;
    Impl *impl_;
};

#endif

// The converter's interface as the decoder calls it, used by the decoder's
// unit tests only while the converter library's own header is absent.
#ifndef ZORBALT_SAMPLERATECONVERTER2_H
#define ZORBALT_SAMPLERATECONVERTER2_H

class CSampleRateConverter2 {
public:
    CSampleRateConverter2();
    ~CSampleRateConverter2();
    int Init(unsigned sourceBits, unsigned sourceChannels, unsigned sourceRate, unsigned maxSourceBytes,
             unsigned targetBits, unsigned targetChannels, unsigned targetRate, void **inputRef, void **outputRef);
    unsigned Resample(unsigned frames);
    unsigned Flush();

private:
    void *state_;
};

#endif

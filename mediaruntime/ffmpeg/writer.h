// The file writer: one audio input of PCM, encoded to the profile's single
// WMA stream and written as an ASF file with the attributes set on it.
//
// What a reader may rely on in the files it writes:
// - the decoder's first output sample is the first input sample (a silent
//   lead-in frame takes the codec's delay);
// - the last input sample is fully decoded (the last frame is padded with
//   silence and one more silent frame follows), so the decoded audio is a
//   little longer than the input; a file given no input holds no frames;
// - the play duration of the file properties, the preroll taken off, is the
//   exact input length (input frames / input rate, in 100 ns units, rounded
//   to the nearest unit): trimming the decoded output to it ends on the last
//   input sample;
// - a payload holds several whole codec frames (nBlockAlign bytes each), one
//   payload to a data packet; its time is that of its first frame.
#ifndef MEDIARUNTIME_FFMPEG_WRITER_H
#define MEDIARUNTIME_FFMPEG_WRITER_H

#include "attribute_store.h"
#include "codec_catalogue.h"

#include <memory>
#include <string>

namespace mediaruntime {

class WritingSession;

class Writer final : public ComObject<IWMWriter, IWMHeaderInfo, IWMWriterAdvanced> {
public:
    static Writer *create();

    HRESULT SetProfileByID(REFGUID profile) override;
    // The profile must hold exactly one stream, an audio stream whose
    // format is one the codec catalogue lists.
    HRESULT SetProfile(IWMProfile *profile) override;
    HRESULT SetOutputFilename(const WCHAR *name) override;
    HRESULT GetInputCount(DWORD *count) override;
    HRESULT GetInputProps(DWORD input, IWMInputMediaProps **props) override;
    // Integer PCM of 8, 16 or 32 bits or 32-bit float, mono or stereo, at
    // any rate: converted to the stream's rate and channels.
    HRESULT SetInputProps(DWORD input, IWMInputMediaProps *props) override;
    HRESULT BeginWriting() override;
    HRESULT EndWriting() override;
    HRESULT AllocateSample(DWORD size, INSSBuffer **sample) override;
    // The bytes are taken as the continuation of the input: the time stamp
    // is not needed and a frame may be split between two samples.
    HRESULT WriteSample(DWORD input, QWORD time, DWORD flags, INSSBuffer *sample) override;
    HRESULT Flush() override;

    HRESULT GetAttributeCount(WORD streamNumber, WORD *count) override;
    HRESULT GetAttributeByIndex(WORD index, WORD *streamNumber, WCHAR *name, WORD *nameLength, WMT_ATTR_DATATYPE *type,
                                BYTE *value, WORD *length) override;
    HRESULT GetAttributeByName(WORD *streamNumber, LPCWSTR name, WMT_ATTR_DATATYPE *type, BYTE *value,
                               WORD *length) override;
    // Attributes may be set until EndWriting; they are stored when the file
    // is finished.
    HRESULT SetAttribute(WORD streamNumber, LPCWSTR name, WMT_ATTR_DATATYPE type, const BYTE *value,
                         WORD length) override;

    HRESULT SetLiveSource(BOOL live) override;
    HRESULT IsRealTime(BOOL *realTime) override;

private:
    Writer();
    ~Writer() override;

    bool hasProfile_ = false;
    CodecFormat stream_;
    MediaType inputType_;
    std::string path_;
    AttributeStore attributes_;
    std::unique_ptr<WritingSession> session_;
};

}  // namespace mediaruntime

#endif

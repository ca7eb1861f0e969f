// The writer of one output file, from set-up to finish or abort.
#ifndef ENCODER_WRITER_SESSION_H
#define ENCODER_WRITER_SESSION_H

#include "encoder/encoder_run.h"
#include "encoder/request.h"
#include "mediaruntime/com_ptr.h"

namespace encoder {

class WriterSession {
public:
    explicit WriterSession(const Runtime &runtime) : runtime_(runtime) {}
    ~WriterSession();
    WriterSession(const WriterSession &) = delete;
    WriterSession &operator=(const WriterSession &) = delete;

    // Profile, writer, output name, input type, header interfaces; then the
    // attributes and BeginWriting. False at the first step that fails.
    bool start(const EncodeRequest &request);
    bool writing() const { return writing_; }

    // One sample command's PCM: read from the pipe into a sample of the
    // writer (several above 16 MiB), or read and dropped when there is no
    // sample to read into. Returns the bytes consumed; fewer than length
    // means the pipe broke.
    DWORD writeSampleFrom(HANDLE requestPipe, DWORD length);

    // Completes the file: Flush and EndWriting on a writer that began
    // writing. False when the file is not whole (a sample was lost, or
    // flushing or ending failed); such a file is deleted rather than left
    // to look like a good one. True when there was no file to write.
    bool finish();
    // Stops writing and deletes the output file if this run wrote it.
    void abort();

private:
    bool setUp(const EncodeRequest &request);
    bool formOutputName(const std::string &baseName);
    bool setInputType();
    void setAttributes(const EncodeRequest &request);
    void setString(const WCHAR *name, const WideString &text);
    DWORD writePartFrom(HANDLE requestPipe, DWORD length);
    bool readIntoSample(HANDLE requestPipe, DWORD length, DWORD &consumed);
    bool stopWriting();
    void deleteOutput();

    Runtime runtime_;
    ComPtr<IWMProfile> profile_;
    ComPtr<IWMWriter> writer_;
    ComPtr<IWMInputMediaProps> input_;
    ComPtr<IWMHeaderInfo> header_;
    ComPtr<IWMWriterAdvanced> advanced_;
    std::string outputName_;  // ANSI, for deletion; empty until formed
    bool writing_ = false;
    bool samplesLost_ = false;  // PCM that did not reach the file
    double clock_ = 0.0;        // 100-ns units
};

}  // namespace encoder

#endif

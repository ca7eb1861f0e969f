// Starts the encoder program PELDRIN over two pipes and speaks its protocol,
// the way the suite's host library does: header, ready reply, sample
// commands, finish or abort, closing reply, exit code.
#ifndef HOSTCOMMON_PELDRIN_PROCESS_H
#define HOSTCOMMON_PELDRIN_PROCESS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace hostcommon {

// What one file is to be: the header fields of the request.
struct EncodeSettings {
    std::string baseName;  // output path without ".wma"
    std::uint32_t bitrate = 128000;
    std::uint32_t sampleRate = 44100;
    std::uint32_t channels = 2;
    std::uint32_t track = 0;
    // title, author, album, year, genre, description, copyright, URL, encoded-by
    std::array<std::string, 9> tags;
};

// The bytes of the request header for these settings, tag block included.
std::string requestHeader(const EncodeSettings &settings);

class PeldrinProcess {
public:
    PeldrinProcess() = default;
    ~PeldrinProcess();  // closes the pipes and waits for the program
    PeldrinProcess(const PeldrinProcess &) = delete;
    PeldrinProcess &operator=(const PeldrinProcess &) = delete;

    // Starts the program with "<request> <reply>" in hexadecimal as its one
    // argument. Our own pipe ends are close-on-exec, so the program alone
    // holds the other ends and sees a broken pipe when we go away.
    // A program's messages go to errorFd when it is given (tests read them).
    bool start(const std::string &programPath, std::string &error, int errorFd = -1);
    // From the next start on, the program may run on this many processors
    // only (0: all of ours). Its runtime sizes its encoding threads to the
    // processors it may use, so parallel encoders do not oversubscribe.
    void limitProcessors(unsigned count) { processorLimit_ = count; }

    // Raw bytes on the request pipe; false when the program stopped reading.
    bool send(const void *bytes, std::size_t count);
    bool sendHeader(const EncodeSettings &settings);
    bool sendSample(const void *pcm, std::uint32_t count);
    bool sendCode(std::uint32_t code);
    bool sendFinish() { return sendCode(1); }
    bool sendAbort() { return sendCode(2); }

    // One reply byte, or -1 when the reply pipe ended first.
    int readReply();

    // Closes our end of the request pipe: the program sees it break.
    void closeRequest();
    // Closes our end of the reply pipe: the program's replies fail.
    void closeReply();

    // Waits for the program to end. The exit code as the program returned
    // it (-1 for 255), or -1000 when it ended by a signal.
    int wait();
    long peakMemoryKiB() const { return peakMemoryKiB_; }
    pid_t pid() const { return pid_; }  // -1 when none runs

private:
    pid_t pid_ = -1;
    int requestFd_ = -1;
    int replyFd_ = -1;
    int exitCode_ = 0;
    long peakMemoryKiB_ = 0;
    unsigned processorLimit_ = 0;
};

// The processors this process may run on (its affinity mask).
unsigned usableProcessors();

// How many processors each of `encoders` parallel encoders gets when
// `reserved` of the usable ones are kept for other work (readers): what is
// left, shared out, at least one each.
unsigned processorsPerEncoder(unsigned usable, unsigned reserved, unsigned encoders);

}  // namespace hostcommon

#endif

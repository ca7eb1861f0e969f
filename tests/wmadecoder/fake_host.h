// A host side for the plug-in's unit tests: an output module and a main
// window that record every call.
#ifndef TESTS_WMADECODER_FAKE_HOST_H
#define TESTS_WMADECODER_FAKE_HOST_H

#include <atomic>
#include <mutex>
#include <vector>

#include "mustral/winamp_in.h"

namespace fake {

struct WriteCall {
    const char *data;
    int length;
    std::vector<char> bytes;
};

struct HostJournal {
    std::mutex lock;
    std::vector<WriteCall> writes;
    std::vector<int> pauseCalls;
    std::vector<int> volumes;
    std::vector<int> pans;
    std::atomic<int> closeCalls{0};
    std::atomic<int> canWriteCalls{0};
    std::atomic<int> isPlayingCalls{0};
    std::atomic<int> playingAnswersLeft{0};  // IsPlaying answers 1 this many times, then 0
    std::atomic<int> writersInside{0};
    std::atomic<int> mostWritersInside{0};
    std::atomic<int> eofMessages{0};
    std::atomic<int> otherMessages{0};
    std::atomic<int> writeCount{0};
    bool keepBytes = false;
};

HostJournal &host();
void resetHost();
Out_Module *outputModule();
HWND mainWindow();
// Waits (up to seconds) until the end-of-file message has arrived.
bool waitForEndOfFile(int seconds = 5);
// Waits until at least count blocks have been written.
bool waitForWrites(int count, int seconds = 5);

}  // namespace fake

#endif

// A host player for mustral.dll in the Windows tests: loads the plug-in,
// fills in its table with a recording output module and a message-only
// window for the end-of-file message.
#ifndef WIN32_DELIVERABLES_MUSTRAL_HOST_H
#define WIN32_DELIVERABLES_MUSTRAL_HOST_H

#include "mustral/winamp_in.h"

#include <string>
#include <vector>

namespace mustraltest {

// What the output module was asked to do. Written by the decode thread;
// read once it has ended (after Stop or the end-of-file message).
struct OutputLog {
    std::vector<int> writeLengths;
    unsigned long long writtenBytes = 0;
    std::string written;        // every byte, in order
    bool writesAligned = true;  // every block a whole number of 4-byte frames
    LONG volatile writes = 0;   // the count, readable while playing
    LONG closes = 0;
    LONG canWrites = 0;
    std::vector<int> pauses;
    std::vector<int> volumes;
    std::vector<int> pans;
};

// Waits up to `ms` until at least `count` blocks were written.
bool waitForWrites(LONG count, DWORD ms);
// IsPlaying answers 1 this many times, then 0 (the end-of-file drain).
void setPlayingPolls(LONG polls);
// Each Write takes this long (to catch playback in the middle).
void setWriteDelay(DWORD ms);
OutputLog &outputLog();
void resetOutput();

class Host {
public:
    Host();
    ~Host();
    // Loads the plug-in from `path`; null table on failure.
    In_Module *load(const std::string &path);
    In_Module *table() const { return table_; }
    HWND window() const { return window_; }
    // Waits up to `ms` for WM_WA_MPEG_EOF on the window.
    bool waitForEndOfFile(DWORD ms);

private:
    HMODULE library_ = nullptr;
    In_Module *table_ = nullptr;
    HWND window_ = nullptr;
};

// The DOS path of a Unix path under Wine ("Z:\..."), for fixtures.
std::string dosPath(const std::string &unixPath);

}  // namespace mustraltest

#endif

/*
 * Plays the part of the player around the plug-in and records what it asks of its output module.
 * Host::load gives the plug-in's table the shared g_output and the host's window; the out
 * functions then append to g_log, and waitForEndOfFile picks the end-of-file message off the
 * window. The log and settings are shared by the whole process, so resetOutput comes before Play,
 * and polls or a write delay are set after it because it clears them.
 */
#include "mustral_host.h"

#include <new>

namespace mustraltest {
namespace {

OutputLog g_log;
LONG volatile g_playingPolls = 0;
DWORD g_writeDelayMs = 0;

void outConfig(HWND) {}
void outAbout(HWND) {}
void outInit() {}
void outQuit() {}
int outOpen(int, int, int, int, int) { return 0; }
void outClose() { InterlockedIncrement(&g_log.closes); }
int outWrite(char *buffer, int length) {
    if (g_writeDelayMs) Sleep(g_writeDelayMs);
    g_log.writeLengths.push_back(length);
    g_log.writtenBytes += static_cast<unsigned>(length);
    g_log.written.append(buffer, static_cast<size_t>(length));
    if (length % 4 != 0) g_log.writesAligned = false;
    // Counted last, so whoever sees the new count in waitForWrites knows the block is already
    // recorded.
    InterlockedIncrement(&g_log.writes);
    return 0;
}
int outCanWrite() {
    InterlockedIncrement(&g_log.canWrites);
    return 65536;
}
int outIsPlaying() {
    if (g_playingPolls <= 0) return 0;
    InterlockedDecrement(&g_playingPolls);
    return 1;
}
int outPause(int pause) {
    g_log.pauses.push_back(pause);
    return 0;
}
void outSetVolume(int volume) { g_log.volumes.push_back(volume); }
void outSetPan(int pan) { g_log.pans.push_back(pan); }
void outFlush(int) {}
int outGetOutputTime() { return 0; }
int outGetWrittenTime() { return 0; }

Out_Module g_output = {0x10,
                       const_cast<char *>("test output"),
                       0,
                       nullptr,
                       nullptr,
                       outConfig,
                       outAbout,
                       outInit,
                       outQuit,
                       outOpen,
                       outClose,
                       outWrite,
                       outCanWrite,
                       outIsPlaying,
                       outPause,
                       outSetVolume,
                       outSetPan,
                       outFlush,
                       outGetOutputTime,
                       outGetWrittenTime};

}  // namespace

void setPlayingPolls(LONG polls) { InterlockedExchange(&g_playingPolls, polls); }
void setWriteDelay(DWORD ms) { g_writeDelayMs = ms; }
OutputLog &outputLog() { return g_log; }

bool waitForWrites(LONG count, DWORD ms) {
    DWORD start = GetTickCount();
    // Exchanging 0 for 0 leaves the count unchanged and serves as an atomic read.
    while (InterlockedCompareExchange(&g_log.writes, 0, 0) < count) {
        // The unsigned difference stays right when the tick count wraps to 0.
        if (GetTickCount() - start >= ms) return false;
        Sleep(5);
    }
    return true;
}
void resetOutput() {
    // Rebuilt in place, so references from outputLog() stay valid. No decode thread may still be
    // writing here.
    g_log.~OutputLog();
    new (&g_log) OutputLog();
    setPlayingPolls(0);
    g_writeDelayMs = 0;
}

Host::Host() {
    window_ = CreateWindowExA(0, "STATIC", "mustral test host", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

Host::~Host() {
    if (window_) DestroyWindow(window_);
    // The plug-in stays loaded: a decode thread left by a failed case must
    // not run into unmapped code.
}

In_Module *Host::load(const std::string &path) {
    library_ = LoadLibraryA(path.c_str());
    if (!library_) return nullptr;
    auto get = reinterpret_cast<winampGetInModule2Function>(
        reinterpret_cast<void (*)()>(GetProcAddress(library_, "winampGetInModule2")));
    if (!get) return nullptr;
    table_ = get();
    table_->hMainWindow = window_;
    table_->hDllInstance = library_;
    table_->outMod = &g_output;
    return table_;
}

bool Host::waitForEndOfFile(DWORD ms) {
    DWORD start = GetTickCount();
    for (;;) {
        MSG message;
        // Messages are queued for the thread that created the window, so the wait must run on the
        // thread that built the Host. Removing the message keeps it from ending the next wait too.
        if (PeekMessageA(&message, window_, WM_WA_MPEG_EOF, WM_WA_MPEG_EOF, PM_REMOVE))
            return message.wParam == 0 && message.lParam == 0;
        if (GetTickCount() - start >= ms) return false;
        Sleep(5);
    }
}

std::string dosPath(const std::string &unixPath) {
    std::string path = "Z:" + unixPath;
    for (char &c : path)
        if (c == '/') c = '\\';
    return path;
}

}  // namespace mustraltest

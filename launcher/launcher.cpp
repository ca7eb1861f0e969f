// Page launcher: hands the file path on its command line to the main
// application's page by posting WM_DROPFILES to its main window, starting
// the main application first when it has no such window. Launchers of one
// build take turns through a named event.
#include "launcher/drop_block.h"
#include "launcher/launch_text.h"
#include "page_config.h"

#include <windows.h>

#include <string>
#include <vector>

namespace launcher {
namespace {

const int kClassNameRoom = 128;
const DWORD kModulePathRoom = 261;
const UINT kHandOverBlockFlags = GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DDESHARE;

// The values the main application and the system see on 32-bit Windows.
static_assert(kHandOverBlockFlags == 0x2042, "shareable, moveable, zeroed block");
static_assert(NORMAL_PRIORITY_CLASS == 0x20, "creation flags");
#ifndef _WIN64
static_assert(sizeof(STARTUPINFOA) == 68, "start-up information size");
#endif

std::string findOwnDirectory() {
    // One byte more than the room given: a truncated path is not
    // terminated by every version of Windows.
    char path[kModulePathRoom + 1] = {};
    GetModuleFileNameA(nullptr, path, kModulePathRoom);
    std::string directory(path);
    std::size_t slash = directory.find_last_of('\\');
    if (slash != std::string::npos) directory.erase(slash);
    return directory;
}

// The build's named event. Held from its creation to the end of the run.
// The turn is signalled on every exit after it was taken, so that a
// launcher waiting behind this one is released whether this one succeeds or
// fails; a launcher whose wait ran out never had the turn and must not
// signal, or it would release the next one while the one ahead still holds
// the turn.
class Turn {
public:
    ~Turn() {
        if (held_) SetEvent(event_);
        if (event_) CloseHandle(event_);
    }

    // Creates the event and, when another launcher already holds it, waits
    // for its signal. False when the wait ran out. Without an event the run
    // goes on without taking turns.
    bool take() {
        event_ = CreateEventA(nullptr, FALSE, FALSE, kTurnEventName);
        if (!event_) return true;
        held_ = GetLastError() != ERROR_ALREADY_EXISTS || WaitForSingleObject(event_, kTurnWaitMs) == WAIT_OBJECT_0;
        return held_;
    }

private:
    HANDLE event_ = nullptr;
    bool held_ = false;
};

bool isMainWindow(HWND window) {
    int length = GetWindowTextLengthA(window);
    if (length <= 0) return false;
    std::vector<char> caption(static_cast<std::size_t>(length) + 1);
    if (GetWindowTextA(window, caption.data(), length + 1) == 0) return false;
    char className[kClassNameRoom] = {};
    GetClassNameA(window, className, kClassNameRoom);
    return hasPrefixIgnoringAsciiCase(caption.data(), kCaptionPrefix) &&
           hasPrefixIgnoringAsciiCase(className, kMainWindowClassPrefix);
}

BOOL CALLBACK takeMainWindow(HWND window, LPARAM found) {
    // No exception may unwind through the system's enumeration; a caption
    // too long for memory is passed over.
    try {
        if (!isMainWindow(window)) return TRUE;
    } catch (...) {
        return TRUE;
    }
    *reinterpret_cast<HWND *>(found) = window;
    return FALSE;
}

HWND findMainWindow() {
    HWND found = nullptr;
    EnumWindows(takeMainWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

BOOL CALLBACK takePageControl(HWND window, LPARAM found) {
    char className[kClassNameRoom] = {};
    if (GetClassNameA(window, className, kClassNameRoom) == 0) return TRUE;
    if (!hasPrefixIgnoringAsciiCase(className, kPageControlClassPrefix)) return TRUE;
    *reinterpret_cast<HWND *>(found) = window;
    return FALSE;
}

bool hasPageControl(HWND mainWindow) {
    HWND found = nullptr;
    EnumChildWindows(mainWindow, takePageControl, reinterpret_cast<LPARAM>(&found));
    return found != nullptr;
}

bool startMainApplication(const std::string &ownDirectory) {
    std::string line = "\"" + ownDirectory + "\\" + kMainApplicationFile + "\" " + kPageSwitch;
    std::vector<char> commandLine(line.begin(), line.end());
    commandLine.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                        &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

// A main application that is just starting can show its window before the
// window has its page control: the polling waits for both, so that a slow
// start is not taken for a failure. When time runs out, a window without
// page control is still returned, and the run fails on it as on any other.
HWND pollForMainWindow() {
    DWORD start = GetTickCount();
    HWND window = nullptr;
    do {
        Sleep(kPollIntervalMs);
        window = findMainWindow();
        if (window && hasPageControl(window)) return window;
    } while (GetTickCount() - start < kMainWindowWaitMs);
    return window;
}

// The main window from the search, or from a main application started for
// it; nullptr when there is none.
HWND reachMainWindow(const std::string &ownDirectory) {
    if (HWND window = findMainWindow()) return window;
    if (!startMainApplication(ownDirectory)) return nullptr;
    return pollForMainWindow();
}

// The test build's mirror of the block: a main application under Wine can
// read these bytes, unlike the WM_DROPFILES block.
void mirrorBlock(HWND mainWindow, std::vector<unsigned char> &bytes) {
    COPYDATASTRUCT copy = {};
    copy.dwData = WM_DROPFILES;
    copy.cbData = static_cast<DWORD>(bytes.size());
    copy.lpData = bytes.data();
    DWORD_PTR result = 0;
    SendMessageTimeoutA(mainWindow, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy), SMTO_ABORTIFHUNG, 5000, &result);
}

bool handOver(HWND mainWindow, const std::string &path) {
    std::size_t size = dropBlockSize(path.size());
    if (size == 0) return false;
    HGLOBAL block = GlobalAlloc(kHandOverBlockFlags, size);
    if (!block) return false;
    auto *bytes = static_cast<unsigned char *>(GlobalLock(block));
    if (!bytes) {
        GlobalFree(block);
        return false;
    }
    fillDropBlock(bytes, path.c_str(), path.size());
    std::vector<unsigned char> mirror;
    if (kMirrorBlockByCopyData) mirror.assign(bytes, bytes + size);
    GlobalUnlock(block);
    // The receiver takes the block over; it is never freed here.
    PostMessageA(mainWindow, WM_DROPFILES, reinterpret_cast<WPARAM>(block), 0);
    if (kMirrorBlockByCopyData) mirrorBlock(mainWindow, mirror);
    return true;
}

int fail() {
    MessageBoxA(nullptr, kFailureText, kFailureCaption, MB_OK);
    return 1;
}

int run() {
    const std::string ownDirectory = findOwnDirectory();
    const char *text = argumentsAfterProgramName(GetCommandLineA());
    if (*text == '\0') return 1;

    Turn turn;
    if (!turn.take()) return fail();
    const std::string path = unquotedPath(text);

    HWND mainWindow = reachMainWindow(ownDirectory);
    if (!mainWindow) return fail();
    bool pageControlFound = hasPageControl(mainWindow);
    SetForegroundWindow(mainWindow);
    if (!pageControlFound) return fail();
    if (!handOver(mainWindow, path)) return fail();
    return 0;
}

}  // namespace
}  // namespace launcher

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    try {
        return launcher::run();
    } catch (...) {
        // Out of memory for a path or a window caption.
        return launcher::fail();
    }
}

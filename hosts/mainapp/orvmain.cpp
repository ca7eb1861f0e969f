// orvmain.exe stand-in: opens main windows the way the suite's main
// application does and records what the launchers send them.
//
//   orvmain.exe -B|-C [options]     (more options from ORVMAIN_OPTIONS)
//
// Options:
//   --caption TEXT   whole caption instead of the page's own
//   --suffix TEXT    text appended to the caption
//   --class NAME     main window class (default TMainformOrv)
//   --no-page        no page control
//   --page-after MS  create the page control MS after the window
//   --delay MS       open the window MS after the start
//   --no-window      never open a window
//   --windows N      N main windows, captions ending " #1" ... " #N"
//   --messages N     end 500 ms after the Nth WM_DROPFILES
//   --timeout MS     end after MS (default 20000)
//   --log PATH       append records to PATH (default: ORVMAIN_LOG)
//
// The page control is a grandchild of the main window (main > TPanelOrv >
// TPageControlOrv). Records, one a line:
//   start <whole command line>
//   window <index> <caption>
//   page <index>
//   ready
//   activated <index>     (the window became the active one)
//   dropfiles <index> <second message parameter>
//   copydata <index> <dwData> <size> <bytes in hex>
//   exit <reason>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string caption;
    std::string suffix;
    std::string className = "TMainformOrv";
    bool pageControl = true;
    DWORD pageAfterMs = 0;
    DWORD delayMs = 0;
    bool window = true;
    int windows = 1;
    int messages = 0;
    DWORD timeoutMs = 20000;
    std::string logPath;
};

Options g_options;
int g_dropsReceived = 0;
std::vector<HWND> g_mainWindows;

const UINT_PTR kPageTimer = 1;
const UINT_PTR kQuitTimer = 2;
const UINT_PTR kTimeoutTimer = 3;

void record(const std::string &line) {
    if (g_options.logPath.empty()) return;
    // Opened per line so that every record is on disk at once.
    if (FILE *log = std::fopen(g_options.logPath.c_str(), "ab")) {
        std::fprintf(log, "%s\n", line.c_str());
        std::fclose(log);
    }
}

// Blank-separated tokens; double quotes group blanks into a token.
std::vector<std::string> splitTokens(const char *text) {
    std::vector<std::string> tokens;
    const char *p = text;
    while (*p) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p) break;
        std::string token;
        bool quoted = false;
        for (; *p && (quoted || (*p != ' ' && *p != '\t')); ++p) {
            if (*p == '"')
                quoted = !quoted;
            else
                token += *p;
        }
        tokens.push_back(token);
    }
    return tokens;
}

void parseOptions(const std::vector<std::string> &tokens) {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string &option = tokens[i];
        auto value = [&]() { return i + 1 < tokens.size() ? tokens[++i] : std::string(); };
        auto number = [&]() { return static_cast<DWORD>(std::strtoul(value().c_str(), nullptr, 10)); };
        if (option == "-B")
            g_options.caption = "Orvanto - Audio CD Creator";
        else if (option == "-C")
            g_options.caption = "Orvanto - Audio File Format Converter";
        else if (option == "--caption")
            g_options.caption = value();
        else if (option == "--suffix")
            g_options.suffix = value();
        else if (option == "--class")
            g_options.className = value();
        else if (option == "--no-page")
            g_options.pageControl = false;
        else if (option == "--page-after")
            g_options.pageAfterMs = number();
        else if (option == "--delay")
            g_options.delayMs = number();
        else if (option == "--no-window")
            g_options.window = false;
        else if (option == "--windows")
            g_options.windows = std::max(1, static_cast<int>(number()));
        else if (option == "--messages")
            g_options.messages = static_cast<int>(number());
        else if (option == "--timeout")
            g_options.timeoutMs = number();
        else if (option == "--log")
            g_options.logPath = value();
    }
}

int indexOf(HWND window) { return static_cast<int>(GetWindowLongPtrA(window, GWLP_USERDATA)); }

std::string hexOf(const void *data, DWORD size) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    const auto *bytes = static_cast<const unsigned char *>(data);
    for (DWORD i = 0; i < size; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

void addPageControl(HWND mainWindow) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    HWND panel = CreateWindowExA(0, "TPanelOrv", "", WS_CHILD | WS_VISIBLE, 0, 0, 300, 200, mainWindow, nullptr,
                                 instance, nullptr);
    CreateWindowExA(0, "TPageControlOrv", "", WS_CHILD | WS_VISIBLE, 0, 0, 300, 200, panel, nullptr, instance, nullptr);
    record("page " + std::to_string(indexOf(mainWindow)));
}

void onDrop(HWND window, LPARAM lParam) {
    record("dropfiles " + std::to_string(indexOf(window)) + " " + std::to_string(lParam));
    ++g_dropsReceived;
    // The test launcher's WM_COPYDATA follows its WM_DROPFILES: stay a
    // little for it.
    if (g_options.messages > 0 && g_dropsReceived >= g_options.messages)
        SetTimer(g_mainWindows.front(), kQuitTimer, 500, nullptr);
}

void onCopyData(HWND window, const COPYDATASTRUCT *copy) {
    record("copydata " + std::to_string(indexOf(window)) + " " +
           std::to_string(static_cast<unsigned long>(copy->dwData)) + " " + std::to_string(copy->cbData) + " " +
           hexOf(copy->lpData, copy->cbData));
}

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_DROPFILES:
        onDrop(window, lParam);
        return 0;
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE) record("activated " + std::to_string(indexOf(window)));
        return DefWindowProcA(window, message, wParam, lParam);
    case WM_COPYDATA:
        onCopyData(window, reinterpret_cast<const COPYDATASTRUCT *>(lParam));
        return TRUE;
    case WM_TIMER:
        if (wParam == kPageTimer) {
            KillTimer(window, kPageTimer);
            for (HWND mainWindow : g_mainWindows) addPageControl(mainWindow);
        } else {
            record(wParam == kQuitTimer ? "exit messages" : "exit timeout");
            PostQuitMessage(0);
        }
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

void registerClasses() {
    WNDCLASSA windowClass = {};
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpfnWndProc = mainWindowProc;
    windowClass.lpszClassName = g_options.className.c_str();
    RegisterClassA(&windowClass);
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.lpszClassName = "TPanelOrv";
    RegisterClassA(&windowClass);
    windowClass.lpszClassName = "TPageControlOrv";
    RegisterClassA(&windowClass);
}

void openMainWindows() {
    for (int i = 1; i <= g_options.windows; ++i) {
        std::string caption = g_options.caption + g_options.suffix;
        if (g_options.windows > 1) caption += " #" + std::to_string(i);
        HWND window = CreateWindowExA(0, g_options.className.c_str(), caption.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 400,
                                      300, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        if (!window) {
            record("exit no-window " + std::to_string(GetLastError()));
            std::exit(3);
        }
        SetWindowLongPtrA(window, GWLP_USERDATA, i);
        g_mainWindows.push_back(window);
        ShowWindow(window, SW_SHOWNOACTIVATE);
        record("window " + std::to_string(i) + " " + caption);
        if (g_options.pageControl && g_options.pageAfterMs == 0) addPageControl(window);
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    const char *commandLine = GetCommandLineA();
    std::vector<std::string> tokens = splitTokens(commandLine);
    if (!tokens.empty()) tokens.erase(tokens.begin());
    if (const char *extra = std::getenv("ORVMAIN_OPTIONS")) {
        std::vector<std::string> more = splitTokens(extra);
        tokens.insert(tokens.end(), more.begin(), more.end());
    }
    if (const char *log = std::getenv("ORVMAIN_LOG")) g_options.logPath = log;
    parseOptions(tokens);
    record(std::string("start ") + commandLine);

    if (!g_options.window) {
        Sleep(g_options.timeoutMs);
        record("exit timeout");
        return 0;
    }
    Sleep(g_options.delayMs);
    registerClasses();
    openMainWindows();
    HWND first = g_mainWindows.front();
    if (g_options.pageControl && g_options.pageAfterMs > 0) SetTimer(first, kPageTimer, g_options.pageAfterMs, nullptr);
    SetTimer(first, kTimeoutTimer, g_options.timeoutMs, nullptr);
    record("ready");

    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}

/*
 * Runs child programs under a time bound, finds message boxes on the desktop and answers them, and
 * reads and writes small files. A Child stores its process handle in start, and wait, running,
 * terminate and the destructor all work on that handle. Boxes are reached through window handles:
 * a search by caption and owner yields one, which is then used to read the text and post the OK
 * click.
 */
#include "wintest.h"

#include <cstdio>
#include <vector>

namespace wintest {

// Without a successful start there are no handles to close. Termination comes before the closing
// because it still needs hProcess.
Child::~Child() {
    if (!started_) return;
    if (running()) terminate();
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
}

bool Child::start(const std::string &commandLine) {
    // CreateProcessA takes a non-const buffer, so the text is copied into a mutable one with its
    // own terminator.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    started_ =
        CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info_) != FALSE;
    return started_;
}

bool Child::wait(DWORD ms) {
    if (!started_) return false;
    // A timeout and a failed wait both return false and leave exitCode_ untouched.
    if (WaitForSingleObject(info_.hProcess, ms) != WAIT_OBJECT_0) return false;
    GetExitCodeProcess(info_.hProcess, &exitCode_);
    return true;
}

bool Child::running() { return started_ && WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }

void Child::terminate() {
    TerminateProcess(info_.hProcess, 0xDEAD);
    // TerminateProcess only initiates the end, so wait up to five seconds for it to complete.
    WaitForSingleObject(info_.hProcess, 5000);
}

// The result points into `commandLine` and lives only as long as it does. For `"my prog.exe"  a b`
// the scan stops after the second quote, skips two blanks and returns `a b`.
const char *argumentsOf(const char *commandLine) {
    const char *p = commandLine;
    if (*p == '"') {
        ++p;
        while (*p && *p != '"') ++p;
        if (*p == '"') ++p;
    } else {
        while (*p && *p != ' ' && *p != '\t') ++p;
    }
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

namespace {

struct BoxQuery {
    const char *caption;
    DWORD processId;
    HWND found;
};

BOOL CALLBACK matchBox(HWND window, LPARAM param) {
    auto *query = reinterpret_cast<BoxQuery *>(param);
    char className[64] = {};
    char caption[256] = {};
    GetClassNameA(window, className, sizeof className);
    GetWindowTextA(window, caption, sizeof caption);
    // TRUE keeps the enumeration going; FALSE below ends it at the first match.
    if (lstrcmpA(className, "#32770") != 0 || lstrcmpA(caption, query->caption) != 0) return TRUE;
    if (query->processId) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != query->processId) return TRUE;
    }
    query->found = window;
    return FALSE;
}

BOOL CALLBACK collectStaticText(HWND child, LPARAM param) {
    char className[64] = {};
    GetClassNameA(child, className, sizeof className);
    if (lstrcmpiA(className, "Static") != 0) return TRUE;
    char text[1024] = {};
    GetWindowTextA(child, text, sizeof text);
    auto *longest = reinterpret_cast<std::string *>(param);
    // The strict comparison keeps the first of equally long texts.
    if (lstrlenA(text) > static_cast<int>(longest->size())) *longest = text;
    return TRUE;
}

}  // namespace

HWND findBox(const char *caption, DWORD processId) {
    BoxQuery query{caption, processId, nullptr};
    EnumWindows(matchBox, reinterpret_cast<LPARAM>(&query));
    return query.found;
}

HWND waitForBox(const char *caption, DWORD ms, DWORD processId) {
    DWORD start = GetTickCount();
    for (;;) {
        if (HWND box = findBox(caption, processId)) return box;
        // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 gives 32
        // ms. The search comes first, so a bound of 0 still looks once.
        if (GetTickCount() - start >= ms) return nullptr;
        Sleep(20);
    }
}

std::string boxText(HWND box) {
    // The text control of a message box has the id 0xFFFF; an icon is a
    // Static too, so fall back to the longest Static text.
    char text[1024] = {};
    if (GetDlgItemTextA(box, 0xFFFF, text, sizeof text) > 0) return text;
    std::string longest;
    EnumChildWindows(box, collectStaticText, reinterpret_cast<LPARAM>(&longest));
    return longest;
}

void pressOk(HWND box) {
    // Posting returns at once instead of waiting for the box's thread to handle the click.
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
}

bool readFile(const std::string &path, std::string *content) {
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    content->clear();
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) content->append(chunk, got);
    std::fclose(file);
    return true;
}

bool writeFile(const std::string &path, const std::string &content) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    // fclose must run even after a short write, and its result counts because it flushes buffered
    // data.
    return std::fclose(file) == 0 && ok;
}

std::string ownDirectory() {
    char path[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string directory(path);
    size_t slash = directory.find_last_of('\\');
    return slash == std::string::npos ? std::string(".") : directory.substr(0, slash);
}

}  // namespace wintest

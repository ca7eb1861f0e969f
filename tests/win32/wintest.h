// Helpers for the Windows test programs: starting a program with an exact
// command line, waiting for it with a bound, and handling message boxes.
#ifndef WINTEST_H
#define WINTEST_H

#include <windows.h>

#include <string>

namespace wintest {

// A started program. The handles are closed by the destructor; a program
// still running then is terminated, so no test leaves a process behind.
class Child {
public:
    Child() = default;
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // Starts `commandLine` exactly as given (CreateProcessA, no application
    // name). Returns false when the start fails.
    bool start(const std::string &commandLine);
    // Waits up to `ms` for the end. Returns true when the program has ended.
    bool wait(DWORD ms);
    bool running();
    // The whole exit code; only meaningful after wait() returned true.
    DWORD exitCode() const { return exitCode_; }
    DWORD processId() const { return info_.dwProcessId; }
    void terminate();

private:
    PROCESS_INFORMATION info_{};
    bool started_ = false;
    DWORD exitCode_ = STILL_ACTIVE;
};

// The text after the program name in a command line, with the blanks
// between skipped (the program name is quoted or not, as Windows reads it).
const char *argumentsOf(const char *commandLine);

// A message box (dialog class "#32770") with the given caption, shown by
// the given process (0: any process).
HWND findBox(const char *caption, DWORD processId = 0);
// Waits up to `ms` for such a box; nullptr when none appeared.
HWND waitForBox(const char *caption, DWORD ms, DWORD processId = 0);
// The message text of a box.
std::string boxText(HWND box);
// Presses the box's OK button.
void pressOk(HWND box);

// Small file helpers for test fixtures and logs.
bool readFile(const std::string &path, std::string *content);
bool writeFile(const std::string &path, const std::string &content);
// Directory of the running program, without a trailing backslash.
std::string ownDirectory();

}  // namespace wintest

#endif

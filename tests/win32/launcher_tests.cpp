// End-to-end tests of the page launchers under Wine, against the orvmain.exe
// stand-in. One case per run: launcher_tests.exe <case>; --list names them.
//
// Each case works in "<build>\launcher cases\<case>\" (a directory name with
// a blank, so quoting of the launcher's own directory is exercised), with
// copies of the launchers and, when wanted, of orvmain.exe. A stand-in the
// test starts itself logs to pre.log; one a launcher starts logs to
// started.log (through ORVMAIN_LOG, inherited).
#include "wintest.h"

// The test build's constants: its waits.
#include "page_config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using wintest::Child;

// The caption itself begins with "Orvanto", so a failure box that is still open also counts as an
// Orvanto window in the desktop checks below.
const char kBoxCaption[] = "Orvanto";
// A wait that ran out took at least this long (GetTickCount is coarse).
const DWORD kTurnWaitRanOutMs = launcher::kTurnWaitMs - 300;
// Both lower bounds sit 300 ms under the launcher's own constant. A run that reaches one has
// really waited its bound out and did not fail early.
const DWORD kPollingRanOutMs = launcher::kMainWindowWaitMs - 300;
// Long enough for any run that does not wait its bounds out.
const DWORD kRunBoundMs = launcher::kTurnWaitMs + launcher::kMainWindowWaitMs + 10000;
// Compared for equality with the whole text of the box, so it has to change together with the
// launchers' message.
const char kFailureText[] = "Failed to connect Orvanto main application";

// Raised by expect and never reset, which works because a process runs a single case. main turns
// it into the exit code.
int g_failures = 0;

// Records a failure and lets the case go on, so a caller that can't continue has to return or skip
// by itself. The message is built even when the check holds, so any indexing inside it needs its
// own guard, as with copies.empty() in unquoting.
void expect(bool ok, const std::string &what) {
    if (!ok) {
        std::printf("  FAILED: %s\n", what.c_str());
        ++g_failures;
    }
}

// Adds the outer quotes only. A quote inside the text is not escaped, so this suits paths and
// captions that contain none.
std::string quote(const std::string &text) { return "\"" + text + "\""; }

// ---- records of the stand-in ----------------------------------------------

std::vector<std::string> records(const std::string &logPath) {
    std::string content;
    std::vector<std::string> lines;
    if (!wintest::readFile(logPath, &content)) return lines;
    std::size_t start = 0;
    // Only text ended by a newline becomes a record. With "ready\ndropf" in the file the result is
    // just "ready", so a half-written last line is never compared.
    for (std::size_t end; (end = content.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(content.substr(start, end - start));
    return lines;
}

std::vector<std::string> recordsOf(const std::string &logPath, const std::string &kind) {
    std::vector<std::string> matching;
    // The blank after the kind keeps one kind from matching a longer one: "start" finds "start x"
    // but not "started x". The second test takes records that consist of the kind alone.
    for (const std::string &line : records(logPath))
        if (line.compare(0, kind.size() + 1, kind + " ") == 0 || line == kind) matching.push_back(line);
    return matching;
}

// Reads the whole log again on each round until at least `count` records of the kind are there.
// More than `count` also succeeds, so cases that need an exact number compare the size themselves.
bool waitForRecords(const std::string &logPath, const std::string &kind, std::size_t count, DWORD ms) {
    DWORD start = GetTickCount();
    while (recordsOf(logPath, kind).size() < count) {
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // gives 32 ms. The records are looked at before the clock, so even a bound of 0 checks
        // once.
        if (GetTickCount() - start >= ms) return false;
        Sleep(20);
    }
    return true;
}

bool fileExists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The bytes a launcher must hand over for `path`, built here independently:
// header (file list at 20, drop point 0,0, flags 0), the path, four zeros.
std::string expectedBlock(const std::string &path) {
    // Starting with 20 zero bytes leaves only the file list offset to fill in. For "a.wav" the
    // block is 20 + 5 + 4 = 29 bytes, and for an empty path it is 24.
    std::string block(20, '\0');
    // The offset is a little-endian 32-bit number, so 20 goes into its lowest byte and the other
    // three stay zero.
    block[0] = 20;
    block += path;
    block.append(4, '\0');
    return block;
}

std::string hexOf(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // The bytes must be unsigned here. 0xe9 gives the indexes 14 and 9, hence "e9", while a
    // negative char would index in front of the table.
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// "copydata <window> <dwData> <size> <hex>" for the hand-over of `path`.
std::string copyDataRecord(int window, const std::string &path) {
    // The size and every byte are part of the record, so comparing whole lines checks the complete
    // block. "row.wav" gives a size of 31 and a hex text that begins with 14000000.
    std::string block = expectedBlock(path);
    return "copydata " + std::to_string(window) + " 563 " + std::to_string(block.size()) + " " + hexOf(block);
}

// ---- the desktop ------------------------------------------------------------

BOOL CALLBACK collectOrvantoWindow(HWND window, LPARAM param) {
    // The zeroed buffer leaves an empty caption for a window without a title, and that never
    // matches the prefix.
    char caption[512] = {};
    GetWindowTextA(window, caption, sizeof caption);
    // Only the first seven characters count, and case is ignored. The broad match is needed
    // because cases open windows with captions such as "ORVANTO - AUDIO CD CREATOR" and "Orvanto -
    // Audio CD Creato".
    if (_strnicmp(caption, "Orvanto", 7) == 0) reinterpret_cast<std::vector<std::string> *>(param)->push_back(caption);
    return TRUE;
}

std::vector<std::string> orvantoWindows() {
    std::vector<std::string> captions;
    EnumWindows(collectOrvantoWindow, reinterpret_cast<LPARAM>(&captions));
    return captions;
}

// Uses the same caption test as collectOrvantoWindow but gathers the owners. A process with
// several such windows is listed once for each of them.
BOOL CALLBACK collectOrvantoProcess(HWND window, LPARAM param) {
    char caption[512] = {};
    GetWindowTextA(window, caption, sizeof caption);
    if (_strnicmp(caption, "Orvanto", 7) == 0) {
        DWORD processId = 0;
        GetWindowThreadProcessId(window, &processId);
        reinterpret_cast<std::vector<DWORD> *>(param)->push_back(processId);
    }
    return TRUE;
}

bool isStandIn(HANDLE process) {
    char image[MAX_PATH + 1] = {};
    // On input this is the room in the buffer, on return the length without the closing zero. The
    // buffer is one byte larger than what is offered.
    DWORD size = MAX_PATH;
    if (!QueryFullProcessImageNameA(process, 0, image, &size)) return false;
    const char name[] = "\\orvmain.exe";
    // Compares the last 12 characters of the image path, ignoring case. The length test keeps the
    // pointer from going in front of the buffer, and the leading backslash rules out names that
    // merely end in orvmain.exe.
    return size >= sizeof name - 1 && _stricmp(image + size - (sizeof name - 1), name) == 0;
}

// Stand-ins that a launcher of an earlier, failed case started and that are
// still waiting for a hand-over.
void endLeftoverStandIns() {
    // The ids are gathered first and the processes ended afterwards, so no window disappears
    // because of this function while the enumeration is running.
    std::vector<DWORD> processIds;
    EnumWindows(collectOrvantoProcess, reinterpret_cast<LPARAM>(&processIds));
    for (DWORD processId : processIds) {
        HANDLE process = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
        if (!process) continue;
        // The caption alone is not enough to end a process: another program may have a title that
        // starts with "Orvanto". Only one whose image is orvmain.exe is terminated.
        if (isStandIn(process)) {
            std::printf("  ending a stand-in left over by an earlier case\n");
            TerminateProcess(process, 0xDEAD);
            WaitForSingleObject(process, 2000);
        }
        CloseHandle(process);
    }
}

bool waitForNoOrvantoWindow(DWORD ms) {
    DWORD start = GetTickCount();
    while (!orvantoWindows().empty()) {
        if (GetTickCount() - start >= ms) return false;
        Sleep(50);
    }
    return true;
}

// Windows left by an earlier case would be found by this one's launchers.
bool waitForCleanDesktop() {
    if (waitForNoOrvantoWindow(3000)) return true;
    endLeftoverStandIns();
    if (waitForNoOrvantoWindow(3000)) return true;
    for (const std::string &caption : orvantoWindows()) std::printf("  still open: %s\n", caption.c_str());
    return false;
}

// ---- a case's directory -----------------------------------------------------

class Sandbox {
public:
    // Prepares the case's directory, and the order matters: old copies go first, because the
    // directory outlives the run and an orvmain.exe left there would defeat withMainApplication =
    // false. The result of creating the directories is not checked, since they normally exist from
    // the second run on.
    Sandbox(const std::string &caseName, bool withMainApplication) {
        std::string root = wintest::ownDirectory();
        std::string cases = root + "\\launcher cases";
        CreateDirectoryA(cases.c_str(), nullptr);
        dir_ = cases + "\\" + caseName;
        CreateDirectoryA(dir_.c_str(), nullptr);
        for (const char *file : {"burnlaunch.exe", "convertlaunch.exe", "burnlaunch_test.exe", "orvmain.exe"})
            DeleteFileA((dir_ + "\\" + file).c_str());
        for (const char *file : {"burnlaunch.exe", "convertlaunch.exe", "burnlaunch_test.exe"})
            expect(CopyFileA((root + "\\" + file).c_str(), (dir_ + "\\" + file).c_str(), FALSE) != 0,
                   std::string("copy ") + file);
        if (withMainApplication)
            expect(CopyFileA((root + "\\orvmain.exe").c_str(), (dir_ + "\\orvmain.exe").c_str(), FALSE) != 0,
                   "copy orvmain.exe");
        preLog_ = dir_ + "\\pre.log";
        startedLog_ = dir_ + "\\started.log";
        SetEnvironmentVariableA("ORVMAIN_LOG", startedLog_.c_str());
        SetEnvironmentVariableA("ORVMAIN_OPTIONS", nullptr);
        resetLogs();
    }

    // Cases with several rows call this before each one. Otherwise records of the row before would
    // be counted again, and an old "ready" would make startMainApplication return too early.
    void resetLogs() {
        DeleteFileA(preLog_.c_str());
        DeleteFileA(startedLog_.c_str());
    }

    // Options for a stand-in that a launcher starts.
    void startedOptions(const char *options) { SetEnvironmentVariableA("ORVMAIN_OPTIONS", options); }

    // The path comes back quoted because the directory name contains a blank. Callers append the
    // arguments and the blank in front of them.
    std::string program(const char *file) const { return quote(dir_ + "\\" + file); }
    const std::string &dir() const { return dir_; }
    const std::string &preLog() const { return preLog_; }
    const std::string &startedLog() const { return startedLog_; }

    // Starts a stand-in main application itself and waits until its windows
    // are open.
    bool startMainApplication(Child &child, const std::string &options) {
        std::string line =
            quote(wintest::ownDirectory() + "\\orvmain.exe") + " " + options + " --log " + quote(preLog_);
        if (!child.start(line)) return false;
        return waitForRecords(preLog_, "ready", 1, 10000);
    }

private:
    std::string dir_;
    std::string preLog_;
    std::string startedLog_;
};

// Runs a launcher to its end, which must come within `ms` without any box.
bool runToEnd(const std::string &line, DWORD ms, DWORD *exitCode) {
    // Meant for runs that should show no message. On false the failure has already been reported
    // and *exitCode is left as it was, so callers look at the code only after true.
    Child child;
    if (!child.start(line)) {
        expect(false, "start " + line);
        return false;
    }
    if (!child.wait(ms)) {
        // A launcher that shows its failure message can't end until the box is closed. Looking for
        // the box by process id puts its text into the report, and pressing OK lets the launcher
        // go.
        if (HWND box = wintest::findBox(kBoxCaption, child.processId())) {
            expect(false, "unexpected box: " + wintest::boxText(box));
            wintest::pressOk(box);
        }
        expect(false, "launcher did not end: " + line);
        return false;
    }
    *exitCode = child.exitCode();
    return true;
}

// The failure message of `launcher` must come within `ms`; it is checked and
// dismissed, and then the launcher must end with 1.
void expectFailureBox(Child &launcher, DWORD ms) {
    // Callers that have already seen the box pass a bound of only 100 ms, since it is found again
    // at once.
    HWND box = wintest::waitForBox(kBoxCaption, ms, launcher.processId());
    expect(box != nullptr, "failure message shown");
    if (!box) return;
    expect(wintest::boxText(box) == kFailureText, "failure text, got \"" + wintest::boxText(box) + "\"");
    // Checked before OK is pressed: the launcher must still be alive behind its box and not have
    // left the message to something else.
    expect(launcher.running(), "launcher waits for the box to be closed");
    wintest::pressOk(box);
    expect(launcher.wait(5000), "launcher ends after the box is closed");
    expect(launcher.exitCode() == 1, "exit code 1 after the failure, got " + std::to_string(launcher.exitCode()));
}

// ---- the cases ----------------------------------------------------------------

void emptyCommandLine(const char *name) {
    // The main application is put in place on purpose. With it there, a missing started.log shows
    // that no launcher tried to start it, not that there was nothing to start.
    Sandbox box(name, true);
    for (const char *launcher : {"burnlaunch.exe", "convertlaunch.exe", "burnlaunch_test.exe"}) {
        // Nothing, blanks, or blanks and a tab after the program name must all count as no
        // argument. With three launchers this makes nine runs.
        for (const char *trailing : {"", "   ", " \t "}) {
            DWORD code = 0;
            std::string line = box.program(launcher) + trailing;
            if (runToEnd(line, 5000, &code)) expect(code == 1, line + ": exit code 1, got " + std::to_string(code));
        }
    }
    expect(!fileExists(box.startedLog()), "nothing searched or started for an empty command line");
}

void unquoting(const char *name) {
    // The rows fix these rules: leading blanks and tabs are skipped, one opening quote is dropped,
    // and a closing quote goes only when it ends the text and there was an opening one. Thus
    // "x.wav" followed by more text keeps its second quote, and close.wav" keeps its only one.
    // Trailing blanks and bytes above 127 pass through unchanged, and a pair of quotes hands over
    // an empty path.
    struct Row {
        const char *arguments;
        const char *handedOver;
    };
    const Row rows[] = {
        {"\"C:\\music\\a b.wav\"", "C:\\music\\a b.wav"},
        {"\"C:\\music\\open.wav", "C:\\music\\open.wav"},
        {"C:\\music\\close.wav\"", "C:\\music\\close.wav\""},
        {"\"C:\\music\\x.wav\" more text", "C:\\music\\x.wav\" more text"},
        {"plain.wav  ", "plain.wav  "},
        {"\t \"tabbed.wav\"", "tabbed.wav"},
        {"caf\xe9 \xc0 la carte.wav", "caf\xe9 \xc0 la carte.wav"},
        {"\"\"", ""},
    };
    Sandbox box(name, false);
    Child mainApplication;
    const int count = static_cast<int>(sizeof rows / sizeof rows[0]) + 1;
    expect(box.startMainApplication(mainApplication, "-B --messages " + std::to_string(count)), "stand-in ready");
    int handed = 0;
    auto expectHandOver = [&](const std::string &line, const char *path) {
        DWORD code = 0;
        if (!runToEnd(line, kRunBoundMs, &code)) return;
        expect(code == 0, line + ": exit code 0, got " + std::to_string(code));
        ++handed;
        // Read without waiting, unlike the dropfiles records below. WM_COPYDATA is sent, so the
        // receiver has dealt with it before the launcher goes on, while a posted WM_DROPFILES may
        // still be queued when the launcher has ended.
        std::vector<std::string> copies = recordsOf(box.preLog(), "copydata");
        // The count must equal the launchers that have ended so far, so a missing hand-over fails
        // as well as a doubled one. The last record then belongs to this run.
        expect(copies.size() == static_cast<std::size_t>(handed) && copies.back() == copyDataRecord(1, path),
               line + ": block for [" + path + "], got " + (copies.empty() ? "nothing" : copies.back()));
    };
    for (const Row &row : rows)
        expectHandOver(box.program("burnlaunch_test.exe") + " " + row.arguments, row.handedOver);
    // An unquoted program name ends at the first blank.
    SetCurrentDirectoryA(box.dir().c_str());
    expectHandOver("burnlaunch_test.exe   bare.wav", "bare.wav");
    expect(waitForRecords(box.preLog(), "dropfiles", count, 5000), "every launcher posted WM_DROPFILES");
    for (const std::string &drop : recordsOf(box.preLog(), "dropfiles"))
        expect(drop == "dropfiles 1 0", "WM_DROPFILES with 0 as second parameter: " + drop);
}

void captionAndClass(const char *name) {
    // The rows show that both the caption and the class are matched by their beginning and without
    // regard to case. "TMAINFORM" and "tmainformLonger" are taken. "TMainfor" is one character
    // short and "XTMainform" has the name in the wrong place, so both are passed over.
    struct Row {
        const char *caption;
        const char *className;
        bool taken;
    };
    const Row rows[] = {
        {"Orvanto - Audio CD Creator - disc 1", "TMainformOrv", true},
        {"ORVANTO - AUDIO CD CREATOR", "TMainformOrv", true},
        {"orvanto - audio cd creator", "TMAINFORM", true},
        {"Orvanto - Audio CD Creator", "tmainformLonger", true},
        {"Orvanto - Audio CD Creato", "TMainformOrv", false},
        {"Orvanto - Audio File Format Converter", "TMainformOrv", false},
        {"Orvanto \r Audio CD Creator", "TMainformOrv", false},
        {"Orvanto - Audio CD Creator", "TMainfor", false},
        {"Orvanto - Audio CD Creator", "XTMainform", false},
    };
    Sandbox box(name, true);
    for (const Row &row : rows) {
        std::string what = std::string("[") + row.caption + "] class " + row.className;
        expect(waitForCleanDesktop(), "desktop clean before " + what);
        box.resetLogs();
        box.startedOptions(nullptr);
        Child mainApplication;
        expect(box.startMainApplication(mainApplication, std::string("--caption ") + quote(row.caption) + " --class " +
                                                             row.className + " --messages 1"),
               "stand-in ready for " + what);
        box.startedOptions("--messages 1");
        DWORD code = 0;
        if (!runToEnd(box.program("burnlaunch_test.exe") + " row.wav", kRunBoundMs, &code)) {
            expect(false, what + ": launcher ended");
            continue;
        }
        expect(code == 0, what + ": exit code 0");
        // One copydata record in pre.log means the window opened by the test was used. For a row
        // that must be passed over, the launcher is expected to start its own copy, whose records
        // land in started.log.
        bool tookExisting = recordsOf(box.preLog(), "copydata").size() == 1;
        expect(tookExisting == row.taken, what + (row.taken ? ": window taken" : ": window passed over"));
        if (!row.taken) {
            std::vector<std::string> starts = recordsOf(box.startedLog(), "start");
            expect(starts.size() == 1 && starts[0] == "start " + box.program("orvmain.exe") + " -B",
                   what + ": own main application started with -B");
            expect(recordsOf(box.startedLog(), "copydata") == std::vector<std::string>{copyDataRecord(1, "row.wav")},
                   what + ": file handed to the started one");
            waitForRecords(box.startedLog(), "exit", 1, 5000);
        }
    }
}

// The index stays 0 when no numbered window was found, and the case checks for that before relying
// on it.
struct FirstMatch {
    int index = 0;
};

BOOL CALLBACK findFirstNumbered(HWND window, LPARAM param) {
    char caption[256] = {};
    GetWindowTextA(window, caption, sizeof caption);
    const char prefix[] = "Orvanto - Audio CD Creator #";
    if (std::strncmp(caption, prefix, sizeof prefix - 1) != 0) return TRUE;
    // The number is read from the caption's end: "Orvanto - Audio CD Creator #2" gives 2.
    // Returning FALSE then stops the enumeration, so later matches can't replace the first.
    reinterpret_cast<FirstMatch *>(param)->index = std::atoi(caption + sizeof prefix - 1);
    return FALSE;
}

void firstOfSeveral(const char *name) {
    Sandbox box(name, false);
    Child mainApplication;
    expect(box.startMainApplication(mainApplication, "-B --windows 3 --messages 1"), "stand-in ready");
    // The enumeration order need not be the order in which the windows were opened. The test
    // therefore asks for it just before the launcher runs and expects that window, not number 1.
    FirstMatch first;
    EnumWindows(findFirstNumbered, reinterpret_cast<LPARAM>(&first));
    expect(first.index >= 1, "three main windows open");
    DWORD code = 0;
    if (runToEnd(box.program("burnlaunch_test.exe") + " several.wav", kRunBoundMs, &code)) {
        expect(code == 0, "exit code 0");
        expect(
            recordsOf(box.preLog(), "copydata") == std::vector<std::string>{copyDataRecord(first.index, "several.wav")},
            "the first window in enumeration order (#" + std::to_string(first.index) + ") got the file");
    }
}

void noPageControl(const char *name) {
    // With orvmain.exe beside the launchers, the last check means something: a launcher that finds
    // a main window without page control must not start a second application.
    Sandbox box(name, true);
    Child mainApplication;
    expect(box.startMainApplication(mainApplication, "-B --no-page"), "stand-in ready");
    for (const char *launcher : {"burnlaunch.exe", "burnlaunch_test.exe"}) {
        // The stand-in opens its window inactive; once a box has been closed
        // over it, it is active already and activating it shows nothing.
        bool inactive = recordsOf(box.preLog(), "activated").empty();
        Child child;
        expect(child.start(box.program(launcher) + " nopage.wav"), std::string("start ") + launcher);
        // Waits for the box before looking at the log, since the window has to be activated before
        // the message appears. expectFailureBox then finds the same box again.
        expect(wintest::waitForBox(kBoxCaption, 10000, child.processId()) != nullptr, "failure message shown");
        if (inactive)
            expect(!recordsOf(box.preLog(), "activated").empty(),
                   std::string(launcher) + ": main window brought to the foreground before the message");
        expectFailureBox(child, 100);
    }
    // A check that nothing arrived needs a pause first, or a message still on its way would be
    // missed.
    Sleep(300);
    expect(recordsOf(box.preLog(), "dropfiles").empty() && recordsOf(box.preLog(), "copydata").empty(),
           "nothing posted to a main window without page control");
    expect(!fileExists(box.startedLog()), "no main application started");
}

void mainApplicationMissing(const char *name) {
    Sandbox box(name, false);
    // The shipped launchers poll for 30 s: a box within 10 s means no polling.
    for (const char *launcher : {"burnlaunch.exe", "convertlaunch.exe"}) {
        Child child;
        expect(child.start(box.program(launcher) + " missing.wav"), std::string("start ") + launcher);
        expectFailureBox(child, 10000);
    }
}

void shippedHandOver(const char *name) {
    struct Row {
        const char *launcher;
        const char *page;
    };
    const Row rows[] = {{"burnlaunch.exe", "-B"}, {"convertlaunch.exe", "-C"}};
    Sandbox box(name, false);
    for (const Row &row : rows) {
        expect(waitForCleanDesktop(), "desktop clean");
        box.resetLogs();
        Child mainApplication;
        expect(box.startMainApplication(mainApplication, std::string(row.page) + " --messages 1"), "stand-in ready");
        DWORD code = 0;
        if (!runToEnd(box.program(row.launcher) + " \"C:\\shipped.wav\"", kRunBoundMs, &code)) continue;
        expect(code == 0, std::string(row.launcher) + ": exit code 0");
        expect(waitForRecords(box.preLog(), "dropfiles", 1, 5000) &&
                   recordsOf(box.preLog(), "dropfiles")[0] == "dropfiles 1 0",
               std::string(row.launcher) + ": WM_DROPFILES posted");
        // The shipped launchers only post WM_DROPFILES. The copydata record that other cases rely
        // on comes from burnlaunch_test.exe.
        expect(recordsOf(box.preLog(), "copydata").empty(), std::string(row.launcher) + ": nothing but WM_DROPFILES");
        expect(!recordsOf(box.preLog(), "activated").empty(),
               std::string(row.launcher) + ": brought to the foreground");
        mainApplication.wait(5000);
    }
}

void startsMainApplication(const char *name) {
    struct Row {
        const char *launcher;
        const char *page;
    };
    const Row rows[] = {{"burnlaunch.exe", "-B"}, {"convertlaunch.exe", "-C"}};
    Sandbox box(name, true);
    for (const Row &row : rows) {
        expect(waitForCleanDesktop(), "desktop clean");
        box.resetLogs();
        // The delay keeps the window away at first, so the launcher has to poll for it after
        // starting the application.
        box.startedOptions("--messages 1 --delay 700");
        DWORD code = 0;
        if (!runToEnd(box.program(row.launcher) + " started.wav", 20000, &code)) continue;
        expect(code == 0, std::string(row.launcher) + ": exit code 0");
        std::vector<std::string> starts = recordsOf(box.startedLog(), "start");
        // The whole start record is compared, which checks the quoted path beside the launcher,
        // the page option and that there was just one start.
        expect(starts.size() == 1 && starts[0] == "start " + box.program("orvmain.exe") + " " + row.page,
               std::string(row.launcher) + ": started as " + box.program("orvmain.exe") + " " + row.page +
                   (starts.empty() ? "" : ", got " + starts[0]));
        expect(waitForRecords(box.startedLog(), "dropfiles", 1, 5000), std::string(row.launcher) + ": file posted");
        waitForRecords(box.startedLog(), "exit", 1, 5000);
    }
}

void startedWindowGetsPageControlLate(const char *name) {
    Sandbox box(name, true);
    // A window the launcher itself had opened may get its page control later, and polling has to
    // cover that. A window that was there already without one fails at once, as in
    // no_page_control.
    box.startedOptions("--messages 1 --page-after 800");
    DWORD code = 0;
    if (runToEnd(box.program("burnlaunch_test.exe") + " late-page.wav", kRunBoundMs, &code)) {
        expect(code == 0, "exit code 0 once the page control is there, got " + std::to_string(code));
        expect(recordsOf(box.startedLog(), "copydata") == std::vector<std::string>{copyDataRecord(1, "late-page.wav")},
               "file handed over");
    }
    waitForRecords(box.startedLog(), "exit", 1, 5000);

    expect(waitForCleanDesktop(), "desktop clean");
    box.resetLogs();
    // The second half uses a page control that never comes. Polling must then last its full bound
    // before the message appears, and nothing may be posted.
    box.startedOptions("--no-page --timeout 8000");
    Child launcher;
    DWORD start = GetTickCount();
    expect(launcher.start(box.program("burnlaunch_test.exe") + " never.wav"), "start launcher");
    // The elapsed time is taken right after the box is found, so a message that came too early
    // fails this check even though its text is right.
    expect(wintest::waitForBox(kBoxCaption, kRunBoundMs, launcher.processId()) &&
               GetTickCount() - start >= kPollingRanOutMs,
           "failure message once polling ran out on a window without page control");
    expect(!recordsOf(box.startedLog(), "activated").empty(), "the window was brought to the foreground");
    expectFailureBox(launcher, 100);
    expect(recordsOf(box.startedLog(), "dropfiles").empty(), "nothing posted");
}

void takesTurns(const char *name) {
    Sandbox box(name, true);
    box.startedOptions("--messages 2 --delay 2000");
    Child first, second;
    expect(first.start(box.program("burnlaunch_test.exe") + " first.wav"), "start first");
    // The start record proves that the first launcher has its turn and has gone on to polling.
    // Starting the second one earlier would leave open which of them comes first.
    expect(waitForRecords(box.startedLog(), "start", 1, 10000), "first launcher started the main application");
    expect(recordsOf(box.startedLog(), "window").empty(), "second launcher starts while the first polls");
    expect(second.start(box.program("burnlaunch_test.exe") + " second.wav"), "start second");
    expect(first.wait(kRunBoundMs) && first.exitCode() == 0, "first ends with 0");
    expect(second.wait(kRunBoundMs) && second.exitCode() == 0, "second ends with 0");
    // Without turns the second launcher would find no window yet and start an application of its
    // own, giving two start records.
    expect(recordsOf(box.startedLog(), "start").size() == 1, "one main application started");
    expect(recordsOf(box.startedLog(), "copydata") ==
               (std::vector<std::string>{copyDataRecord(1, "first.wav"), copyDataRecord(1, "second.wav")}),
           "first file handed over before the second");
    waitForRecords(box.startedLog(), "exit", 1, 5000);
}

void releasedAfterFailure(const char *name) {
    Sandbox box(name, false);
    Child mainApplication;
    // The page control comes 1.5 s after the start. The first launcher meets the window without it
    // and fails, while the second can succeed if it is held back long enough.
    expect(box.startMainApplication(mainApplication, "-B --page-after 1500 --messages 1"), "stand-in ready");
    Child first, second;
    expect(first.start(box.program("burnlaunch_test.exe") + " one.wav"), "start first");
    HWND firstBox = wintest::waitForBox(kBoxCaption, 5000, first.processId());
    expect(firstBox != nullptr, "first fails: no page control yet");
    expect(second.start(box.program("burnlaunch_test.exe") + " two.wav"), "start second");
    Sleep(600);
    // The first launcher keeps its turn while its box is open, so the second must show neither a
    // result nor a message of its own.
    expect(second.running() && !wintest::findBox(kBoxCaption, second.processId()), "second waits for its turn");
    // This has to come before the first box is closed. Released earlier, the second launcher would
    // also find no page control and fail for a reason that has nothing to do with turns.
    expect(waitForRecords(box.preLog(), "page", 1, 5000), "page control appeared");
    if (firstBox) wintest::pressOk(firstBox);
    expect(first.wait(5000) && first.exitCode() == 1, "first ends with 1");
    expect(second.wait(kRunBoundMs), "second released");
    if (HWND secondBox = wintest::findBox(kBoxCaption, second.processId())) wintest::pressOk(secondBox);
    expect(second.exitCode() == 0, "second hands over, exit code " + std::to_string(second.exitCode()));
    expect(recordsOf(box.preLog(), "copydata") == std::vector<std::string>{copyDataRecord(1, "two.wav")},
           "only the second file handed over");
}

// The test stands for a launcher ahead that holds the burn build's turn: it
// creates the event and signals it only when it chooses.
HANDLE holdBurnTurn() {
    // The event resets itself and starts unsignalled, so one SetEvent lets a single waiter
    // through. It exists only while a handle to it is open, so callers keep the handle until their
    // last check and then close it.
    HANDLE held = CreateEventA(nullptr, FALSE, FALSE, "__ORVMAIN__70__BURN");
    expect(held && GetLastError() != ERROR_ALREADY_EXISTS, "turn event created by the test");
    return held;
}

void turnWaitBound(const char *name) {
    Sandbox box(name, false);
    // A launcher ahead that never signals.
    HANDLE held = holdBurnTurn();
    Child mainApplication;
    expect(box.startMainApplication(mainApplication, "-B --messages 1"), "stand-in ready");
    Child launcher;
    DWORD start = GetTickCount();
    expect(launcher.start(box.program("burnlaunch_test.exe") + " bound.wav"), "start launcher");
    HWND failure = wintest::waitForBox(kBoxCaption, kRunBoundMs, launcher.processId());
    expect(GetTickCount() - start >= kTurnWaitRanOutMs, "launcher waited for its turn first");
    if (failure) {
        expectFailureBox(launcher, 100);
    } else {
        expect(false, "failure message after the wait ran out");
    }
    expect(recordsOf(box.preLog(), "copydata").empty(), "nothing handed over");
    CloseHandle(held);
}

// The one ahead holds the turn; the second launcher's wait runs out and its
// box is closed. It never had the turn, so it must not pass it on: the third
// keeps waiting until the one ahead lets it go.
void timedOutWaiterPassesNoTurn(const char *name) {
    Sandbox box(name, false);
    HANDLE ahead = holdBurnTurn();
    Child mainApplication;
    expect(box.startMainApplication(mainApplication, "-B --messages 1"), "stand-in ready");
    Child waiter, third;
    expect(waiter.start(box.program("burnlaunch_test.exe") + " waiter.wav"), "start the waiter");
    // Started later, so that the third is well inside its own bound when
    // the waiter has given up, and waiting before that.
    Sleep(launcher::kTurnWaitMs * 3 / 5);
    // Used below to check that the third launcher was still within its own bound. If kTurnWaitMs
    // were 10000, the third would start at 6000 and have waited about 4000 when the waiter gives
    // up.
    DWORD thirdStart = GetTickCount();
    expect(third.start(box.program("burnlaunch_test.exe") + " third.wav"), "start the third");
    expectFailureBox(waiter, kRunBoundMs);
    Sleep(700);
    // Had the waiter signalled the event on its way out, the third launcher would by now have
    // handed over its file and ended.
    expect(third.running() && !wintest::findBox(kBoxCaption, third.processId()),
           "the third keeps waiting after the waiter gave up");
    expect(recordsOf(box.preLog(), "copydata").empty(), "nothing handed over while the turn is held");
    // Guards the test itself: on a very slow run the third launcher's own wait could run out, and
    // the checks around this one would no longer say anything about the turn.
    expect(GetTickCount() - thirdStart < kTurnWaitRanOutMs - 500, "the third was released in time to tell");
    SetEvent(ahead);
    expect(third.wait(kRunBoundMs) && third.exitCode() == 0,
           "the third hands over once the one ahead is done, exit code " + std::to_string(third.exitCode()));
    expect(recordsOf(box.preLog(), "copydata") == std::vector<std::string>{copyDataRecord(1, "third.wav")},
           "only the third file handed over");
    CloseHandle(ahead);
}

void buildsDoNotWaitForEachOther(const char *name) {
    Sandbox box(name, false);
    // Holds the burn build's event while the converter launcher runs. That one must finish without
    // waiting, which shows that it doesn't take its turn from this event.
    HANDLE held = CreateEventA(nullptr, FALSE, FALSE, "__ORVMAIN__70__BURN");
    Child mainApplication;
    expect(box.startMainApplication(mainApplication, "-C --messages 1"), "stand-in ready");
    DWORD code = 0;
    DWORD start = GetTickCount();
    if (runToEnd(box.program("convertlaunch.exe") + " convert.wav", 10000, &code))
        expect(code == 0 && GetTickCount() - start < 2000, "the converter launcher went ahead at once");
    expect(waitForRecords(box.preLog(), "dropfiles", 1, 5000), "file posted");
    CloseHandle(held);
}

void mainWindowWaitBound(const char *name) {
    Sandbox box(name, true);
    // The application starts but opens no window, so polling has nothing to find. This differs
    // from the late page case, where the window is there and only its control is missing.
    box.startedOptions("--no-window --timeout 8000");
    Child launcher;
    DWORD start = GetTickCount();
    expect(launcher.start(box.program("burnlaunch_test.exe") + " late.wav"), "start launcher");
    HWND failure = wintest::waitForBox(kBoxCaption, kRunBoundMs, launcher.processId());
    expect(failure && GetTickCount() - start >= kPollingRanOutMs, "failure message after polling ran out");
    if (failure) expectFailureBox(launcher, 100);
    // Running out of time must not lead to a second start: a single start record has to be there
    // even after the failure.
    expect(recordsOf(box.startedLog(), "start").size() == 1, "main application started once, not retried");
}

// The name selects the case on the command line and is passed to the function, which uses it as
// the name of its sandbox directory.
struct NamedCase {
    const char *name;
    void (*run)(const char *name);
};

// Order and spelling matter beyond this program: --list prints the names as they stand here, and
// --expect-cases compares them in this order. A case that is added, renamed or moved has to change
// in the registered list too.
const NamedCase kCases[] = {
    {"empty_command_line", emptyCommandLine},
    {"unquoting", unquoting},
    {"caption_and_class", captionAndClass},
    {"first_of_several", firstOfSeveral},
    {"no_page_control", noPageControl},
    {"main_application_missing", mainApplicationMissing},
    {"shipped_hand_over", shippedHandOver},
    {"starts_main_application", startsMainApplication},
    {"started_window_gets_page_control_late", startedWindowGetsPageControlLate},
    {"takes_turns", takesTurns},
    {"released_after_failure", releasedAfterFailure},
    {"turn_wait_bound", turnWaitBound},
    {"timed_out_waiter_passes_no_turn", timedOutWaiterPassesNoTurn},
    {"builds_do_not_wait_for_each_other", buildsDoNotWaitForEachOther},
    {"main_window_wait_bound", mainWindowWaitBound},
};

}  // namespace

// Compares the cases with a comma-separated list of names.
int expectCases(const std::string &list) {
    // Joins the names with commas, without one in front of the first, and compares the text as a
    // whole. The same names in another order therefore count as a difference.
    std::string mine;
    for (const NamedCase &c : kCases) mine += (mine.empty() ? "" : ",") + std::string(c.name);
    if (mine == list) return 0;
    std::printf("registered: %s\nin the program: %s\n", list.c_str(), mine.c_str());
    return 1;
}

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const NamedCase &c : kCases) std::printf("%s\n", c.name);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--expect-cases") == 0) return expectCases(argv[2]);
    for (const NamedCase &c : kCases) {
        // With any other number of arguments no entry matches, so the loop runs through and ends
        // at the usage text, just as it does for an unknown name.
        if (argc != 2 || std::strcmp(argv[1], c.name) != 0) continue;
        // Checked before the case creates its sandbox, because a leftover window would be taken
        // for this case's main application. The exit code is the same 1 as for a failed case,
        // while 2 is kept for wrong usage.
        if (!waitForCleanDesktop()) {
            std::printf("windows of an earlier run are still open\n");
            return 1;
        }
        std::printf("%s\n", c.name);
        c.run(c.name);
        std::printf("%s: %s\n", c.name, g_failures ? "FAILED" : "passed");
        return g_failures ? 1 : 0;
    }
    std::fprintf(stderr, "usage: launcher_tests.exe <case> | --list | --expect-cases A,B,...\n");
    return 2;
}

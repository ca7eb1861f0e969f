// The POSIX side of the Win32-shaped layer: code pages, pipes, threads.
#include "platform/win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <unistd.h>

namespace {

// Converts in two passes: the first call, with no buffer, only returns the size needed. A length
// of -1 counts the terminator, so "" gives 1 and there is always a unit for pop_back to remove.
std::u16string toWide(const std::string &text) {
    int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::u16string wide(static_cast<size_t>(n), u'\0');
    EXPECT_EQ(n, MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), n));
    wide.pop_back();
    return wide;
}

std::string toAnsi(const std::u16string &wide) {
    int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(n), '\0');
    EXPECT_EQ(n, WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, text.data(), n, nullptr, nullptr));
    text.pop_back();
    return text;
}

TEST(CodePages, RoundTripsTextOfEveryPlane) {
    // The rows need one, two, three and four bytes per character; the last also takes two UTF-16
    // units, a surrogate pair.
    const struct {
        std::string ansi;
        std::u16string wide;
    } cases[] = {
        {"", u""},
        {"plain", u"plain"},
        {"Bj\xc3\xb6rk", u"Bj\u00f6rk"},
        {"\xe6\x97\xa5\xe6\x9c\xac", u"\u65e5\u672c"},
        {"\xf0\x9f\x8e\xb5", u"\U0001F3B5"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(toWide(c.ansi), c.wide) << c.ansi;
        EXPECT_EQ(toAnsi(c.wide), c.ansi) << c.ansi;
    }
}

TEST(CodePages, MalformedInputIsReplacedNotTrusted) {
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xff escape.
    EXPECT_EQ(toWide("a\xff"
                     "b"),
              u"a\uFFFDb");
    EXPECT_EQ(toWide("\xe6\x97"), u"\uFFFD\uFFFD");                          // cut sequence
    EXPECT_EQ(toWide("\xc0\xaf"), u"\uFFFD\uFFFD");                          // overlong
    EXPECT_EQ(toAnsi(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");  // lone surrogate
    // With MB_ERR_INVALID_CHARS the same kind of bad byte fails the call instead of being
    // replaced.
    EXPECT_EQ(0, MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "\xff", 1, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST(CodePages, ReplacedSurrogatesAreReportedAsDefaultCharacters) {
    const WCHAR lone[] = {u'a', 0xDC00, 0};
    BOOL usedDefault = FALSE;
    char out[8] = {};
    // 5 is one byte for a, three for U+FFFD and one for the terminator; the "#" passed as default
    // character does not appear in the output.
    EXPECT_EQ(5, WideCharToMultiByte(CP_ACP, 0, lone, -1, out, sizeof out, "#", &usedDefault));
    EXPECT_STREQ(out, "a\xEF\xBF\xBD");
    EXPECT_TRUE(usedDefault);
    // usedDefault is still TRUE from the call before, so this shows that a clean conversion resets
    // it.
    EXPECT_EQ(2, WideCharToMultiByte(CP_ACP, 0, u"a", -1, out, sizeof out, nullptr, &usedDefault));
    EXPECT_FALSE(usedDefault);
}

TEST(CodePages, SmallDestinationFailsWithoutOverrun) {
    // The fourth element is a guard: the calls are told of only 3 units, so it must keep its 1.
    WCHAR out[4] = {1, 1, 1, 1};
    EXPECT_EQ(0, MultiByteToWideChar(CP_ACP, 0, "abcdef", -1, out, 3));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(out[3], 1);
    EXPECT_EQ(3, MultiByteToWideChar(CP_ACP, 0, "abc", 3, out, 3));  // no terminator asked for
}

TEST(Pipes, ReadsAndWritesAndSeesTheOtherEndClose) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    HANDLE reader = handleFromNumber(fds[0]), writer = handleFromNumber(fds[1]);
    DWORD moved = 0;
    ASSERT_TRUE(WriteFile(writer, "abc", 3, &moved, nullptr));
    EXPECT_EQ(moved, 3u);
    char buffer[8] = {};
    ASSERT_TRUE(ReadFile(reader, buffer, sizeof buffer, &moved, nullptr));
    EXPECT_EQ(std::string(buffer, moved), "abc");
    CloseHandle(writer);
    // With the only write end closed and the pipe drained, end of file comes back as a failure
    // with zero bytes moved.
    EXPECT_FALSE(ReadFile(reader, buffer, sizeof buffer, &moved, nullptr));
    EXPECT_EQ(moved, 0u);
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    // Writing into a pipe whose reader is gone fails instead of killing us.
    ASSERT_EQ(0, pipe(fds));
    close(fds[0]);
    EXPECT_FALSE(WriteFile(handleFromNumber(fds[1]), "x", 1, &moved, nullptr));
    close(fds[1]);
    CloseHandle(reader);
}

std::atomic<int> threadRuns{0};
// Reads its argument through a pointer, so the caller's int must live until the thread has been
// waited for.
DWORD countRun(LPVOID arg) {
    threadRuns += *static_cast<int *>(arg);
    return 0;
}

TEST(Threads, SuspendedThreadRunsOnlyAfterResume) {
    threadRuns = 0;
    int add = 5;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, countRun, &add, CREATE_SUSPENDED, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    // Gives a thread that wrongly started at once time to show up in the count.
    Sleep(20);
    EXPECT_EQ(threadRuns.load(), 0);
    EXPECT_EQ(WaitForSingleObject(thread, 10), WAIT_TIMEOUT);
    ResumeThread(thread);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(threadRuns.load(), 5);
    EXPECT_TRUE(CloseHandle(thread));
}

struct RecordingWindow {
    // Must stay the first member: post casts the HostWindow pointer straight back to the enclosing
    // RecordingWindow.
    HostWindow window{&RecordingWindow::post};
    unsigned int msg = 0;
    static void post(HostWindow *self, unsigned int msg, uintptr_t, intptr_t) {
        reinterpret_cast<RecordingWindow *>(self)->msg = msg;
    }
};

TEST(Messages, PostMessageReachesTheHostWindow) {
    RecordingWindow w;
    EXPECT_TRUE(PostMessageA(&w.window, WM_USER + 2, 0, 0));
    EXPECT_EQ(w.msg, WM_USER + 2);
    EXPECT_FALSE(PostMessageA(nullptr, WM_USER, 0, 0));
}

TEST(Messages, MessageBoxIsOneLineOnStandardError) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(IDOK, MessageBoxA(nullptr, "two\nlines\n", "Caption", MB_OK));
    // The inner newline becomes a space, while the trailing one leaves no extra space or blank
    // line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Caption: two lines\n");
}

}  // namespace

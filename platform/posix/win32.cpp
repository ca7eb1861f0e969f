// The Win32-shaped layer on POSIX: see platform/win32.h for the conventions.
#include "platform/win32.h"

#include "textkit/utf.h"

#include <algorithm>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <string_view>
#include <time.h>
#include <unistd.h>

namespace {

// One value per thread, so a failure on one thread cannot replace the code another is about to
// read. Successful calls do not reset it, so it has a meaning only right after a call that
// reported failure.
thread_local DWORD lastError = ERROR_SUCCESS;

// Pipe handles carry a file descriptor; kernel objects of this layer are heap
// pointers, which never fall below the first 64 KiB of the address space.
constexpr std::uintptr_t kLowestObjectAddress = 0x10000;

// Null is below the limit too and counts as descriptor 0, which is why threadOf and CloseHandle
// test for null before they ask this.
bool isDescriptor(HANDLE h) { return reinterpret_cast<std::uintptr_t>(h) < kLowestObjectAddress; }
int descriptorOf(HANDLE h) { return static_cast<int>(reinterpret_cast<std::uintptr_t>(h)); }

constexpr std::uint32_t kThreadMagic = 0x54485244;  // "THRD"

// Shared by the creator and the new thread. The lock guards released and finished, and changed
// announces both. The start routine and its parameter are set before the thread exists and stay as
// they are.
struct ThreadObject {
    std::uint32_t magic = kThreadMagic;
    pthread_t id{};
    LPTHREAD_START_ROUTINE start = nullptr;
    LPVOID parameter = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;  // false while created suspended
    bool finished = false;
    bool joined = false;
};

// CloseHandle clears the magic, so the object of a detached thread, which stays allocated, is no
// longer accepted as a handle.
ThreadObject *threadOf(HANDLE h) {
    if (h == nullptr || isDescriptor(h)) return nullptr;
    auto *t = static_cast<ThreadObject *>(h);
    return t->magic == kThreadMagic ? t : nullptr;
}

void *threadMain(void *arg) {
    auto *t = static_cast<ThreadObject *>(arg);
    {
        std::unique_lock<std::mutex> guard(t->lock);
        // The condition is checked before sleeping, so a thread created without CREATE_SUSPENDED,
        // or resumed before it got here, does not wait for a notification that has already gone
        // by.
        t->changed.wait(guard, [t] { return t->released; });
    }
    // Runs without the lock; otherwise a wait with a timeout, or CloseHandle, would block until
    // the routine returned.
    t->start(t->parameter);
    {
        std::lock_guard<std::mutex> guard(t->lock);
        t->finished = true;
    }
    t->changed.notify_all();
    return nullptr;
}

void ignoreBrokenPipeSignal() {
    // By default SIGPIPE ends the process before write can return its error. The setting holds for
    // the whole process and is made once, at the first WriteFile that gets a descriptor.
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// ---- UTF-8 and UTF-16 ----

// Copies `text` to dest under the Win32 size contract: with destLength 0 only
// the size is returned; a destination too small gets what fits and fails.
template <typename String, typename Unit>
int copyConverted(const String &text, Unit *dest, int destLength) {
    // The count is returned as an int, so a longer text has no size that could be reported.
    if (text.size() > static_cast<size_t>(INT_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Five units give 5 for a destLength of 0 or 8; for a destLength of 3, three units are copied
    // and the result is 0.
    const int count = static_cast<int>(text.size());
    if (destLength == 0) return count;
    std::copy_n(text.data(), std::min(count, destLength), dest);
    if (count > destLength) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return count;
}

}  // namespace

extern "C" {

DWORD GetLastError(void) { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, DWORD *read, void *) {
    if (read) *read = 0;
    if (!isDescriptor(file)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    for (;;) {
        ssize_t got = ::read(descriptorOf(file), buffer, toRead);
        // A signal arrived before any byte was transferred, so the same read can simply be started
        // again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            SetLastError(errno == EBADF ? ERROR_INVALID_HANDLE : ERROR_BROKEN_PIPE);
            return FALSE;
        }
        // As with a Windows pipe, a closed writer end is a failed read.
        if (got == 0 && toRead > 0) {
            // A request for zero bytes also gets 0 from read, but that is a success with a count
            // of 0; hence the test of toRead.
            SetLastError(ERROR_BROKEN_PIPE);
            return FALSE;
        }
        // This may be less than toRead, because a pipe hands over what it holds. A caller that
        // needs a full block has to call again for the rest.
        if (read) *read = static_cast<DWORD>(got);
        return TRUE;
    }
}

BOOL WriteFile(HANDLE file, const void *buffer, DWORD toWrite, DWORD *written, void *) {
    if (written) *written = 0;
    if (!isDescriptor(file)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Must come before the write, so that a closed reader shows up as ERROR_BROKEN_PIPE and not as
    // the end of the process.
    ignoreBrokenPipeSignal();
    for (;;) {
        ssize_t put = ::write(descriptorOf(file), buffer, toWrite);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) {
            SetLastError(errno == EBADF ? ERROR_INVALID_HANDLE : ERROR_BROKEN_PIPE);
            return FALSE;
        }
        if (written) *written = static_cast<DWORD>(put);
        return TRUE;
    }
}

BOOL DeleteFileA(LPCSTR name) {
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (::unlink(name) != 0) {
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

BOOL CloseHandle(HANDLE object) {
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (isDescriptor(object)) return ::close(descriptorOf(object)) == 0 ? TRUE : FALSE;
    ThreadObject *t = threadOf(object);
    if (t == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Closing the handle does not end the thread: a thread still running is
    // detached and frees nothing of ours, so it must have been waited for.
    bool running;
    {
        std::lock_guard<std::mutex> guard(t->lock);
        // A thread still suspended counts as running: it waits for a release, and joining it here
        // would block for good.
        running = !t->finished || !t->released;
    }
    // A successful WaitForSingleObject has already joined the thread, and joining the same id
    // twice is undefined.
    if (!t->joined) {
        if (running) {
            pthread_detach(t->id);
            t->magic = 0;
            return TRUE;  // leaked on purpose: the thread still reads it
        }
        // The finished flag is set shortly before threadMain's last notify_all. The join waits
        // until the thread has left the object, and only then may it be deleted.
        pthread_join(t->id, nullptr);
    }
    t->magic = 0;
    delete t;
    return TRUE;
}

HANDLE CreateThread(void *, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                    DWORD *threadId) {
    if (start == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto *t = new (std::nothrow) ThreadObject;
    if (t == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    t->start = start;
    t->parameter = parameter;
    // Set before pthread_create, because the new thread may read it at once; until then nobody
    // else knows the object and no lock is needed.
    t->released = (flags & CREATE_SUSPENDED) == 0;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // The result is not looked at: a size that pthreads refuses leaves the default stack size in
    // place.
    if (stackSize > 0) pthread_attr_setstacksize(&attributes, stackSize);
    int rc = pthread_create(&t->id, &attributes, threadMain, t);
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        delete t;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Ids are a plain counter from 1 and have no relation to the pthread id; no function here
    // takes one back.
    static std::atomic_uint32_t nextId{1};
    if (threadId) *threadId = nextId++;
    return t;
}

DWORD ResumeThread(HANDLE thread) {
    ThreadObject *t = threadOf(thread);
    if (t == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<DWORD>(-1);
    }
    DWORD previous;
    {
        std::lock_guard<std::mutex> guard(t->lock);
        // The return value is the suspend count before the call, which is 1 or 0 here: suspensions
        // do not nest, so one resume is enough.
        previous = t->released ? 0 : 1;
        t->released = true;
    }
    t->changed.notify_all();
    return previous;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    ThreadObject *t = threadOf(object);
    if (t == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    {
        std::unique_lock<std::mutex> guard(t->lock);
        auto done = [t] { return t->finished; };
        if (milliseconds == INFINITE) {
            t->changed.wait(guard, done);
        } else if (!t->changed.wait_for(guard, std::chrono::milliseconds(milliseconds), done)) {
            // The thread is left unjoined and can be waited for again. A timeout of 0 only asks
            // whether it has finished.
            return WAIT_TIMEOUT;
        }
    }
    // The first wait that succeeds joins the thread; later ones skip this and return WAIT_OBJECT_0
    // at once.
    if (!t->joined) {
        pthread_join(t->id, nullptr);
        t->joined = true;
    }
    return WAIT_OBJECT_0;
}

HANDLE GetCurrentProcess(void) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

BOOL GetProcessAffinityMask(HANDLE process, DWORD_PTR *processMask, DWORD_PTR *systemMask) {
    cpu_set_t set;
    if (process != GetCurrentProcess() || processMask == nullptr || systemMask == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (sched_getaffinity(0, sizeof set, &set) != 0) return FALSE;
    const int bits = static_cast<int>(sizeof(DWORD_PTR) * 8);
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    *processMask = 0;
    *systemMask = 0;
    // One bit per CPU: with a 64-bit DWORD_PTR, CPUs from number 64 up are left out. The system
    // mask is built from the online count alone, so four CPUs give 0xF.
    for (int cpu = 0; cpu < bits && cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) *processMask |= DWORD_PTR{1} << cpu;
        if (cpu < online) *systemMask |= DWORD_PTR{1} << cpu;
    }
    return TRUE;
}

void Sleep(DWORD milliseconds) {
    // 1500 ms become 1 s and 500000000 ns; nanosleep refuses a nanosecond part of a whole second
    // or more.
    struct timespec wait = {static_cast<time_t>(milliseconds / 1000),
                            static_cast<long>(milliseconds % 1000) * 1000000L};
    // An interrupted nanosleep stores the time that remains in wait, so the loop sleeps only for
    // the rest and not for the full time again.
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {}
}

// Both functions return the value after the change, so with a shared count exactly one caller sees
// it reach 0.
LONG InterlockedIncrement(LONG volatile *value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedDecrement(LONG volatile *value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }

// A request for 0 bytes gets one byte, so a null result always means that memory ran out.
HLOCAL LocalAlloc(UINT, SIZE_T bytes) {
    // Always zeroed: callers that did not ask for it lose nothing.
    HLOCAL memory = std::calloc(1, bytes == 0 ? 1 : bytes);
    if (memory == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return memory;
}

HLOCAL LocalFree(HLOCAL memory) {
    std::free(memory);
    return nullptr;
}

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT) {
    // One line per box: line breaks inside the text become blanks.
    std::string line = caption ? caption : "";
    line += ": ";
    // Line breaks at the end are cut before the others are replaced, or they would leave blanks
    // behind: caption "A" with text "b\nc\n" prints "A: b c".
    std::string body = text ? text : "";
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
    for (char &c : body) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    line += body;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return IDOK;
}

BOOL PostMessageA(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (window == nullptr || window->postMessage == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The callback runs on the calling thread before this function returns; there is no queue in
    // between, and TRUE only says that it was called.
    window->postMessage(window, msg, wParam, lParam);
    return TRUE;
}

int MultiByteToWideChar(UINT, DWORD flags, LPCSTR source, int sourceLength, LPWSTR dest, int destLength) {
    if (source == nullptr || sourceLength == 0 || destLength < 0 || (destLength > 0 && dest == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A negative length means a NUL-terminated source, and its terminator is converted and counted
    // too: "ab" with -1 gives 3 units, with 2 it gives 2. The code page argument is ignored and
    // the bytes are read as UTF-8.
    const std::string_view text(source, sourceLength < 0 ? std::strlen(source) + 1 : static_cast<size_t>(sourceLength));
    if ((flags & MB_ERR_INVALID_CHARS) != 0 && !textkit::isValidUtf8(text)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    return copyConverted(textkit::utf8ToUtf16(text), dest, destLength);
}

int WideCharToMultiByte(UINT, DWORD, LPCWSTR source, int sourceLength, LPSTR dest, int destLength, LPCSTR,
                        BOOL *usedDefault) {
    if (source == nullptr || sourceLength == 0 || destLength < 0 || (destLength > 0 && dest == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::u16string_view text(
        source, sourceLength < 0 ? textkit::utf16Length(source) + 1 : static_cast<size_t>(sourceLength));
    // Tells of ill-formed UTF-16, such as a lone surrogate. It is set before the conversion, so a
    // call that only asks for the size reports it as well.
    if (usedDefault) *usedDefault = textkit::isValidUtf16(text) ? FALSE : TRUE;
    return copyConverted(textkit::utf16ToUtf8(text), dest, destLength);
}

HRESULT CoInitialize(LPVOID) { return S_OK; }
void CoUninitialize(void) {}

}  // extern "C"

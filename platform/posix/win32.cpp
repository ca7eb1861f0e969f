// The Win32-shaped layer on POSIX: see platform/win32.h for the conventions.
#include "platform/win32.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <time.h>
#include <unistd.h>

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

// Pipe handles carry a file descriptor; kernel objects of this layer are heap
// pointers, which never fall below the first 64 KiB of the address space.
constexpr std::uintptr_t kLowestObjectAddress = 0x10000;

bool isDescriptor(HANDLE h) { return reinterpret_cast<std::uintptr_t>(h) < kLowestObjectAddress; }
int descriptorOf(HANDLE h) { return static_cast<int>(reinterpret_cast<std::uintptr_t>(h)); }

constexpr std::uint32_t kThreadMagic = 0x54485244;  // "THRD"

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

ThreadObject *threadOf(HANDLE h) {
    if (h == nullptr || isDescriptor(h)) return nullptr;
    auto *t = static_cast<ThreadObject *>(h);
    return t->magic == kThreadMagic ? t : nullptr;
}

void *threadMain(void *arg) {
    auto *t = static_cast<ThreadObject *>(arg);
    {
        std::unique_lock<std::mutex> guard(t->lock);
        t->changed.wait(guard, [t] { return t->released; });
    }
    t->start(t->parameter);
    {
        std::lock_guard<std::mutex> guard(t->lock);
        t->finished = true;
    }
    t->changed.notify_all();
    return nullptr;
}

void ignoreBrokenPipeSignal() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// ---- UTF-8 and UTF-16 ----

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at s[i..n); advances i. Returns false on a
// malformed sequence (then i moves past one byte).
bool decodeUtf8(const unsigned char *s, size_t n, size_t &i, char32_t &out) {
    unsigned char c = s[i];
    if (c < 0x80) { out = c; ++i; return true; }
    int extra;
    char32_t min;
    if ((c & 0xE0) == 0xC0) { extra = 1; out = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; out = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; out = c & 0x07; min = 0x10000; }
    else { ++i; return false; }
    for (int k = 1; k <= extra; ++k) {
        if (i + k >= n || (s[i + k] & 0xC0) != 0x80) { ++i; return false; }
        out = (out << 6) | (s[i + k] & 0x3F);
    }
    if (out < min || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF)) { ++i; return false; }
    i += extra + 1;
    return true;
}

template <typename Sink>
bool utf8ToUtf16(const unsigned char *s, size_t n, bool strict, Sink emit) {
    size_t i = 0;
    while (i < n) {
        char32_t cp;
        if (!decodeUtf8(s, n, i, cp)) {
            if (strict) return false;
            cp = kReplacement;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            emit(static_cast<WCHAR>(0xD800 + (cp >> 10)));
            emit(static_cast<WCHAR>(0xDC00 + (cp & 0x3FF)));
        } else {
            emit(static_cast<WCHAR>(cp));
        }
    }
    return true;
}

template <typename Sink>
void utf16ToUtf8(const WCHAR *s, size_t n, const char *defaultChar, bool &usedDefault, Sink emit) {
    for (size_t i = 0; i < n; ++i) {
        char32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            usedDefault = true;
            for (const char *d = defaultChar; *d; ++d) emit(*d);
            continue;
        }
        if (cp < 0x80) {
            emit(static_cast<char>(cp));
        } else if (cp < 0x800) {
            emit(static_cast<char>(0xC0 | (cp >> 6)));
            emit(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            emit(static_cast<char>(0xE0 | (cp >> 12)));
            emit(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            emit(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            emit(static_cast<char>(0xF0 | (cp >> 18)));
            emit(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            emit(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            emit(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
}

// Writes into dest when it has room; counts otherwise. Win32 semantics: with
// destLength 0 only the count is returned.
template <typename Unit>
struct BoundedOutput {
    Unit *dest;
    int capacity;
    int count = 0;
    bool overflow = false;
    void operator()(Unit u) {
        if (capacity > 0) {
            if (count < capacity) dest[count] = u;
            else overflow = true;
        }
        ++count;
    }
};

}  // namespace

extern "C" {

DWORD GetLastError(void) { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, DWORD *read, void *) {
    if (read) *read = 0;
    if (!isDescriptor(file)) { SetLastError(ERROR_INVALID_HANDLE); return FALSE; }
    for (;;) {
        ssize_t got = ::read(descriptorOf(file), buffer, toRead);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) { SetLastError(errno == EBADF ? ERROR_INVALID_HANDLE : ERROR_BROKEN_PIPE); return FALSE; }
        // As with a Windows pipe, a closed writer end is a failed read.
        if (got == 0 && toRead > 0) { SetLastError(ERROR_BROKEN_PIPE); return FALSE; }
        if (read) *read = static_cast<DWORD>(got);
        return TRUE;
    }
}

BOOL WriteFile(HANDLE file, const void *buffer, DWORD toWrite, DWORD *written, void *) {
    if (written) *written = 0;
    if (!isDescriptor(file)) { SetLastError(ERROR_INVALID_HANDLE); return FALSE; }
    ignoreBrokenPipeSignal();
    for (;;) {
        ssize_t put = ::write(descriptorOf(file), buffer, toWrite);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) { SetLastError(errno == EBADF ? ERROR_INVALID_HANDLE : ERROR_BROKEN_PIPE); return FALSE; }
        if (written) *written = static_cast<DWORD>(put);
        return TRUE;
    }
}

BOOL DeleteFileA(LPCSTR name) {
    if (name == nullptr) { SetLastError(ERROR_INVALID_PARAMETER); return FALSE; }
    if (::unlink(name) != 0) {
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

BOOL CloseHandle(HANDLE object) {
    if (object == nullptr) { SetLastError(ERROR_INVALID_HANDLE); return FALSE; }
    if (isDescriptor(object)) return ::close(descriptorOf(object)) == 0 ? TRUE : FALSE;
    ThreadObject *t = threadOf(object);
    if (t == nullptr) { SetLastError(ERROR_INVALID_HANDLE); return FALSE; }
    // Closing the handle does not end the thread: a thread still running is
    // detached and frees nothing of ours, so it must have been waited for.
    bool running;
    {
        std::lock_guard<std::mutex> guard(t->lock);
        running = !t->finished || !t->released;
    }
    if (!t->joined) {
        if (running) {
            pthread_detach(t->id);
            t->magic = 0;
            return TRUE;  // leaked on purpose: the thread still reads it
        }
        pthread_join(t->id, nullptr);
    }
    t->magic = 0;
    delete t;
    return TRUE;
}

HANDLE CreateThread(void *, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                    DWORD *threadId) {
    if (start == nullptr) { SetLastError(ERROR_INVALID_PARAMETER); return nullptr; }
    auto *t = new (std::nothrow) ThreadObject;
    if (t == nullptr) { SetLastError(ERROR_NOT_ENOUGH_MEMORY); return nullptr; }
    t->start = start;
    t->parameter = parameter;
    t->released = (flags & CREATE_SUSPENDED) == 0;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (stackSize > 0) pthread_attr_setstacksize(&attributes, stackSize);
    int rc = pthread_create(&t->id, &attributes, threadMain, t);
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        delete t;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    static std::atomic_uint32_t nextId{1};
    if (threadId) *threadId = nextId++;
    return t;
}

DWORD ResumeThread(HANDLE thread) {
    ThreadObject *t = threadOf(thread);
    if (t == nullptr) { SetLastError(ERROR_INVALID_HANDLE); return static_cast<DWORD>(-1); }
    DWORD previous;
    {
        std::lock_guard<std::mutex> guard(t->lock);
        previous = t->released ? 0 : 1;
        t->released = true;
    }
    t->changed.notify_all();
    return previous;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    ThreadObject *t = threadOf(object);
    if (t == nullptr) { SetLastError(ERROR_INVALID_HANDLE); return WAIT_FAILED; }
    {
        std::unique_lock<std::mutex> guard(t->lock);
        auto done = [t] { return t->finished; };
        if (milliseconds == INFINITE) {
            t->changed.wait(guard, done);
        } else if (!t->changed.wait_for(guard, std::chrono::milliseconds(milliseconds), done)) {
            return WAIT_TIMEOUT;
        }
    }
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
    for (int cpu = 0; cpu < bits && cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) *processMask |= DWORD_PTR{1} << cpu;
        if (cpu < online) *systemMask |= DWORD_PTR{1} << cpu;
    }
    return TRUE;
}

void Sleep(DWORD milliseconds) {
    struct timespec wait = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

LONG InterlockedIncrement(LONG volatile *value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedDecrement(LONG volatile *value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }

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
    if (window == nullptr || window->postMessage == nullptr) { SetLastError(ERROR_INVALID_HANDLE); return FALSE; }
    window->postMessage(window, msg, wParam, lParam);
    return TRUE;
}

int MultiByteToWideChar(UINT, DWORD flags, LPCSTR source, int sourceLength, LPWSTR dest, int destLength) {
    if (source == nullptr || sourceLength == 0 || destLength < 0 || (destLength > 0 && dest == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = sourceLength < 0 ? std::strlen(source) + 1 : static_cast<size_t>(sourceLength);
    BoundedOutput<WCHAR> out{dest, destLength};
    bool ok = utf8ToUtf16(reinterpret_cast<const unsigned char *>(source), n, (flags & MB_ERR_INVALID_CHARS) != 0,
                          [&out](WCHAR u) { out(u); });
    if (!ok) { SetLastError(ERROR_NO_UNICODE_TRANSLATION); return 0; }
    if (out.overflow) { SetLastError(ERROR_INSUFFICIENT_BUFFER); return 0; }
    return out.count;
}

int WideCharToMultiByte(UINT, DWORD, LPCWSTR source, int sourceLength, LPSTR dest, int destLength,
                        LPCSTR defaultChar, BOOL *usedDefault) {
    if (source == nullptr || sourceLength == 0 || destLength < 0 || (destLength > 0 && dest == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = 0;
    if (sourceLength < 0) {
        while (source[n] != 0) ++n;
        ++n;
    } else {
        n = static_cast<size_t>(sourceLength);
    }
    bool replaced = false;
    BoundedOutput<char> out{dest, destLength};
    utf16ToUtf8(source, n, defaultChar ? defaultChar : "?", replaced, [&out](char c) { out(c); });
    if (usedDefault) *usedDefault = replaced ? TRUE : FALSE;
    if (out.overflow) { SetLastError(ERROR_INSUFFICIENT_BUFFER); return 0; }
    return out.count;
}

HRESULT CoInitialize(LPVOID) { return S_OK; }
void CoUninitialize(void) {}

}  // extern "C"

/*
 * The small part of the Win32 API that the components use, under its Win32
 * names, so that one source serves both builds.
 *
 * On Windows this is <windows.h> itself. Elsewhere it is our own layer with
 * these conventions:
 *   - a pipe HANDLE is a file descriptor carried in the pointer value;
 *   - MessageBoxA prints one line "<caption>: <text>" on standard error;
 *   - an HWND points at a host-owned struct HostWindow, and PostMessageA
 *     calls its postMessage member (platform/host_window.h, which is all
 *     a plug-in host needs of this layer);
 *   - LocalAlloc/LocalFree are calloc/free;
 *   - the ANSI code page (CP_ACP) is UTF-8 and WCHAR is a UTF-16 unit.
 */
#ifndef PLATFORM_WIN32_H
#define PLATFORM_WIN32_H

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objbase.h>

/* A UTF-16 literal of the platform's WCHAR type. */
#define WTEXT(s) L##s

#else /* POSIX */

#include <stddef.h>
#include <stdint.h>

#include "platform/host_window.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef int32_t INT;
typedef uint64_t QWORD;
typedef int32_t HRESULT;
typedef char CHAR;
typedef const char *LPCSTR;
typedef char *LPSTR;
#ifdef __cplusplus
typedef char16_t WCHAR;
#else
typedef uint16_t WCHAR;
#endif
typedef const WCHAR *LPCWSTR;
typedef WCHAR *LPWSTR;
typedef void *LPVOID;
typedef void *HANDLE;
typedef void *HMODULE;
typedef void *HLOCAL;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef uintptr_t SIZE_T;
typedef uintptr_t DWORD_PTR;

#define WTEXT(s) u##s

/* Calling conventions: the stdcall of the 32-bit Windows API and of COM
 * methods. Nothing to say here; written so that one declaration serves both
 * builds (a COM override or a factory pointer without them does not compile
 * for Windows). */
#define WINAPI
#define STDMETHODCALLTYPE

#define TRUE 1
#define FALSE 0
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu
#define CREATE_SUSPENDED 0x4u
#define CP_ACP 0u
#define MB_OK 0u
#define IDOK 1
#define LMEM_FIXED 0u
#define LMEM_ZEROINIT 0x40u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_BROKEN_PIPE 109u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_NO_UNICODE_TRANSLATION 1113u

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001)
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_POINTER ((HRESULT)0x80004003)
#define E_FAIL ((HRESULT)0x80004005)
#define E_UNEXPECTED ((HRESULT)0x8000FFFF)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define E_INVALIDARG ((HRESULT)0x80070057)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);

DWORD GetLastError(void);
void SetLastError(DWORD error);

/* Pipes and files. A failed read or write also covers a closed other end. */
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, DWORD *read, void *overlapped);
BOOL WriteFile(HANDLE file, const void *buffer, DWORD toWrite, DWORD *written, void *overlapped);
BOOL DeleteFileA(LPCSTR name);
BOOL CloseHandle(HANDLE object);

/* Threads. */
HANDLE CreateThread(void *security, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                    DWORD *threadId);
DWORD ResumeThread(HANDLE thread);
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
void Sleep(DWORD milliseconds);
LONG InterlockedIncrement(LONG volatile *value);
LONG InterlockedDecrement(LONG volatile *value);

/* Processes. The affinity masks hold one bit per processor (the first 64):
 * those this process may run on, and those the system has. */
HANDLE GetCurrentProcess(void);
BOOL GetProcessAffinityMask(HANDLE process, DWORD_PTR *processMask, DWORD_PTR *systemMask);

/* Local memory: calloc and free. */
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalFree(HLOCAL memory);

/* User interface and messages. */
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
BOOL PostMessageA(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

/* Code pages: CP_ACP is UTF-8. Same contract as the Win32 functions: a
 * length of -1 includes the terminator, a destination size of 0 asks for the
 * size needed, a destination too small fails with ERROR_INSUFFICIENT_BUFFER.
 * Malformed input becomes U+FFFD, as in Windows' UTF-8 code page: each byte
 * that starts no well-formed sequence, each lone surrogate. With
 * MB_ERR_INVALID_CHARS, malformed UTF-8 fails with
 * ERROR_NO_UNICODE_TRANSLATION instead. WideCharToMultiByte sets *usedDefault
 * when it replaced a lone surrogate; the default character is not used, as
 * UTF-8 has U+FFFD itself. */
#define MB_ERR_INVALID_CHARS 0x8u
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceLength, LPWSTR dest, int destLength);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source, int sourceLength, LPSTR dest, int destLength,
                        LPCSTR defaultChar, BOOL *usedDefault);

/* COM start-up: nothing to do here, kept so callers read as on Windows. */
HRESULT CoInitialize(LPVOID reserved);
void CoUninitialize(void);

#ifdef __cplusplus
}
#endif

#endif /* _WIN32 */

#ifdef __cplusplus
#include <cstdint>
/* A pipe handle from the number a host put on a command line. */
inline HANDLE handleFromNumber(std::uintptr_t number) { return reinterpret_cast<HANDLE>(number); }
#endif

#endif /* PLATFORM_WIN32_H */

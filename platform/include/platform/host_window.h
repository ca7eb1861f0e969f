/*
 * The two Win32 handle types a plug-in's module table carries, and the
 * message range a plug-in posts in, without the rest of platform/win32.h:
 * a host that loads a plug-in needs these and nothing else.
 *
 * On Windows they come from <windows.h>. Elsewhere an HWND points at a
 * host-owned struct HostWindow, whose postMessage member receives what the
 * plug-in posts, and an HINSTANCE is the loaded library's handle (dlopen's).
 */
#ifndef PLATFORM_HOST_WINDOW_H
#define PLATFORM_HOST_WINDOW_H

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#else /* POSIX */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A window is a host-owned object that receives posted messages. */
struct HostWindow {
    void (*postMessage)(struct HostWindow *self, unsigned int msg, uintptr_t wParam, intptr_t lParam);
};
typedef struct HostWindow *HWND;
typedef void *HINSTANCE;

#define WM_USER 0x400u

#ifdef __cplusplus
}
#endif

#endif /* _WIN32 */

#endif /* PLATFORM_HOST_WINDOW_H */

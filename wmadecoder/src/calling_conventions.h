/* Calling-convention names of the Win32 headers, empty where they mean nothing. */
#ifndef MUSTRAL_CALLING_CONVENTIONS_H
#define MUSTRAL_CALLING_CONVENTIONS_H

#ifndef STDMETHODCALLTYPE
#define STDMETHODCALLTYPE
#endif
#ifndef WINAPI
#define WINAPI
#endif

#endif

/* What the Windows build needs beyond the toolchain's SDK declarations. */
#ifndef MEDIARUNTIME_WMSDK_WIN32_EXTRA_H
#define MEDIARUNTIME_WMSDK_WIN32_EXTRA_H

#include <rpcndr.h>

/* The format type of a WM_MEDIA_TYPE whose format block is a WAVEFORMATEX
 * (the DirectShow FORMAT_WaveFormatEx). */
EXTERN_GUID(WMFORMAT_WaveFormatEx, 0x05589f81, 0xc356, 0x11ce, 0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a);

/* The runtime's "attribute not found" result, which the toolchain's
 * nserror.h lacks. */
#ifndef ASF_E_NOTFOUND
#define ASF_E_NOTFOUND ((HRESULT)0xC00D07F0L)
#endif

#endif

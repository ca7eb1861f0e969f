/* What the Windows build needs beyond the toolchain's SDK declarations. */
#ifndef MEDIARUNTIME_WMSDK_WIN32_EXTRA_H
#define MEDIARUNTIME_WMSDK_WIN32_EXTRA_H
#endif

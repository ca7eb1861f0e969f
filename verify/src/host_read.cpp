#include "host_read.h"

namespace glamber {

namespace {
// Written by fmp31 without synchronisation: hosts install it before reading.
GlamberHostRead g_hostRead = nullptr;
}  // namespace

void installHostRead(GlamberHostRead hostRead) { g_hostRead = hostRead; }

GlamberHostRead installedHostRead() { return g_hostRead; }

}  // namespace glamber

// The one translation unit that defines the runtime's interface ids and
// media-type GUIDs: the toolchain's headers only declare them.
#include <initguid.h>

#include "mediaruntime/wmsdk.h"

// The one process-wide value of the library: the host read function.
#ifndef GLAMBER_HOST_READ_H
#define GLAMBER_HOST_READ_H

#include "glamber/glamber.h"

namespace glamber {

void installHostRead(GlamberHostRead hostRead);
GlamberHostRead installedHostRead();

}  // namespace glamber

#endif

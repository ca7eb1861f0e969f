// Faults a test asks of the stand-in runtime, through the environment:
//   WMVCORE_DOUBLE_FAIL=Method[@N][:hresult][,...]
// (an attribute is refused with "SetAttribute.<name>")
// makes each named method return that result (E_FAIL when none is given)
// instead of doing its work (only its Nth call with @N), e.g.
// "SetProfile,BeginWriting:1" (1 is S_FALSE, a success code that callers
// must still treat as a refusal) or "AllocateSample@2".
#ifndef WMVCORE_DOUBLE_FAULTS_H
#define WMVCORE_DOUBLE_FAULTS_H

#include "mediaruntime/wmsdk.h"

namespace wmvdouble {

// S_OK when the method is to do its work; otherwise the result to return.
HRESULT injectedResult(const char *method);

}  // namespace wmvdouble

#endif

// Wide runtime strings as the UTF-8 the journal and the call records hold.
#ifndef WMVCORE_DOUBLE_UTF8_H
#define WMVCORE_DOUBLE_UTF8_H

#include "mediaruntime/wmsdk.h"
#include "textkit/utf.h"

#include <string>

namespace wmvdouble {

// A null string records as an empty one.
inline std::string utf8(LPCWSTR text) { return text ? textkit::utf16ToUtf8(std::wstring_view(text)) : std::string(); }

}  // namespace wmvdouble

#endif

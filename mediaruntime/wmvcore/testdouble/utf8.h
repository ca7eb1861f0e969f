// Wide runtime strings as the UTF-8 the journal and the call records hold.
#ifndef WMVCORE_DOUBLE_UTF8_H
#define WMVCORE_DOUBLE_UTF8_H

#include "mediaruntime/wmsdk.h"

#include <string>

namespace wmvdouble {

inline std::string utf8(LPCWSTR text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return std::string();
    std::string out(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
    out.pop_back();
    return out;
}

}  // namespace wmvdouble

#endif

#include "faults.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace wmvdouble {

HRESULT injectedResult(const char *method)
{
    char list[1024] = {};
    DWORD length = GetEnvironmentVariableA("WMVCORE_DOUBLE_FAIL", list, sizeof list);
    if (length == 0 || length >= sizeof list)
        return S_OK;
    std::string rest(list);
    while (!rest.empty()) {
        std::size_t comma = rest.find(',');
        std::string entry = rest.substr(0, comma);
        rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
        std::size_t colon = entry.find(':');
        if (entry.substr(0, colon) != method)
            continue;
        if (colon == std::string::npos)
            return E_FAIL;
        return static_cast<HRESULT>(std::strtoul(entry.c_str() + colon + 1, nullptr, 0));
    }
    return S_OK;
}

}  // namespace wmvdouble

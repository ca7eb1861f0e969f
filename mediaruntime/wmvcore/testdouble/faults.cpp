#include "faults.h"

#include "com_base.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace wmvdouble {
namespace {

// How often each method has been asked about, for "Method@N" entries. The
// stand-in is used from one thread at a time in the tests.
int nextCallNumber(const char *method) {
    static std::map<std::string, int> calls;
    return ++calls[method];
}

// Whether one entry "Name[@N][:hresult]" names this call; its result.
bool entryMatches(const std::string &entry, const char *method, int call, HRESULT *result) {
    std::size_t colon = entry.find(':');
    std::string target = entry.substr(0, colon);
    std::size_t at = target.find('@');
    if (target.substr(0, at) != method) return false;
    if (at != std::string::npos && std::atoi(target.c_str() + at + 1) != call) return false;
    *result =
        colon == std::string::npos ? E_FAIL : static_cast<HRESULT>(std::strtoul(entry.c_str() + colon + 1, nullptr, 0));
    return true;
}

HRESULT resultFor(const char *method) {
    char list[1024] = {};
    DWORD length = GetEnvironmentVariableA("WMVCORE_DOUBLE_FAIL", list, sizeof list);
    if (length == 0 || length >= sizeof list) return S_OK;
    int call = nextCallNumber(method);
    std::string rest(list);
    while (!rest.empty()) {
        std::size_t comma = rest.find(',');
        std::string entry = rest.substr(0, comma);
        rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
        HRESULT result = S_OK;
        if (entryMatches(entry, method, call, &result)) return result;
    }
    return S_OK;
}

}  // namespace

HRESULT injectedResult(const char *method) {
    return guarded([&]() -> HRESULT { return resultFor(method); });
}

}  // namespace wmvdouble

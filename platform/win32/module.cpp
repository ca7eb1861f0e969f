#include "platform/module.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace platform {

namespace {

HMODULE native(void *handle) { return static_cast<HMODULE>(handle); }

ModuleFunction asModuleFunction(FARPROC found) {
    // FARPROC and ModuleFunction are both "some function"; the caller casts
    // to the real type.
    return reinterpret_cast<ModuleFunction>(reinterpret_cast<void (*)()>(found));
}

}  // namespace

bool Module::load(const std::string &path, std::string &error) {
    unload();
    if (path.empty()) {
        error = "no file name given";
        return false;
    }
    handle_ = LoadLibraryA(path.c_str());
    if (!handle_) error = "LoadLibrary failed with error " + std::to_string(GetLastError());
    return handle_ != nullptr;
}

void Module::unload() {
    if (handle_) FreeLibrary(native(handle_));
    handle_ = nullptr;
}

ModuleFunction Module::function(const char *name) const {
    if (!handle_ || !name) return nullptr;
    return asModuleFunction(GetProcAddress(native(handle_), name));
}

ModuleFunction Module::functionByOrdinal(int ordinal) const {
    // Ordinals are 16-bit: anything outside would be taken for a name's address.
    if (!handle_ || ordinal < 1 || ordinal > 0xFFFF) return nullptr;
    return asModuleFunction(GetProcAddress(native(handle_), MAKEINTRESOURCEA(ordinal)));
}

}  // namespace platform

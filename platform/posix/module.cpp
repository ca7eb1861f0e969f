/*
 * Loads a shared library through the POSIX dynamic loader and finds its functions by name; load
 * gives up the previous library first, even if the new one then fails, and lookups without a
 * library return null.
 */
#include "platform/module.h"

#include <dlfcn.h>

namespace platform {

bool Module::load(const std::string &path, std::string &error) {
    unload();
    if (path.empty()) {
        error = "no file name given";
        return false;
    }
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char *why = dlerror();
        error = why ? why : "the dynamic loader gave no reason";
    }
    return handle_ != nullptr;
}

void Module::unload() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
}

ModuleFunction Module::function(const char *name) const {
    if (!handle_ || !name) return nullptr;
    return reinterpret_cast<ModuleFunction>(dlsym(handle_, name));
}

// Ordinals find nothing here, since dlsym looks up by name.
ModuleFunction Module::functionByOrdinal(int) const { return nullptr; }

}  // namespace platform

#include "ripcore/glamber_library.h"

#include <dlfcn.h>

namespace ripcore {

namespace {

template <typename Fn>
bool bind(void *handle, const char *name, Fn &out, std::string &missing) {
    out = reinterpret_cast<Fn>(dlsym(handle, name));
    if (!out) missing += missing.empty() ? name : std::string(", ") + name;
    return out != nullptr;
}

}  // namespace

GlamberLibrary::~GlamberLibrary() {
    if (handle_) dlclose(handle_);
}

bool GlamberLibrary::load(const std::string &path, std::string &error) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char *why = dlerror();
        error = "cannot load the verified reading library " + path + (why ? std::string(": ") + why : "");
        return false;
    }
    std::string missing;
    bind(handle_, "fmp31", setHostRead, missing);
    bind(handle_, "fmp32", createContext, missing);
    bind(handle_, "fmp33", setMode, missing);
    bind(handle_, "fmp35", readSector, missing);
    bind(handle_, "fmp36", readSectorWithRetries, missing);
    bind(handle_, "fmp37", releaseContext, missing);
    bind(handle_, "fmp38", setOverlap, missing);
    bind(handle_, "fmp39", setRange, missing);
    if (!missing.empty()) {
        error = path + " is not the verified reading library (missing " + missing + ")";
        dlclose(handle_);
        handle_ = nullptr;
        return false;
    }
    return true;
}

}  // namespace ripcore

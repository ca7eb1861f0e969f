/*
 * Shared libraries loaded at run time and the functions they export: the
 * dynamic loader (dlopen) on POSIX, LoadLibrary and GetProcAddress on
 * Windows. Hosts bind plug-ins and libraries through this, never through the
 * system's own loader.
 */
#ifndef PLATFORM_MODULE_H
#define PLATFORM_MODULE_H

#include <string>

namespace platform {

// What a lookup yields; cast to the function's real type before calling.
using ModuleFunction = void (*)();

// One loaded library; unloaded when the object goes.
class Module {
public:
    Module() = default;
    ~Module() { unload(); }
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    // Loads the library at `path`, after unloading any loaded before. False
    // with the system's reason in `error` when it cannot be loaded.
    bool load(const std::string &path, std::string &error);
    void unload();
    bool loaded() const { return handle_ != nullptr; }
    // The library stays loaded when this object goes, until the process
    // ends: for a library whose unloading would take its dependencies with
    // it, and what they allocated when they were loaded.
    void keepLoaded() { handle_ = nullptr; }

    // The function the library exports under `name`, or null (also when
    // nothing is loaded).
    ModuleFunction function(const char *name) const;
    // The function exported with `ordinal`; null when there is none, and
    // always null where the system has no export ordinals (POSIX).
    ModuleFunction functionByOrdinal(int ordinal) const;

private:
    void *handle_ = nullptr;
};

// The two lookups in the shape of a binder's callback, which passes the
// library (here a Module) and each export's name and ordinal: one looks the
// name up, the other the ordinal.
ModuleFunction lookUpByName(void *module, const char *name, int ordinal);
ModuleFunction lookUpByOrdinal(void *module, const char *name, int ordinal);

}  // namespace platform

#endif

/*
 * Adapts a Module passed as an untyped pointer to two lookup functions of one signature; a null
 * module finds nothing.
 */
#include "platform/module.h"

namespace platform {

ModuleFunction lookUpByName(void *module, const char *name, int) {
    return module ? static_cast<const Module *>(module)->function(name) : nullptr;
}

ModuleFunction lookUpByOrdinal(void *module, const char *, int ordinal) {
    return module ? static_cast<const Module *>(module)->functionByOrdinal(ordinal) : nullptr;
}

}  // namespace platform

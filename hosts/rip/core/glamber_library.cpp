/*
 * Loads the reading library and binds its functions into this object; it ends up either fully
 * bound or unloaded.
 */
#include "ripcore/glamber_library.h"

namespace ripcore {

bool GlamberLibrary::load(const std::string &path, std::string &error) {
    std::string why;
    if (!module_.load(path, why)) {
        error = "cannot load the verified reading library " + path + ": " + why;
        return false;
    }
    char missing[GLAMBER_EXPORT_COUNT * sizeof "fmp31, "];
    if (glamberBind(this, &module_, platform::lookUpByName, missing, sizeof missing) != 0) {
        error = path + " is not the verified reading library (missing " + missing + ")";
        // Clears the bound pointers before unloading, since they would point into code no longer
        // there.
        static_cast<GlamberApi &>(*this) = GlamberApi{};
        module_.unload();
        return false;
    }
    return true;
}

}  // namespace ripcore

#include "hostcommon/input_plugin.h"

#include "hostcommon/command_line.h"

namespace hostcommon {

/* The library stays loaded until the process ends: unloading it would also
 * unload FFmpeg's dependencies, which do not give back what they allocate
 * when loaded. Unloading during playback is exercised by the tests. */
InputPlugin::~InputPlugin() { library_.keepLoaded(); }

bool InputPlugin::load(const std::string &path, std::string &error) {
    if (!library_.load(path, error)) return false;
    auto get = reinterpret_cast<winampGetInModule2Function>(library_.function("winampGetInModule2"));
    if (get == nullptr) {
        error = path + " has no winampGetInModule2";
        return false;
    }
    module_ = get();
    if (module_ == nullptr) {
        error = path + ": winampGetInModule2 gave no module table";
        return false;
    }
    return true;
}

std::string InputPlugin::defaultPath() { return besideThisProgram("mustral.so"); }

}  // namespace hostcommon

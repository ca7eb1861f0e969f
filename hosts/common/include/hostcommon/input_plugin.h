// An input plug-in (build/mustral.so), loaded as a Winamp-style player
// loads it: the library, then its module table through winampGetInModule2.
#ifndef HOSTCOMMON_INPUT_PLUGIN_H
#define HOSTCOMMON_INPUT_PLUGIN_H

#include <string>

#include "platform/module.h"

#include "mustral/winamp_in.h"

namespace hostcommon {

class InputPlugin {
public:
    InputPlugin() = default;
    ~InputPlugin();  // leaves the library loaded
    InputPlugin(const InputPlugin &) = delete;
    InputPlugin &operator=(const InputPlugin &) = delete;

    // The library, then winampGetInModule2; false with a message in error.
    bool load(const std::string &path, std::string &error);
    In_Module *module() const { return module_; }

    // The default: mustral.so next to this program.
    static std::string defaultPath();

private:
    platform::Module library_;
    In_Module *module_ = nullptr;
};

}  // namespace hostcommon

#endif

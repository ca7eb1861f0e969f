// The input plug-in, loaded as a Winamp-style player loads it.
#ifndef HOSTS_PLAY_PLUGIN_H
#define HOSTS_PLAY_PLUGIN_H

#include <string>

#include "mustral/winamp_in.h"

namespace wmaplay {

class Plugin {
public:
    Plugin() = default;
    ~Plugin();  // leaves the library loaded
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;

    // dlopen and winampGetInModule2; false with a message in error.
    bool load(const std::string &path, std::string &error);
    In_Module *module() const { return module_; }

    // The default: mustral.so next to this program.
    static std::string defaultPath();

private:
    void *library_ = nullptr;
    In_Module *module_ = nullptr;
};

}  // namespace wmaplay

#endif

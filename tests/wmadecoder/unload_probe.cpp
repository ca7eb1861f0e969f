// Loads the plug-in, starts a file playing into a slow output, and unloads
// the library without Stop: the decoder's destruction must end the decode
// thread first, so nothing crashes and nothing is written afterwards.
// Usage: unload_probe PLUGIN FILE. Exit 0 when all went well.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "mustral/winamp_in.h"

namespace {

std::atomic<int> writes{0};

// Slow enough that the file is still playing when the library goes.
int slowWrite(char *, int) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ++writes;
    return 0;
}
int zero() { return 0; }
int pauseOutput(int) { return 0; }
void nothingInt(int) {}
void nothing() {}
void noMessage(HostWindow *, unsigned int, uintptr_t, intptr_t) {}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: unload_probe PLUGIN FILE\n");
        return 2;
    }
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "unload_probe: %s\n", dlerror());
        return 1;
    }
    auto get = reinterpret_cast<winampGetInModule2Function>(dlsym(library, "winampGetInModule2"));
    In_Module *module = get ? get() : nullptr;
    if (module == nullptr) return 1;
    static Out_Module output{};
    output.Write = slowWrite;
    output.CanWrite = zero;
    output.IsPlaying = zero;
    output.Pause = pauseOutput;
    output.SetVolume = nothingInt;
    output.SetPan = nothingInt;
    output.Close = nothing;
    static HostWindow window{noMessage};
    module->outMod = &output;
    module->hMainWindow = &window;
    if (module->Play(argv[2]) != 0) {
        std::fprintf(stderr, "unload_probe: cannot play %s\n", argv[2]);
        return 1;
    }
    while (writes.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    dlclose(library);
    bool unloaded = dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD) == nullptr;
    int afterUnload = writes.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (unloaded && writes.load() != afterUnload) {
        std::fprintf(stderr, "unload_probe: the decode thread wrote after the library was unloaded\n");
        return 1;
    }
    // A library that stays loaded is destroyed at exit: the same clean-up.
    std::printf("unload_probe: %s while playing, %d blocks written\n", unloaded ? "unloaded" : "still loaded",
                afterUnload);
    return 0;
}

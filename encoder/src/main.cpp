// PELDRIN: encodes the PCM a host streams over a pipe into one WMA file.
// The command line names the request and reply pipes: "%x %x".
#include "encoder/encoder_run.h"

namespace {

encoder::Runtime theRuntime() {
    encoder::Runtime runtime;
    runtime.createProfileManager = WMCreateProfileManager;
    runtime.createWriter = WMCreateWriter;
    return runtime;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string commandLine = encoder::joinArguments(argc, argv);
    return encoder::runEncoder(commandLine.c_str(), theRuntime());
}

#ifdef _WIN32
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
    return encoder::runEncoder(commandLine, theRuntime());
}
#endif

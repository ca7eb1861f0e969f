// PELDRIN: encodes the PCM a host streams over a pipe into one WMA file.
// The command line names the request and reply pipes: "%x %x".
#include "encoder/encoder_run.h"

namespace {

encoder::Runtime TheRuntime() {
    encoder::Runtime runtime;
    runtime.createProfileManager = WMCreateProfileManager;
    runtime.createWriter = WMCreateWriter;
    return runtime;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string commandLine = encoder::JoinArguments(argc, argv);
    return encoder::RunEncoder(commandLine.c_str(), TheRuntime());
}

#ifdef _WIN32
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
    return encoder::RunEncoder(commandLine, TheRuntime());
}
#endif

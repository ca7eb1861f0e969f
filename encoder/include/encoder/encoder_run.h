/*
 * One run of the encoder program: from the command line that names the two
 * pipes to the exit code.
 *
 * Exit codes: 0 after a finish command was carried out, -1 in every other
 * case (abort, a request pipe that broke, a fatal error, or a finish that
 * could not make the file whole, whose remains are then deleted). A fatal
 * error is shown as a message box captioned "Fatal Error".
 */
#ifndef ENCODER_ENCODER_RUN_H
#define ENCODER_ENCODER_RUN_H

#include "encoder/audio_profile.h"

#include <string>

namespace encoder {

constexpr int kExitFinished = 0;
constexpr int kExitFailed = -1;

typedef HRESULT(WINAPI *WriterFactory)(IUnknown *certificate, IWMWriter **writer);

/* Where the runtime's objects come from: the runtime's own factories in the
 * program, fakes in tests. A missing factory fails the set-up. */
struct Runtime {
    ProfileManagerFactory createProfileManager = nullptr;
    WriterFactory createWriter = nullptr;
};

/* The request and reply pipe handles from "%x %x"; false unless both
 * numbers are there. */
bool parsePipeHandles(const char *commandLine, HANDLE &requestPipe, HANDLE &replyPipe);

/* The command-line text after the program name, as one string: the
 * arguments joined by single blanks, so "prog '3 4'" and "prog 3 4" read
 * alike. */
std::string joinArguments(int argc, char **argv);

int runEncoder(const char *commandLine, const Runtime &runtime);

}  // namespace encoder

#endif

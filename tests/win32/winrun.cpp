// winrun: starts a program with an exact command line and reports its whole
// exit code (the shell under Wine sees only the low byte, and wine re-quotes
// the arguments it is given).
//
//   winrun.exe [--timeout MS] --env NAME   command line from variable NAME
//   winrun.exe [--timeout MS] --file PATH  command line from a file (no newline)
//   winrun.exe [--timeout MS] REST         REST of winrun's own command line
//
// Prints "exit code <decimal> (0x<hex>)" and ends with that code. When the
// program has not ended within the bound (default 60000 ms) it is
// terminated, "timed out" is printed and the exit code is 0xE0000124.
#include "wintest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const DWORD kTimedOut = 0xE0000124u;

// Returns the next blank-separated token of `*p` and moves past it.
std::string takeToken(const char **p) {
    const char *start = *p;
    while (**p && **p != ' ' && **p != '\t') ++*p;
    std::string token(start, *p);
    while (**p == ' ' || **p == '\t') ++*p;
    return token;
}

bool commandLineFromOptions(const char *rest, DWORD *timeoutMs, std::string *line) {
    for (;;) {
        const char *before = rest;
        std::string option = takeToken(&rest);
        if (option == "--timeout") {
            *timeoutMs = std::strtoul(takeToken(&rest).c_str(), nullptr, 10);
        } else if (option == "--env") {
            std::string name = takeToken(&rest);
            const char *value = std::getenv(name.c_str());
            if (!value) {
                std::fprintf(stderr, "winrun: variable %s is not set\n", name.c_str());
                return false;
            }
            *line = value;
            return true;
        } else if (option == "--file") {
            if (!wintest::readFile(takeToken(&rest), line)) {
                std::fprintf(stderr, "winrun: cannot read the command line file\n");
                return false;
            }
            return true;
        } else {
            *line = before;
            return !line->empty();
        }
    }
}

}  // namespace

int main() {
    DWORD timeoutMs = 60000;
    std::string line;
    if (!commandLineFromOptions(wintest::argumentsOf(GetCommandLineA()), &timeoutMs, &line)) {
        std::fprintf(stderr, "usage: winrun.exe [--timeout MS] (--env NAME | --file PATH | COMMAND LINE)\n");
        return 2;
    }
    wintest::Child child;
    if (!child.start(line)) {
        std::printf("start failed: error %lu\n", GetLastError());
        return 2;
    }
    if (!child.wait(timeoutMs)) {
        child.terminate();
        std::printf("timed out\n");
        return static_cast<int>(kTimedOut);
    }
    std::printf("exit code %lu (0x%08lX)\n", child.exitCode(), child.exitCode());
    std::fflush(stdout);
    return static_cast<int>(child.exitCode());
}

// boxclick: waits for a message box by caption, prints its text, presses OK.
//
//   boxclick.exe CAPTION [TIMEOUT-MS]    exit 0 when a box was handled, 1 if none came
//   boxclick.exe --none CAPTION MS       exit 0 when no such box appears within MS
//
// CAPTION is the first argument as the C runtime splits it ("Orvanto" or
// "\"Two words\"").
#include "wintest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--none") == 0) {
        HWND box = wintest::waitForBox(argv[2], std::strtoul(argv[3], nullptr, 10));
        if (!box) return 0;
        std::printf("unexpected box: %s\n", wintest::boxText(box).c_str());
        wintest::pressOk(box);
        return 1;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: boxclick.exe CAPTION [TIMEOUT-MS] | --none CAPTION MS\n");
        return 2;
    }
    DWORD timeoutMs = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10000;
    HWND box = wintest::waitForBox(argv[1], timeoutMs);
    if (!box) {
        std::printf("no box \"%s\" within %lu ms\n", argv[1], timeoutMs);
        return 1;
    }
    std::printf("%s\n", wintest::boxText(box).c_str());
    wintest::pressOk(box);
    return 0;
}

// Probe for the runner test: exits with 0x12345678 when its arguments are
// exactly `"a b" c"` (two blanks after the program name skipped), else 1.
#include "wintest.h"

#include <cstring>

int main() {
    const char *arguments = wintest::argumentsOf(GetCommandLineA());
    return std::strcmp(arguments, "\"a b\" c\"") == 0 ? 0x12345678 : 1;
}

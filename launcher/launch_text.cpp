#include "launcher/launch_text.h"

#include <cstring>

namespace launcher {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

const char *argumentsAfterProgramName(const char *commandLine) {
    const char *p = commandLine;
    if (*p == '"') {
        p = std::strchr(p + 1, '"');
        p = p ? p + 1 : commandLine + std::strlen(commandLine);
    } else {
        while (*p && !isBlank(*p)) ++p;
    }
    while (isBlank(*p)) ++p;
    return p;
}

std::string unquotedPath(const char *text) {
    std::string path(text);
    // A closing quote goes only together with an opening one: a path that
    // merely ends in a quote keeps it.
    if (path.empty() || path.front() != '"') return path;
    path.erase(0, 1);
    if (!path.empty() && path.back() == '"') path.pop_back();
    return path;
}

bool hasPrefixIgnoringAsciiCase(const char *text, const char *prefix) {
    for (; *prefix; ++text, ++prefix) {
        // A shorter text meets its terminating zero here and fails.
        if (asciiUpper(*text) != asciiUpper(*prefix)) return false;
    }
    return true;
}

}  // namespace launcher

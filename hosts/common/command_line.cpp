#include "hostcommon/command_line.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace hostcommon {

const option kVersionLongOption = {"version", no_argument, nullptr, kVersionOption};

const char *projectVersion() { return HOSTCOMMON_PROJECT_VERSION; }

void printVersion(const char *program) { std::printf("%s %s\n", program, projectVersion()); }

int usageError(const char *program, const std::string &message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, message.c_str(), program);
    return kExitUsage;
}

namespace {

// The option as the user wrote it: "--name" (without "=value") for a long
// one, "-x" for a letter.
std::string optionAsWritten(char **argv) {
    const char *word = optind > 0 ? argv[optind - 1] : nullptr;
    if (word != nullptr && std::strncmp(word, "--", 2) == 0) {
        const char *equals = std::strchr(word, '=');
        return equals ? std::string(word, static_cast<std::size_t>(equals - word)) : std::string(word);
    }
    if (optopt > 0 && optopt < 0x80) return std::string("-") + static_cast<char>(optopt);
    return word != nullptr ? word : "?";
}

// How many options of the table (ending with a null name) start with the
// given name; getopt takes one that matches exactly or alone.
int optionsStartingWith(const std::string &name, const option *longOptions) {
    int count = 0;
    for (const option *o = longOptions; o != nullptr && o->name != nullptr; ++o)
        if (std::strncmp(o->name, name.c_str(), name.size()) == 0) ++count;
    return count;
}

}  // namespace

std::string optionError(int result, char **argv, const option *longOptions) {
    const std::string written = optionAsWritten(argv);
    if (result == ':') return "option " + written + " needs a value";
    // A long option that takes no value, given one: getopt names it in optopt.
    const char *word = optind > 0 ? argv[optind - 1] : nullptr;
    if (optopt != 0 && word != nullptr && std::strncmp(word, "--", 2) == 0 && std::strchr(word, '='))
        return "option " + written + " takes no value";
    if (written.size() > 2 && written.compare(0, 2, "--") == 0 &&
        optionsStartingWith(written.substr(2), longOptions) > 1)
        return "option " + written + " is ambiguous";
    return "unknown option " + written;
}

std::string programDirectory() {
    std::vector<char> path(4096);
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) return ".";
    const std::string self(path.data(), static_cast<std::size_t>(n));
    const std::size_t slash = self.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : self.substr(0, slash);
}

std::string besideThisProgram(const std::string &name) {
    const std::string folder = programDirectory();
    return folder == "/" ? "/" + name : folder + "/" + name;
}

}  // namespace hostcommon

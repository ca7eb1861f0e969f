// A minimal check layer for the Windows test programs (no gtest for mingw):
// named cases, CHECK macros that report and count failures, and a main that
// runs the cases given on the command line (all when none is).
#ifndef WIN32_DELIVERABLES_CHECK_H
#define WIN32_DELIVERABLES_CHECK_H

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace check {

// The name is kept as a pointer, so it must outlive the run; CHECK_CASE passes a string literal.
struct Case {
    const char *name;
    void (*run)();
};

// The list is built on first use, so registrations from several source files work whatever order
// their static objects are initialised in. Being inline, it is one list for the whole program.
inline std::vector<Case> &cases() {
    static std::vector<Case> all;
    return all;
}

// Counts over the whole run and is never reset, so runAll compares it before and after a case.
inline int &failures() {
    static int count = 0;
    return count;
}

struct Register {
    Register(const char *name, void (*run)()) { cases().push_back({name, run}); }
};

// Records the failure and returns, so the case goes on. Flushing keeps the line visible if the
// program crashes later.
inline void fail(const char *file, int line, const std::string &what) {
    ++failures();
    std::printf("%s:%d: FAILED: %s\n", file, line, what.c_str());
    std::fflush(stdout);
}

// Shows both bases: 255 becomes "255 (0xff)".
inline std::string show(unsigned long long v) {
    char text[64];
    std::snprintf(text, sizeof text, "%llu (0x%llx)", v, v);
    return text;
}
inline std::string show(long long v) {
    char text[64];
    std::snprintf(text, sizeof text, "%lld", v);
    return text;
}
// DWORD is unsigned long on Windows. Without exact overloads for the shorter integer types, a call
// would be ambiguous between the wider ones.
inline std::string show(unsigned long v) { return show(static_cast<unsigned long long>(v)); }
inline std::string show(unsigned v) { return show(static_cast<unsigned long long>(v)); }
inline std::string show(long v) { return show(static_cast<long long>(v)); }
inline std::string show(int v) { return show(static_cast<long long>(v)); }
inline std::string show(bool v) { return v ? "true" : "false"; }
inline std::string show(const std::string &v) { return "\"" + v + "\""; }
// Without this overload a C string would convert to bool and print as "true". Null is tested first
// because std::string cannot be built from it.
inline std::string show(const char *v) { return v ? show(std::string(v)) : "(null)"; }

// Returns 0 when all checks passed, 1 when some failed and 2 when no case ran. Cases run in
// registration order, not in the order of the arguments.
inline int runAll(int argc, char **argv) {
    int ran = 0;
    for (const Case &c : cases()) {
        bool wanted = argc < 2;
        // Names must match exactly, and a case named twice still runs once.
        for (int i = 1; i < argc; ++i) wanted = wanted || std::strcmp(argv[i], c.name) == 0;
        if (!wanted) continue;
        int before = failures();
        std::printf("[ RUN  ] %s\n", c.name);
        std::fflush(stdout);
        c.run();
        std::printf("[ %s ] %s\n", failures() == before ? " OK " : "FAIL", c.name);
        std::fflush(stdout);
        ++ran;
    }
    // A misspelt name must not look like a pass. An unknown name beside a valid one is ignored.
    if (ran == 0) {
        std::printf("no such case\n");
        return 2;
    }
    std::printf("%d case(s), %d failure(s)\n", ran, failures());
    return failures() == 0 ? 0 : 1;
}

}  // namespace check

// Declares the function first so that the Register object can take its address, then opens the
// definition whose body follows the macro.
#define CHECK_CASE(name)                                 \
    static void name();                                  \
    static check::Register register_##name(#name, name); \
    static void name()

// The do/while wrapper makes the macro a single statement, so it also fits an unbraced if/else.
#define CHECK(condition)                                               \
    do {                                                               \
        if (!(condition)) check::fail(__FILE__, __LINE__, #condition); \
    } while (0)

// Binding to references evaluates each argument once, though it is used again in the message. With
// n equal to 3, CHECK_EQ(2, n) reports "n is 3, expected 2".
#define CHECK_EQ(expected, actual)                                                                                  \
    do {                                                                                                            \
        const auto &check_e = (expected);                                                                           \
        const auto &check_a = (actual);                                                                             \
        if (!(check_e == check_a))                                                                                  \
            check::fail(__FILE__, __LINE__,                                                                         \
                        std::string(#actual " is ") + check::show(check_a) + ", expected " + check::show(check_e)); \
    } while (0)

// Stops the current case when the condition does not hold.
#define REQUIRE(condition)                               \
    do {                                                 \
        if (!(condition)) {                              \
            check::fail(__FILE__, __LINE__, #condition); \
            return;                                      \
        }                                                \
    } while (0)

#endif

// The command-line convention every host program keeps: help and the version
// on standard output with status 0, a usage error as a line on standard
// error that starts with the program's own name (whatever path or link it
// was started by) and status 2, and the companion files found next to the
// program itself, not next to a link to it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport/child_process.h"
#include "testsupport/files.h"

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

Outcome runProgram(const testsupport::TempDir &dir, std::vector<std::string> args) {
    const pid_t pid = testsupport::startProgram(std::move(args), dir.path("out.txt"), dir.path("err.txt"));
    const testsupport::ExitStatus exit = testsupport::waitForExit(pid);
    return {exit.exited ? exit.code : -1, testsupport::readFile(dir.path("out.txt")),
            testsupport::readFile(dir.path("err.txt"))};
}

bool startsWith(const std::string &text, const std::string &head) { return text.compare(0, head.size(), head) == 0; }

struct Tool {
    const char *name;
    std::string path;
    std::vector<std::string> badValue;      // arguments with a value the program refuses
    std::vector<std::string> missingValue;  // an option without its value
};

std::vector<Tool> tools() {
    return {
        {"wmaencode", WMAENCODE_PATH, {"--jobs", "0", "in.wav"}, {"in.wav", "--output"}},
        {"wmaplay", WMAPLAY_PATH, {"--volume", "256", "in.wma"}, {"in.wma", "--plugin"}},
        {"wavcompare", WAVCOMPARE_PATH, {"only-one.wav"}, {}},
        {"cdrip", CDRIP_PATH, {"--overlap", "33", "in.cue"}, {"in.cue", "--retries"}},
    };
}

// Each program as built and through a link of another name in another
// folder: the messages name the program, never the path.
TEST(CommandLine, EveryProgramKeepsTheConvention) {
    testsupport::TempDir dir("cli");
    ASSERT_TRUE(dir.made());
    for (const Tool &tool : tools()) {
        const std::string link = dir.path(std::string("renamed-") + tool.name);
        ASSERT_EQ(::symlink(tool.path.c_str(), link.c_str()), 0);
        for (const std::string &program : {tool.path, link}) {
            SCOPED_TRACE(program);
            const std::string prefix = std::string(tool.name) + ": ";

            Outcome help = runProgram(dir, {program, "--help"});
            EXPECT_EQ(help.status, 0);
            EXPECT_TRUE(startsWith(help.out, std::string("Usage: ") + tool.name + " ")) << help.out;
            EXPECT_EQ(help.err, "");

            Outcome version = runProgram(dir, {program, "--version"});
            EXPECT_EQ(version.status, 0);
            EXPECT_EQ(version.out, std::string(tool.name) + " " + PROJECT_VERSION + "\n");
            EXPECT_EQ(version.err, "");

            struct Case {
                const char *what;
                std::vector<std::string> args;
                std::string says;  // "" when only the prefix is checked
            };
            std::vector<Case> errors = {
                {"unknown long option", {"--no-such-option", "x"}, "unknown option --no-such-option"},
                {"unknown letter", {"-Q", "x"}, "unknown option -Q"},
                {"value for an option without one", {"--help=yes"}, "option --help takes no value"},
                {"bad value", tool.badValue, ""},
            };
            if (!tool.missingValue.empty())
                errors.push_back(
                    {"missing value", tool.missingValue, "option " + tool.missingValue.back() + " needs a value"});
            for (Case &c : errors) {
                SCOPED_TRACE(c.what);
                c.args.insert(c.args.begin(), program);
                Outcome r = runProgram(dir, c.args);
                EXPECT_EQ(r.status, 2);
                EXPECT_EQ(r.out, "");
                EXPECT_TRUE(startsWith(r.err, prefix + c.says)) << r.err;
                EXPECT_NE(r.err.find("Try '" + std::string(tool.name) + " --help'."), std::string::npos) << r.err;
                EXPECT_EQ(r.err.find(dir.path()), std::string::npos) << "the path shows: " << r.err;
                EXPECT_EQ(r.err.find('/'), std::string::npos) << r.err;
            }
        }
    }
}

// Started through a link in another folder, a program still finds the
// files installed next to it: the input plug-in reads a file's tags.
TEST(CommandLine, CompanionFilesAreFoundNextToTheProgramNotTheLink) {
    testsupport::TempDir dir("cli");
    ASSERT_TRUE(dir.made());
    const std::string link = dir.path("player");
    ASSERT_EQ(::symlink(WMAPLAY_PATH, link.c_str()), 0);
    const std::string file = std::string(FIXTURES_WMA) + "/taglib-lossless.wma";
    Outcome r = runProgram(dir, {link, "--tags", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(startsWith(r.out, file + "\n")) << r.out;
}

}  // namespace

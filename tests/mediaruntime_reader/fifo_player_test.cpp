// The player on a FIFO named as its file: the runtime refuses it before
// opening it, so wmaplay ends with a failure instead of waiting for ever.
#include "testsupport/child_process.h"
#include "testsupport/fifo_release.h"
#include "testsupport/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

TEST(PlayerOnAFifo, EndsWithoutWaitingOnIt) {
    testsupport::TempDir dir("fifo_player_test");
    ASSERT_TRUE(dir.made());
    const std::string fifo = dir.path("fifo.wma");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::vector<std::vector<std::string>> commands = {
        {WMAPLAY_PATH, "--tags", fifo},
        {WMAPLAY_PATH, "--quiet", "-o", dir.path("out.wav"), fifo},
    };
    for (const auto &command : commands) {
        SCOPED_TRACE(command[1]);
        testsupport::FifoRelease release(fifo, std::chrono::seconds(10));
        const testsupport::ExitStatus status =
            testsupport::waitForExit(testsupport::startProgram(command, dir.path("out.txt"), dir.path("err.txt")));
        EXPECT_FALSE(release.stop()) << "wmaplay waited on the FIFO";
        EXPECT_TRUE(status.exited) << "signal " << status.signal;
        if (command[1] != "--tags") {
            EXPECT_EQ(status.code, 1) << "playing a FIFO is a failure";
        }
    }
}

}  // namespace

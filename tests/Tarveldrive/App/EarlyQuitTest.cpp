// A SIGTERM or SIGHUP that reaches the real program before start-up (offscreen) is a
// quit before start-up: status 0 at once, nothing started. The signal is sent before
// the program runs at all (blocked, so it waits), which is the earliest it can come.
#include "Program.h"
#include "support/TempHome.h"
#include "Tarveldrive/App/SignalPipe.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tarvel::app {
namespace {
using testing::Program;
using testing::readFile;

TEST(EarlyQuit, SignalBeforeStartUpQuitsWithoutStarting) {
    for (int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        testing::TempDir home("td-app");
        const auto log = home.path() / "log";
        Program program(home.path(), {}, log, {}, signal);
        ASSERT_GT(program.pid(), 0);
        EXPECT_EQ(program.exitStatus(), 0) << "a quit, not a kill\n" << readFile(log);
        const std::string text = readFile(log);
        EXPECT_NE(text.find("asked to quit before start-up"), std::string::npos) << text;
        EXPECT_EQ(text.find("tray icon made"), std::string::npos) << "start-up never ran\n" << text;
    }
}

// The hand-over's retries wait for an older copy; a signal ends that wait at once.
TEST(EarlyQuit, WaitEndsWhenASignalComes) {
    ASSERT_TRUE(SignalPipe::install());
    EXPECT_FALSE(SignalPipe::waitFor(std::chrono::milliseconds(1)));
    std::thread sender([] { ::kill(::getpid(), SIGHUP); });
    EXPECT_TRUE(SignalPipe::waitFor(std::chrono::minutes(5)));
    sender.join();
    EXPECT_TRUE(SignalPipe::caught());
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
}

}  // namespace
}  // namespace tarvel::app

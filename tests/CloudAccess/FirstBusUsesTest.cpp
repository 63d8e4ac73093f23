// The process's first use of the system bus (the network watch) and of the Secret
// Service (a keyring read) at the same moment, in fresh processes: GLib registers its
// D-Bus types on first use, and two threads doing that at once could deadlock. A
// process meets the window rarely, so many run, a few at a time, each with a limit.
#include "support/TempHome.h"
#include "support/BuildPaths.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

extern char** environ;

namespace tarvel {
namespace {

using Clock = std::chrono::steady_clock;

TEST(FirstBusUses, TheNetworkWatchAndTheKeyringStartingTogetherNeverDeadlock) {
    testing::TempDir secrets("td-first-bus");
    const std::string program = TD_FIRST_BUS_USES;
    const std::string folder = secrets.path().string();
    constexpr int kRuns = 500;
    constexpr size_t kAtOnce = 8;
    std::map<pid_t, Clock::time_point> running;
    int started = 0;
    int hung = 0;
    int failed = 0;
    while (started < kRuns || !running.empty()) {
        while (started < kRuns && running.size() < kAtOnce) {
            char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(folder.c_str()), nullptr};
            pid_t pid = 0;
            ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
            running[pid] = Clock::now() + std::chrono::seconds(30);
            ++started;
        }
        int status = 0;
        if (const pid_t done = ::waitpid(-1, &status, WNOHANG); done > 0) {
            if (running.erase(done) && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) ++failed;
            continue;
        }
        for (auto it = running.begin(); it != running.end();) {
            if (Clock::now() < it->second) {
                ++it;
                continue;
            }
            ::kill(it->first, SIGKILL);
            ::waitpid(it->first, nullptr, 0);
            ++hung;
            it = running.erase(it);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(hung, 0) << "processes that never returned from their first bus uses, of " << kRuns;
    EXPECT_EQ(failed, 0) << "processes that ended badly, of " << kRuns;
}

}  // namespace
}  // namespace tarvel

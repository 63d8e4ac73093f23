#include "Platform/Clock.h"
#include "Platform/Log.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tarvel {
namespace {

std::vector<std::string> captured;
void capture(LogLevel, const std::string& subsystem, const std::string& category, const std::string& text) {
    captured.push_back(subsystem + "/" + category + ": " + text);
}

TEST(LogTest, RedactsPrivateArguments) {
    EXPECT_EQ(Logger::render("sftp: refused: {} by {}", pub(std::string("host")), std::string("secret-token")),
              "sftp: refused: host by <private>");
    EXPECT_EQ(Logger::render("{} of {}", pub(3), pub(4)), "3 of 4");
    EXPECT_EQ(Logger::render("missing {}"), "missing {}");

    captured.clear();
    Logger::setSinkForTesting(capture);
    Logger(kCoreSubsystem, "http").error("http: {} for {}", pub(503), std::string("Bearer abc"));
    Logger::setSinkForTesting(nullptr);
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0], "com.tarveldrive/http: http: 503 for <private>");
}

TEST(ManualClockTest, SleepersWakeWhenAdvancedPastDeadline) {
    ManualClock clock;
    std::atomic<bool> woke{false};
    std::jthread sleeper([&](std::stop_token st) { woke = clock.sleepFor(std::chrono::seconds(60), st); });
    while (clock.sleepers() == 0) std::this_thread::yield();
    clock.advance(std::chrono::seconds(59));
    EXPECT_FALSE(woke.load());
    clock.advance(std::chrono::seconds(1));
    sleeper.join();
    EXPECT_TRUE(woke.load());
    EXPECT_EQ(clock.uptime(), std::chrono::seconds(60));
}

TEST(ManualClockTest, StopEndsSleepEarly) {
    ManualClock clock;
    std::atomic<int> result{-1};
    std::jthread sleeper([&](std::stop_token st) { result = clock.sleepFor(std::chrono::hours(1), st) ? 1 : 0; });
    while (clock.sleepers() == 0) std::this_thread::yield();
    sleeper.request_stop();
    sleeper.join();
    EXPECT_EQ(result.load(), 0);
}

TEST(SystemClockTest, UptimeMovesForward) {
    Clock& c = Clock::system();
    auto a = c.uptime();
    std::stop_source src;
    EXPECT_TRUE(c.sleepFor(std::chrono::milliseconds(5), src.get_token()));
    EXPECT_GE(c.uptime() - a, std::chrono::milliseconds(5));
    src.request_stop();
    EXPECT_FALSE(c.sleepFor(std::chrono::seconds(10), src.get_token()));
}

// A long sleep ends when its stop is asked, not at its deadline: the stop reaches a
// sleeper that is already blocked.
TEST(SystemClockTest, AStopEndsALongSleep) {
    Clock& c = Clock::system();
    std::atomic<pid_t> tid{0};
    std::atomic<int> result{-1};
    std::jthread sleeper([&](std::stop_token st) {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        result = c.sleepFor(std::chrono::hours(1), st) ? 1 : 0;
    });
    while (tid == 0) std::this_thread::yield();
    // Blocked once the kernel reports the thread sleeping: nothing else it does sleeps.
    const std::string stat = "/proc/self/task/" + std::to_string(tid.load()) + "/stat";
    auto sleeping = [&] {
        std::ifstream in(stat);
        std::string line;
        std::getline(in, line);
        const auto close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
    };
    while (!sleeping()) std::this_thread::yield();
    sleeper.request_stop();
    sleeper.join();
    EXPECT_EQ(result.load(), 0);
}

}  // namespace
}  // namespace tarvel

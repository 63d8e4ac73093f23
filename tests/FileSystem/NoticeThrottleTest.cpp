// Holding notices back: a leading run at once, a burst collapsing into one trailing
// run at the end of the interval, and a notice after the interval running at once.
#include "FileSystem/NoticeThrottle.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace tarvel {
namespace {

using testing::eventually;

class NoticeThrottleTest : public ::testing::Test {
protected:
    // Waits until the throttle's thread sleeps on the clock (its trailing run is due).
    bool trailingScheduled() {
        return eventually([&] { return clock.sleepers() > 0; });
    }
    ManualClock clock;
    std::atomic<int> runs{0};
    std::promise<void> trailed;
};

TEST_F(NoticeThrottleTest, ABurstGivesOneLeadingAndOneTrailingRun) {
    NoticeThrottle throttle(clock, std::chrono::seconds(5), [&] {
        if (++runs == 2) trailed.set_value();
    });
    throttle.deliver();
    EXPECT_EQ(runs.load(), 1);  // at once, on this thread
    clock.advance(std::chrono::seconds(1));
    throttle.deliver();
    throttle.deliver();
    ASSERT_TRUE(trailingScheduled());
    clock.advance(std::chrono::milliseconds(3999));
    EXPECT_EQ(runs.load(), 1);
    clock.advance(std::chrono::milliseconds(1));
    trailed.get_future().wait();
    EXPECT_EQ(runs.load(), 2);
}

TEST_F(NoticeThrottleTest, ANoticeAfterTheIntervalRunsAtOnce) {
    NoticeThrottle throttle(clock, std::chrono::seconds(5), [&] { ++runs; });
    throttle.deliver();
    clock.advance(std::chrono::seconds(6));
    throttle.deliver();
    EXPECT_EQ(runs.load(), 2);
    EXPECT_EQ(clock.sleepers(), 0);
}

}  // namespace
}  // namespace tarvel

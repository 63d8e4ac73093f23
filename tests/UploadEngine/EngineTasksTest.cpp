/*
 * Pins down two promises of EngineTasks: tasks run one after another share threads, and destroying
 * the set asks a running task to stop, then blocks until it has returned. Gates fix the order of
 * events in the second test.
 */
#include "UploadEngine/EngineTasks.h"

#include "support/Eventually.h"
#include "support/Gate.h"
#include "support/ThreadReuse.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

namespace tarvel::testing {
namespace {

// An upload per small file must not make and end a thread each.
TEST(EngineTasks, TasksOneAfterAnotherReuseThreads) {
    ManualClock clock;
    EngineTasks tasks(clock);
    bool reused = false;
    // Reuse is not demanded of a particular round: the loop ends at the first reuse and fails only
    // after 64 rounds without one.
    for (int i = 0; i < 64 && !reused; ++i) {
        std::atomic<bool> here{false};
        EngineTasks::Handle h = tasks.spawn([&](std::stop_token) { here = ranHereBefore(); });
        h.wait();
        ASSERT_TRUE(tasks.waitIdle(std::chrono::seconds(30)));
        reused = here;
    }
    EXPECT_TRUE(reused);
}

TEST(EngineTasks, TheSetEndingCancelsEveryTaskAndWaitsForItsEnd) {
    ManualClock clock;
    std::optional<EngineTasks> tasks(std::in_place, clock);
    Gate started;
    Gate leave;
    std::atomic<bool> stopSeen{false};
    std::atomic<bool> ended{false};
    EngineTasks::Handle h = tasks->spawn([&](std::stop_token stop) {
        started.open();
        while (!stop.stop_requested()) std::this_thread::yield();
        stopSeen = true;
        leave.wait();
        ended = true;
    });
    ASSERT_TRUE(started.wait());
    EXPECT_FALSE(tasks->waitIdle(std::chrono::milliseconds(0)));
    // The reset blocks until the task returns, so it needs its own thread; on this one,
    // leave.open() would never be reached.
    std::thread ender([&] { tasks.reset(); });
    ASSERT_TRUE(eventually([&] { return stopSeen.load(); }));
    EXPECT_FALSE(ended);
    EXPECT_FALSE(h.done());
    leave.open();
    ender.join();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(h.done());
}

}  // namespace
}  // namespace tarvel::testing

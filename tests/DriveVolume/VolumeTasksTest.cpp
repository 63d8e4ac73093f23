#include "DriveVolume/VolumeTasks.h"

#include "support/Eventually.h"
#include "support/Gate.h"
#include "support/ThreadReuse.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace tarvel::testing {
namespace {

// A close retry or a fetch per file operation must not make and end a thread each.
TEST(VolumeTasks, TasksOneAfterAnotherReuseThreads) {
    VolumeTasks tasks;
    bool reused = false;
    for (int i = 0; i < 64 && !reused; ++i) {
        Gate ran;
        std::atomic<bool> here{false};
        ASSERT_TRUE(tasks.start([&](std::stop_token) {
            here = ranHereBefore();
            ran.open();
        }));
        ASSERT_TRUE(ran.wait());
        ASSERT_TRUE(eventually([&] { return tasks.running() == 0; }));
        reused = here;
    }
    EXPECT_TRUE(reused);
}

TEST(VolumeTasks, StopAllAsksEveryTaskToStopAndWaitsForItsEnd) {
    std::optional<VolumeTasks> tasks(std::in_place);
    Gate started;
    Gate leave;
    std::atomic<bool> stopSeen{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> stopReturned{false};
    ASSERT_TRUE(tasks->start([&](std::stop_token stop) {
        started.open();
        while (!stop.stop_requested()) std::this_thread::yield();
        stopSeen = true;
        leave.wait();  // still running after its stop: stopAll must wait
        ended = true;
    }));
    ASSERT_TRUE(started.wait());
    EXPECT_EQ(tasks->running(), 1);
    std::thread stopper([&] {
        tasks->stopAll();
        stopReturned = true;
    });
    ASSERT_TRUE(eventually([&] { return stopSeen.load(); }));
    EXPECT_FALSE(eventually([&] { return stopReturned.load(); }, std::chrono::milliseconds(200)));
    EXPECT_FALSE(ended);
    leave.open();
    stopper.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(tasks->running(), 0);
    // Stopped: nothing runs any more.
    std::atomic<bool> late{false};
    EXPECT_FALSE(tasks->start([&](std::stop_token) { late = true; }));
    EXPECT_FALSE(late);
    // The set may go right away: no task touches it any more.
    tasks.reset();
}

}  // namespace
}  // namespace tarvel::testing

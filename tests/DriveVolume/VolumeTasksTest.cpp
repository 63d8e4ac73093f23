#include "DriveVolume/VolumeTasks.h"

#include "support/Eventually.h"
#include "support/Gate.h"
#include "support/ThreadReuse.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <vector>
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

// A burst of posted jobs runs in order on one task, not on a thread each; jobs still
// queued at stopAll run before it returns, and none is taken after it.
TEST(VolumeTasks, PostedJobsRunInOrderOnOneTask) {
    std::optional<VolumeTasks> tasks(std::in_place);
    Gate firstHeld;
    Gate release;
    std::mutex m;
    std::vector<int> order;
    std::set<std::thread::id> threads;
    auto job = [&](int n) {
        return [&, n](std::stop_token) {
            if (n == 0) {
                firstHeld.open();
                EXPECT_TRUE(release.wait());
            }
            std::lock_guard lock(m);
            order.push_back(n);
            threads.insert(std::this_thread::get_id());
        };
    };
    ASSERT_TRUE(tasks->post(job(0)));
    ASSERT_TRUE(firstHeld.wait());
    for (int n = 1; n < 50; ++n) ASSERT_TRUE(tasks->post(job(n)));
    EXPECT_EQ(tasks->running(), 1);  // one task for all of them
    std::thread stopper([&] { tasks->stopAll(); });
    // Once the stop began no job is taken, not even while the queue still drains.
    EXPECT_TRUE(eventually([&] { return !tasks->post([](std::stop_token) {}); }));
    release.open();
    stopper.join();
    std::vector<int> expected(50);
    for (int n = 0; n < 50; ++n) expected[n] = n;
    EXPECT_EQ(order, expected);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_FALSE(tasks->post(job(99)));
    EXPECT_EQ(order.size(), 50u);
    tasks.reset();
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

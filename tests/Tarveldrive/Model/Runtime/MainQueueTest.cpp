/*
 * Checks the queue that runs posted tasks and timers on one thread, and the fake clock that drives
 * it. Posting only stores work; it runs when the clock settles or advances, or when runReady,
 * drain or run is called. Most tests give the queue a FakeClock, so timers fire without waiting
 * and see the time of their own deadline. Those with a plain MainQueue run on real time and need a
 * quit to get out of run().
 */
#include "Tarveldrive/Model/Runtime/MainQueue.h"

#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using tarvel::app::Duration;
using tarvel::app::FakeClock;
using tarvel::app::MainQueue;

TEST(MainQueueTest, PostsRunInOrderOnlyWhenTheQueueRuns) {
    FakeClock clock;
    MainQueue queue(clock);
    std::vector<int> ran;
    for (int i = 0; i < 5; ++i) queue.post([&, i] { ran.push_back(i); });
    EXPECT_TRUE(ran.empty());
    clock.settle();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(MainQueueTest, WorkPostedByATaskWaitsForTheNextRound) {
    FakeClock clock;
    MainQueue queue(clock);
    std::vector<std::string> ran;
    queue.post([&] {
        ran.push_back("a");
        queue.post([&] { ran.push_back("c"); });
    });
    queue.post([&] { ran.push_back("b"); });
    // A round takes only the tasks that were waiting when it began, here a and b, so a task that
    // keeps posting itself can't hold a round open. drain goes on with what was added, which is
    // how c gets to run.
    EXPECT_EQ(queue.runReady(), 2u);
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
    queue.drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
}

// While advancing, the clock stops at each deadline in turn, so a timer reads its own time and not
// the end of the span. The timer at 2 s sets another for 500 ms later, which fires at 2.5 s, ahead
// of the one at 3 s set long before. Equal deadlines keep the order of posting.
TEST(MainQueueTest, AdvanceFiresTimersInDeadlineOrderAtTheirDeadlines) {
    FakeClock clock;
    MainQueue queue(clock);
    const Duration start = clock.now();
    std::vector<std::pair<std::string, Duration>> fired;
    auto note = [&](std::string name) { return [&, name] { fired.emplace_back(name, clock.now() - start); }; };
    queue.postAfter(3s, note("three"));
    queue.postAfter(1s, note("one-a"));
    queue.postAfter(1s, note("one-b"));
    queue.postAfter(10s, note("ten"));
    // A timer set by a timer fires within the same span when it falls inside it.
    queue.postAfter(2s, [&] {
        fired.emplace_back("two", clock.now() - start);
        queue.postAfter(500ms, note("two-and-a-half"));
    });
    clock.advance(5s);
    std::vector<std::pair<std::string, Duration>> expected = {
        {"one-a", 1s}, {"one-b", 1s}, {"two", 2s}, {"two-and-a-half", 2500ms}, {"three", 3s}};
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(clock.now() - start, 5s);
    clock.advance(5s);
    ASSERT_EQ(fired.size(), 6u);
    EXPECT_EQ(fired.back(), std::make_pair(std::string("ten"), Duration(10s)));
}

// Timers on one grid come due together: every third point of a grid of thirds is a
// point of the whole beat, and a point reached is never given again (a timer re-armed
// at its own deadline waits for the next one).
TEST(MainQueueTest, BeatsOfOneGridComeDueTogether) {
    using tarvel::app::beatAfter;
    constexpr Duration beat = 500ms;
    // 500,000,000 ns / 3, cut to whole nanoseconds. Adding this up three times would give
    // 499,999,998 and miss the beat, so each point has to be worked out from the beat: the second
    // is 333,333,333 and the third exactly 500,000,000.
    const Duration third(166'666'666);
    const struct {
        Duration now;
        int parts;
        Duration next;
    } cases[] = {
        {Duration(0), 1, 500ms},
        {Duration(1), 1, 500ms},
        {499'999'999ns, 1, 500ms},
        {500ms, 1, 1000ms},
        {Duration(0), 3, third},
        {third, 3, Duration(333'333'333)},
        {Duration(333'333'333), 3, 500ms},
        {499'999'999ns, 3, 500ms},
        {500ms, 3, 500ms + third},
        {3600s + 250ms, 3, 3600s + Duration(333'333'333)},
        {3600s + 250ms, 1, 3600s + 500ms},
    };
    for (const auto& c : cases)
        EXPECT_EQ(beatAfter(c.now, beat, c.parts), c.next) << c.now.count() << " in " << c.parts;

    FakeClock clock;
    MainQueue queue(clock);
    std::vector<Duration> thirds, wholes;
    // The function posts itself again through a reference, so it has to stay alive for as long as
    // the clock is advanced.
    std::function<void()> frame = [&] {
        thirds.push_back(clock.now());
        queue.postAt(beatAfter(clock.now(), beat, 3), frame);
    };
    std::function<void()> tick = [&] {
        wholes.push_back(clock.now());
        queue.postAt(beatAfter(clock.now(), beat), tick);
    };
    // The two start at unrelated moments, 70 ms and 310 ms on, and still meet, because beatAfter
    // counts from the grid and not from the start.
    queue.postAt(beatAfter(clock.now() + 70ms, beat, 3), frame);
    queue.postAt(beatAfter(clock.now() + 310ms, beat), tick);
    clock.advance(2s);
    ASSERT_GE(wholes.size(), 3u);
    // 2 s hold four beats of 500 ms, each with three points.
    EXPECT_EQ(thirds.size(), 12u);
    for (const Duration at : wholes)
        EXPECT_NE(std::find(thirds.begin(), thirds.end(), at), thirds.end()) << "a tick " << at.count() << " alone";
}

TEST(MainQueueTest, TheWallClockMovesWithTheTimers) {
    FakeClock clock;
    MainQueue queue(clock);
    const auto wallStart = clock.wallNow();
    std::chrono::system_clock::duration seen{};
    // Read inside the timer, the wall clock must show 2 s, though the advance goes on to 7 s.
    queue.postAfter(2s, [&] { seen = clock.wallNow() - wallStart; });
    clock.advance(7s);
    EXPECT_EQ(seen, 2s);
    EXPECT_EQ(clock.wallNow() - wallStart, 7s);
}

TEST(MainQueueTest, ACancelledTimerNeverRuns) {
    FakeClock clock;
    MainQueue queue(clock);
    int ran = 0;
    // The timers add 1 and 10, so a wrong total would tell which of them ran.
    MainQueue::TimerId first = queue.postAfter(1s, [&] { ran += 1; });
    MainQueue::TimerId second = queue.postAfter(2s, [&] { ran += 10; });
    // A timer may cancel a later one that is due in the same round.
    queue.postAfter(1s, [&] { EXPECT_TRUE(queue.cancel(second)); });
    EXPECT_TRUE(queue.cancel(first));
    EXPECT_FALSE(queue.cancel(first));
    clock.advance(5s);
    EXPECT_EQ(ran, 0);
    // Cancelled timers must not linger as a deadline, or a loop that sleeps until the next one
    // would wake for nothing.
    EXPECT_FALSE(queue.nextDeadline().has_value());
    EXPECT_FALSE(queue.cancel(0));
}

TEST(MainQueueTest, ATaskThatThrowsDoesNotStopTheQueue) {
    FakeClock clock;
    MainQueue queue(clock);
    bool after = false;
    queue.post([] { throw std::runtime_error("boom"); });
    queue.post([&] { after = true; });
    clock.settle();
    EXPECT_TRUE(after);
}

TEST(MainQueueTest, PostsFromOtherThreadsAllRunOnTheQueueThread) {
    MainQueue queue;
    std::vector<int> ran;
    bool allOnQueue = true;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i)
                queue.post([&, t, i] {
                    // The flag and the vector need no lock, since only tasks on the queue's thread
                    // touch them while it runs. A value names its origin: 2037 is post 37 of
                    // thread 2.
                    allOnQueue = allOnQueue && queue.isCurrent();
                    ran.push_back(t * 1000 + i);
                });
        });
    }
    for (auto& t : threads) t.join();
    // Posted after the joins, so it stands behind all 400 tasks and none is cut off by the quit.
    queue.post([&] { queue.quit(); });
    queue.run();
    ASSERT_EQ(ran.size(), 400u);
    EXPECT_TRUE(allOnQueue);
    // Each thread's posts keep their order.
    for (int t = 0; t < 4; ++t) {
        int last = -1;
        for (int v : ran)
            if (v / 1000 == t) {
                EXPECT_GT(v % 1000, last);
                last = v % 1000;
            }
    }
}

// Runs on real time. If a quit from another thread did not wake run(), the test would hang here,
// not fail.
TEST(MainQueueTest, RunSleepsUntilATimerIsDueAndQuitFromAnotherThreadEndsIt) {
    MainQueue queue;
    bool fired = false;
    queue.postAfter(1ms, [&] {
        fired = true;
        std::thread([&] { queue.quit(); }).detach();
    });
    queue.run();
    EXPECT_TRUE(fired);
}

TEST(MainQueueTest, TheWakeupHookHearsPostsFromAnyThread) {
    FakeClock clock;
    MainQueue queue(clock);
    std::atomic<int> wakes{0};
    queue.setWakeup([&] { ++wakes; });
    std::thread([&] { queue.post([] {}); }).join();
    queue.postAfter(1s, [] {});
    // One wake for the post from the other thread and one for the timer; the queue itself has not
    // run yet. The counter is atomic because the posts come from two threads.
    EXPECT_EQ(wakes.load(), 2);
    // Only timers count as a deadline: the empty task is still waiting, yet the answer is the
    // timer's 1 s.
    EXPECT_EQ(queue.nextDeadline(), clock.now() + Duration(1s));
}

TEST(MainQueueTest, OneFakeClockFiresTheTimersOfSeveralQueuesInDeadlineOrder) {
    FakeClock clock;
    MainQueue first(clock);
    MainQueue second(clock);
    const Duration start = clock.now();
    std::vector<std::pair<std::string, Duration>> fired;
    first.postAfter(1s, [&] { fired.emplace_back("first", clock.now() - start); });
    second.postAfter(3s, [&] { fired.emplace_back("second", clock.now() - start); });
    // Set last and on the second queue, yet due first. Advancing one queue after the other would
    // fire "first" ahead of it; the clock has to pick the earliest deadline across both.
    second.postAfter(500ms, [&] { fired.emplace_back("second-early", clock.now() - start); });
    clock.advance(4s);
    std::vector<std::pair<std::string, Duration>> expected = {
        {"second-early", 500ms}, {"first", 1s}, {"second", 3s}};
    EXPECT_EQ(fired, expected);
}

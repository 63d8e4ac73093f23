/*
 * Runs coroutine tasks, queue-based sleeps and background work through a main queue that the test
 * drives by hand. A task does nothing until it is started; it then runs on the caller's thread up
 * to its first real wait, and later resumes when the queue is run. Timed tests move a fake clock,
 * which also runs the queue, while background tests drain the queue until a flag set by the
 * continuation turns true. Locals are captured by reference throughout, so each test has to see
 * its task end before it returns.
 */
#include "Tarveldrive/Model/Runtime/Task.h"
#include "Tarveldrive/Model/Runtime/Background.h"
#include "Tarveldrive/Model/Runtime/Sleep.h"

#include "Platform/Cancelled.h"
#include "support/Eventually.h"
#include "support/Gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using tarvel::Cancelled;
using tarvel::app::Background;
using tarvel::app::Duration;
using tarvel::app::FakeClock;
using tarvel::app::MainQueue;
using tarvel::app::Result;
using tarvel::app::sleepFor;
using tarvel::app::start;
using tarvel::app::Task;

namespace {

Task<int> twice(int v) { co_return v * 2; }
// The unreachable co_return is what makes this function a coroutine. Without it the exception
// would leave the plain call to failing() and never reach the error handler given to start.
Task<int> failing() {
    throw std::runtime_error("no");
    co_return 0;
}
// Doubles twice through two awaited tasks, so 3 becomes 6, then 12, and the result is "12".
Task<std::string> chain(int v) {
    int a = co_await twice(v);
    int b = co_await twice(a);
    co_return std::to_string(b);
}

// Runs the queue until `done` holds (background work finishes on its own
// threads).
template <class F>
bool runUntil(MainQueue& queue, F done) {
    // The queue is drained before `done` is tested, so a result that has just been posted counts
    // in the same pass.
    return tarvel::testing::eventually([&] {
        queue.runReady();
        return done();
    });
}

}  // namespace

TEST(TaskTest, TasksAreLazyAndChainValuesAndErrors) {
    bool started = false;
    auto lazy = [&]() -> Task<void> {
        started = true;
        co_return;
    };
    Task<void> t = lazy();
    EXPECT_FALSE(started);

    std::string value;
    // The closure is a temporary that dies at the end of this statement. That is enough here
    // because nothing in chain really waits, so the task has ended by then.
    start([&]() -> Task<void> { value = co_await chain(3); }());
    EXPECT_EQ(value, "12");

    std::exception_ptr error;
    bool reported = false;
    start(failing(), [&](std::exception_ptr e) {
        error = e;
        reported = true;
    });
    // Has to stop the test on failure: rethrowing a null exception_ptr is undefined behaviour.
    ASSERT_TRUE(reported);
    EXPECT_THROW(std::rethrow_exception(error), std::runtime_error);
}

TEST(TaskTest, SleepResumesOnTheQueueAtItsDeadline) {
    FakeClock clock;
    MainQueue queue(clock);
    // The wake time is measured from here, so the test doesn't depend on where the fake clock
    // starts.
    const Duration begin = clock.now();
    Duration woke{};
    bool done = false;
    // A coroutine lambda must outlive its frame: keep it in a variable.
    auto body = [&]() -> Task<void> {
        co_await sleepFor(queue, 5s);
        woke = clock.now() - begin;
        done = true;
    };
    start(body());
    // Four of the five seconds leave the sleeper waiting; the next second lands exactly on the
    // deadline, which counts as reached.
    clock.advance(4s);
    EXPECT_FALSE(done);
    clock.advance(1s);
    EXPECT_TRUE(done);
    EXPECT_EQ(woke, 5s);
}

TEST(TaskTest, CancellingASleepThrowsCancelledAndDropsItsTimer) {
    FakeClock clock;
    MainQueue queue(clock);
    std::stop_source stop;
    std::exception_ptr error;
    bool ended = false;
    auto body = [&]() -> Task<void> { co_await sleepFor(queue, 60s, stop.get_token()); };
    start(body(), [&](std::exception_ptr e) {
        error = e;
        ended = true;
    });
    clock.advance(1s);
    // Asked from another thread: the task still resumes on the queue.
    std::thread([&] { stop.request_stop(); }).join();
    // The stop request is complete once the thread is joined, yet the task hasn't moved: the
    // request only arranges the resumption, and settle then carries it out on this thread.
    EXPECT_FALSE(ended);
    clock.settle();
    ASSERT_TRUE(ended);
    EXPECT_THROW(std::rethrow_exception(error), Cancelled);
    // A timer left behind would still show up here, 59 seconds away.
    EXPECT_FALSE(queue.nextDeadline().has_value());

    // Already stopped: no wait at all.
    bool threw = false;
    // Takes its token from a source that is already stopped, so the exception arrives inside
    // start, with no clock or queue step in between.
    auto again = [&]() -> Task<void> {
        try {
            co_await sleepFor(queue, 60s, stop.get_token());
        } catch (const Cancelled&) {
            threw = true;
        }
    };
    start(again());
    EXPECT_TRUE(threw);
}

TEST(TaskTest, BackgroundWorkRunsOffTheQueueAndResumesOnIt) {
    MainQueue queue;
    Background background(queue);
    // Both flags begin with the opposite of the expected answer, so work or a continuation that
    // never ran can't pass the test.
    bool workOnQueue = true;
    bool resumedOnQueue = false;
    int value = 0;
    bool done = false;
    auto body = [&]() -> Task<void> {
        auto work = [&] {
            workOnQueue = queue.isCurrent();
            return 41;
        };
        value = co_await background.run(work);
        resumedOnQueue = queue.isCurrent();
        try {
            auto work1 = []() -> int { throw std::runtime_error("disk"); };
            co_await background.run(work1);
        } catch (const std::runtime_error&) {
            // Reaches 42 only if the first job's 41 came back and the second job's exception was
            // rethrown at its co_await.
            value += 1;
        }
        done = true;
    };
    start(body());
    ASSERT_TRUE(runUntil(queue, [&] { return done; }));
    EXPECT_FALSE(workOnQueue);
    EXPECT_TRUE(resumedOnQueue);
    EXPECT_EQ(value, 42);
}

TEST(TaskTest, BackgroundCallbacksGetTheResultOnTheQueue) {
    MainQueue queue;
    Background background(queue);
    // Holds the first job back, so that the check for a missing result can't race with a fast
    // worker.
    tarvel::testing::Gate release;
    std::optional<int> got;
    bool failed = false;
    bool doneOnQueue = false;
    background.run(
        [&] {
            release.wait();
            return 7;
        },
        [&](Result<int> r) {
            doneOnQueue = queue.isCurrent();
            got = r.get();
        });
    background.run([]() -> void { throw std::runtime_error("x"); }, [&](Result<void> r) { failed = !r.ok(); });
    queue.runReady();
    EXPECT_FALSE(got.has_value());  // still held by the gate
    release.open();
    // The two jobs may finish in either order, so the wait covers both results.
    ASSERT_TRUE(runUntil(queue, [&] { return got.has_value() && failed; }));
    EXPECT_EQ(*got, 7);
    EXPECT_TRUE(doneOnQueue);
}

// Work nothing waits for leaves the main queue alone: no wake-up, no task posted.
TEST(TaskTest, DetachedWorkRunsOffTheQueueAndPostsNothing) {
    MainQueue queue;
    std::atomic<int> wakeups{0};
    queue.setWakeup([&] { ++wakeups; });
    Background background(queue);
    tarvel::testing::Gate ran;
    bool onQueue = true;
    background.detach([&] {
        onQueue = queue.isCurrent();
        ran.open();
    });
    background.detach([]() -> void { throw std::runtime_error("dropped"); });
    ASSERT_TRUE(ran.wait());
    background.finishOnQueue();
    EXPECT_FALSE(onQueue);
    EXPECT_EQ(wakeups, 0);
    EXPECT_EQ(queue.runReady(), 0u);
}

TEST(TaskTest, FinishingOnTheQueueWaitsForWorkAndTheWorkItsResultsStart) {
    MainQueue queue;
    Background background(queue);
    tarvel::testing::Gate release;
    bool stopSeen = false;
    std::vector<std::string> steps;
    auto body = [&]() -> Task<void> {
        auto first = [&] {
            release.wait();
            stopSeen = background.stopping().stop_requested();
            return 1;
        };
        co_await background.run(first);
        steps.push_back("first");
        // A result that starts more work: finishing waits for that too.
        auto second = [] { return 2; };
        co_await background.run(second);
        steps.push_back("second");
    };
    start(body());
    // Asked while the gate still holds the first job, so that job is certain to see the request
    // when it goes on. Stopping is only a signal: the held job and the one started after it still
    // run to their end.
    background.requestStop();
    // finishOnQueue keeps this thread busy until the work is done, so the gate is opened from
    // another one.
    std::thread opener([&] { release.open(); });
    background.finishOnQueue();
    opener.join();
    EXPECT_EQ(steps, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(stopSeen);
}

#include "Platform/KeptThreads.h"

#include "support/Eventually.h"
#include "support/Gate.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace tarvel::testing {
namespace {

std::thread::id runAndWait(KeptThreads& threads) {
    std::mutex m;
    std::optional<std::thread::id> id;
    Gate ran;
    threads.run([&] {
        {
            std::lock_guard lock(m);
            id = std::this_thread::get_id();
        }
        ran.open();
    });
    EXPECT_TRUE(ran.wait());
    std::lock_guard lock(m);
    return *id;
}

// Jobs one after another run on the one kept thread: none is made per job.
TEST(KeptThreads, AJobAfterAnotherRunsOnTheKeptThread) {
    KeptThreads threads;
    const std::thread::id first = runAndWait(threads);
    ASSERT_TRUE(eventually([&] { return threads.idle() == 1; }));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(runAndWait(threads), first);
        ASSERT_TRUE(eventually([&] { return threads.idle() == 1; }));
    }
}

// Counts the kept threads that ended: a thread's thread-locals go when it ends.
struct EndSignal {
    std::atomic<int>* ended = nullptr;
    ~EndSignal() {
        if (ended) ++*ended;
    }
};
thread_local EndSignal endSignal;

// Starts `count` jobs that all run at once, so each has a thread of its own, and
// returns once they have all ended.
void burst(KeptThreads& threads, int count, std::atomic<int>* ended = nullptr) {
    Gate release;
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    for (int i = 0; i < count; ++i)
        threads.run([&] {
            endSignal.ended = ended;
            ++started;
            EXPECT_TRUE(release.wait());
            ++finished;
        });
    ASSERT_TRUE(eventually([&] { return started == count; }));
    release.open();
    ASSERT_TRUE(eventually([&] { return finished == count; }));
}

// Jobs go to the thread parked last, so under steady work one thread takes them all
// and the others a burst made are left without any.
TEST(KeptThreads, AJobGoesToTheThreadParkedLast) {
    KeptThreads threads(std::chrono::hours(1));
    constexpr int kBurst = 16;
    burst(threads, kBurst);
    ASSERT_TRUE(eventually([&] { return threads.idle() == size_t(kBurst); }));
    std::set<std::thread::id> used;
    for (int i = 0; i < 20; ++i) {
        used.insert(runAndWait(threads));
        ASSERT_TRUE(eventually([&] { return threads.idle() == size_t(kBurst); }));
    }
    EXPECT_EQ(used.size(), 1u);
}

// The threads a burst made end once the work is steady: jobs one after another, far
// more often than a thread's idle time, keep at most two threads busy (the thread of a
// job that just ended may not be parked yet when the next comes); the rest time out.
TEST(KeptThreads, ThreadsABurstMadeEndUnderSteadyWork) {
    KeptThreads threads(std::chrono::milliseconds(100));
    constexpr int kBurst = 16;
    std::atomic<int> ended{0};
    burst(threads, kBurst, &ended);
    EXPECT_TRUE(eventually([&] {
        runAndWait(threads);
        return ended >= kBurst - 2;
    }));
    // The last ones end too once the work stops (and before `ended` goes).
    EXPECT_TRUE(eventually([&] { return ended == kBurst; }));
}

// A job waiting on another never waits for a thread: the second gets one of its own.
TEST(KeptThreads, AJobWaitingOnAnotherDoesNotHoldItBack) {
    KeptThreads threads;
    Gate second;
    Gate firstDone;
    threads.run([&] {
        EXPECT_TRUE(second.wait());
        firstDone.open();
    });
    threads.run([&] { second.open(); });
    EXPECT_TRUE(firstDone.wait());
}

// A scoped job sees its token stopped when the scope ends, and the scope waits for it.
TEST(KeptThreads, AScopedJobIsStoppedAndWaitedForAtTheEndOfItsScope) {
    KeptThreads threads;
    std::atomic<bool> returned{false};
    Gate started;
    {
        KeptThreads::Scoped job(
            [&](std::stop_token stop) {
                started.open();
                std::mutex m;
                std::condition_variable_any cv;
                std::unique_lock lock(m);
                cv.wait(lock, stop, [] { return false; });
                returned = true;
            },
            threads);
        ASSERT_TRUE(started.wait());
        EXPECT_FALSE(returned);
    }
    EXPECT_TRUE(returned);
}

// A forked child (a test's crash child, a spawned helper) has none of the parent's
// threads: its jobs run all the same instead of waiting for an idle thread that is
// not there.
TEST(KeptThreads, AForkedChildRunsJobsWithoutTheParentsThreads) {
    KeptThreads& shared = KeptThreads::shared();
    runAndWait(shared);
    ASSERT_TRUE(eventually([&] { return shared.idle() >= 1; }));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::mutex m;
        std::condition_variable cv;
        bool ran = false;
        shared.run([&] {
            std::lock_guard lock(m);
            ran = true;
            cv.notify_all();
        });
        std::unique_lock lock(m);
        ::_exit(cv.wait_for(lock, std::chrono::seconds(30), [&] { return ran; }) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tarvel::testing

#include "Platform/Cancelled.h"
#include "Platform/HttpSession.h"
#include "SFTP/SFTPLimit.h"
#include "support/Gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace tarvel {
namespace {

using namespace std::chrono_literals;
using testing::Gate;

// A manual clock that counts the sleeps begun on it, so a test can step time one
// watchdog tick at a time: advance, then wait until the watchdog sleeps again.
class SteppedClock final : public Clock {
public:
    SystemTime now() const override { return manual.now(); }
    Duration uptime() const override { return manual.uptime(); }
    bool sleepFor(Duration d, std::stop_token stop) override {
        ++sleeps;
        return manual.sleepFor(d, stop);
    }
    ManualClock manual;
    std::atomic<int> sleeps{0};
};

// What the operation shares with the test; owned jointly so the operation may
// outlive the test's checks.
struct Shared {
    Gate started, release, finished;
    std::mutex mutex;
    std::shared_ptr<SFTPProgress> own;
    std::shared_ptr<SFTPProgress> mine() {
        std::lock_guard lock(mutex);
        return own;
    }
};

std::function<void()> blockingOperation(std::shared_ptr<Shared> shared) {
    return [shared] {
        {
            std::lock_guard lock(shared->mutex);
            shared->own = SFTPProgress::current();
        }
        shared->started.open();
        shared->release.wait();
        shared->finished.open();
    };
}

struct Driven {
    SteppedClock clock;
    std::atomic<int> timeouts{0};

    // Steps time by one second per watchdog tick until the call ends; `each(t)` runs
    // before each step at t seconds. Returns the time the call ended at.
    template <typename F>
    Duration drive(std::future<void>& call, F each) {
        Duration start = clock.uptime();
        while (clock.sleeps == 0 && call.wait_for(0s) != std::future_status::ready) std::this_thread::yield();
        while (call.wait_for(0s) != std::future_status::ready) {
            while (clock.manual.sleepers() == 0 && call.wait_for(0s) != std::future_status::ready) std::this_thread::yield();
            int before = clock.sleeps;
            each(clock.uptime() - start);
            clock.manual.advance(1s);
            while (clock.sleeps == before && call.wait_for(0s) != std::future_status::ready) std::this_thread::yield();
        }
        return clock.uptime() - start;
    }
};

bool isTimeout(std::future<void>& call) {
    try {
        call.get();
    } catch (const TransportError& e) {
        return e.kind() == TransportError::Kind::timedOut;
    }
    return false;
}

TEST(SFTPLimit, ReturnsResultsAndErrorsUnchanged) {
    std::atomic<int> timeouts{0};
    EXPECT_EQ(sftpLimit<int>(30s, nullptr, std::nullopt, [&] { ++timeouts; }, [] { return 7; }), 7);
    EXPECT_THROW(sftpLimit<void>(30s, nullptr, std::nullopt, [&] { ++timeouts; },
                                 [] { throw std::logic_error("mine"); }),
                 std::logic_error);
    EXPECT_EQ(timeouts, 0);
}

TEST(SFTPLimit, StallFailsOnceAfterLastProgressPlusLimit) {
    Driven d;
    auto shared = std::make_shared<Shared>();
    auto call = std::async(std::launch::async, [&] {
        sftpLimit<void>(30s, nullptr, std::nullopt, [&] { ++d.timeouts; }, blockingOperation(shared), {}, d.clock);
    });
    ASSERT_TRUE(shared->started.wait());
    auto ended = d.drive(call, [&](Duration t) {
        if (t == 10s) shared->mine()->touch();
    });
    EXPECT_EQ(ended, 40s);
    EXPECT_TRUE(isTimeout(call));
    EXPECT_EQ(d.timeouts, 1);
    shared->release.open();
    EXPECT_TRUE(shared->finished.wait());
}

TEST(SFTPLimit, OwnLimitWhileTheParentMoves) {
    for (auto [own, copyStart, copyEnd, expected] :
         {std::tuple{std::optional<Duration>(), Duration(-1), Duration(-1), Duration(310s)},
          std::tuple{std::optional<Duration>(60s), Duration(-1), Duration(-1), Duration(70s)},
          std::tuple{std::optional<Duration>(), Duration(50s), Duration(2000s), Duration(2300s)}}) {
        Driven d;
        auto shared = std::make_shared<Shared>();
        auto parent = std::make_shared<SFTPProgress>(d.clock);
        auto call = std::async(std::launch::async, [&, own = own] {
            sftpLimit<void>(30s, parent, own, [&] { ++d.timeouts; }, blockingOperation(shared), {}, d.clock);
        });
        ASSERT_TRUE(shared->started.wait());
        auto ended = d.drive(call, [&, copyStart = copyStart, copyEnd = copyEnd](Duration t) {
            auto mine = shared->mine();
            if (t == 10s) mine->touch();
            if (t == copyStart) mine->copying(true);
            if (t == copyEnd) mine->copying(false);
            parent->touch();  // other requests on the connection keep it moving
        });
        EXPECT_EQ(ended, expected);
        EXPECT_TRUE(isTimeout(call));
        EXPECT_EQ(d.timeouts, 1);
        shared->release.open();
        EXPECT_TRUE(shared->finished.wait());
    }
}

TEST(SFTPLimit, OldConnectionClockStillGivesTheFullLimit) {
    Driven d;
    auto shared = std::make_shared<Shared>();
    auto parent = std::make_shared<SFTPProgress>(d.clock);
    d.clock.manual.advance(std::chrono::hours(1));
    auto call = std::async(std::launch::async, [&] {
        sftpLimit<void>(30s, parent, std::nullopt, [&] { ++d.timeouts; }, blockingOperation(shared), {}, d.clock);
    });
    ASSERT_TRUE(shared->started.wait());
    EXPECT_EQ(d.drive(call, [](Duration) {}), 30s);
    EXPECT_TRUE(isTimeout(call));
    shared->release.open();
    EXPECT_TRUE(shared->finished.wait());
}

TEST(SFTPLimit, CancellationResumesAtOnceAndDropsTheResult) {
    ManualClock clock;
    auto shared = std::make_shared<Shared>();
    std::atomic<int> timeouts{0};
    std::stop_source stop;
    auto call = std::async(std::launch::async, [&] {
        sftpLimit<void>(30s, nullptr, std::nullopt, [&] { ++timeouts; }, blockingOperation(shared), stop.get_token(), clock);
    });
    ASSERT_TRUE(shared->started.wait());
    stop.request_stop();
    EXPECT_THROW(call.get(), Cancelled);
    shared->release.open();
    EXPECT_TRUE(shared->finished.wait());
    EXPECT_EQ(timeouts, 0);

    std::atomic<bool> ran{false};
    std::stop_source already;
    already.request_stop();
    EXPECT_THROW(sftpLimit<void>(30s, nullptr, std::nullopt, [] {}, [&] { ran = true; }, already.get_token(), clock),
                 Cancelled);
    EXPECT_FALSE(ran);
}

TEST(SFTPLimit, ZeroLimitTimesOutAtOnce) {
    ManualClock clock;
    auto shared = std::make_shared<Shared>();
    std::atomic<int> timeouts{0};
    EXPECT_THROW(sftpLimit<void>(0s, nullptr, std::nullopt, [&] { ++timeouts; }, blockingOperation(shared), {}, clock),
                 TransportError);
    EXPECT_EQ(timeouts, 1);
    shared->release.open();
}

TEST(SFTPProgress, TouchAndCopyReachTheParent) {
    ManualClock clock;
    auto parent = std::make_shared<SFTPProgress>(clock);
    SFTPProgress child(clock, parent);
    EXPECT_EQ(parent->copied(), clock.uptime() - std::chrono::hours(24));
    clock.advance(5s);
    child.touch();
    EXPECT_EQ(parent->last(), clock.uptime());
    child.copying(true);
    EXPECT_EQ(parent->copies(), 1);
    EXPECT_EQ(child.copies(), 0);
    parent->copying(false);
    EXPECT_EQ(parent->copies(), 0);
}

}  // namespace
}  // namespace tarvel

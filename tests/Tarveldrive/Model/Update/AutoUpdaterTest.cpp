#include "Tarveldrive/Model/Update/AutoUpdater.h"

#include "Platform/Log.h"

#include <gtest/gtest.h>

#include <map>

namespace tarvel::app {
namespace {
using namespace std::chrono_literals;

// Timers on a clock that only moves when the test says so.
struct ManualTimers {
    Duration now{0};
    uint64_t nextId = 0;
    std::multimap<std::pair<Duration, uint64_t>, std::function<void()>> due;
    AutoUpdater::Cancel after(Duration d, std::function<void()> f) {
        auto key = std::make_pair(now + d, nextId++);
        due.emplace(key, std::move(f));
        return [this, key] { due.erase(key); };
    }
    void advance(Duration d) {
        const Duration end = now + d;
        while (!due.empty() && due.begin()->first.first <= end) {
            auto it = due.begin();
            now = it->first.first;
            auto f = std::move(it->second);
            due.erase(it);
            f();
        }
        now = end;
    }
    size_t pending() const { return due.size(); }
};

struct FakeUpdater : Updater {
    bool automatic = true;
    void setDelegate(Delegate*) override {}
    void start() override {}
    void checkNow() override {}
    bool automaticallyDownloads() const override { return automatic; }
};

// The application log's error lines while it lives.
class ErrorLines {
public:
    ErrorLines() { Logger::setSinkForTesting(&sink); }
    ~ErrorLines() { Logger::setSinkForTesting(nullptr); }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> l;
        return l;
    }

private:
    static void sink(LogLevel level, const std::string&, const std::string&, const std::string& text) {
        if (level == LogLevel::error) lines().push_back(text);
    }
};

struct AutoUpdaterTest : ::testing::Test, AutoUpdater::Program {
    ManualTimers timers;
    FakeUpdater updater;
    bool quittingNow = false, keepUnmounted = false, quitConfirmed = false;
    bool idle = true, mounted = true, pending = false, ready = true, unmountWorks = true;
    int unmounts = 0, mounts = 0, asks = 0, installs = 0, idleTests = 0, rescans = 0;
    std::vector<std::string> events;
    ErrorLines errorLines;
    std::vector<std::string>& errors = ErrorLines::lines();
    AutoUpdater updaterDelegate{updater, *this};

    AutoUpdaterTest() { errors.clear(); }

    AutoUpdater::Cancel afterCancellable(Duration d, std::function<void()> f) override {
        return timers.after(d, std::move(f));
    }
    bool quitting() override { return quittingNow; }
    void setKeepUnmounted(bool v) override { keepUnmounted = v; }
    void setQuitConfirmed(bool v) override { quitConfirmed = v; }
    Task<bool> driveIdle() override {
        ++idleTests;
        co_return idle;
    }
    void unmountPlain(std::function<void(bool)> done) override {
        ++unmounts;
        done(unmountWorks);
    }
    bool isMounted() override { return mounted; }
    Task<void> refreshUnsavedEdits() override {
        ++rescans;
        co_return;
    }
    bool workToFinish() override { return pending; }
    void askQuit() override { ++asks; }
    bool readyToMount() override { return ready; }
    void mountInBackground() override { ++mounts; }
    void track(const std::string& e) override { events.push_back(e); }

    std::function<void()> installBlock() {
        return [this] { ++installs; };
    }
};

TEST_F(AutoUpdaterTest, IdleDriveInstallsAtOnce) {
    updaterDelegate.willInstallOnQuit("0.2.0", installBlock());
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(unmounts, 1);
    EXPECT_TRUE(keepUnmounted);
    EXPECT_TRUE(updaterDelegate.installing());
    EXPECT_EQ(events, std::vector<std::string>{"update_auto_installed"});
    EXPECT_EQ(timers.pending(), 1u) << "only the relaunch fallback";
}

TEST_F(AutoUpdaterTest, BusyDriveInstallsWithinSixtySecondsOfIdle) {
    idle = false;
    updaterDelegate.willInstallOnQuit("0.2.0", installBlock());
    EXPECT_EQ(installs, 0);
    EXPECT_EQ(unmounts, 0) << "a busy drive is never unmounted";
    EXPECT_FALSE(keepUnmounted);
    timers.advance(120s);
    EXPECT_EQ(installs, 0);
    idle = true;
    timers.advance(59s);
    EXPECT_EQ(installs, 0);
    timers.advance(1s);
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(events, std::vector<std::string>{"update_auto_installed"});
    timers.advance(60s);
    EXPECT_EQ(installs, 1) << "the retry stopped";
}

TEST_F(AutoUpdaterTest, SecondNoticeReplacesTheFirstWithOneTimer) {
    idle = false;
    int older = 0;
    updaterDelegate.willInstallOnQuit("0.2.0", [&] { ++older; });
    updaterDelegate.willInstallOnQuit("0.3.0", installBlock());
    EXPECT_EQ(timers.pending(), 1u);
    idle = true;
    timers.advance(60s);
    EXPECT_EQ(older, 0);
    EXPECT_EQ(installs, 1);
}

TEST_F(AutoUpdaterTest, AutomaticDownloadsOffDropsTheUpdate) {
    updater.automatic = false;
    updaterDelegate.willInstallOnQuit("0.2.0", installBlock());
    EXPECT_FALSE(updaterDelegate.waitingToInstall());
    EXPECT_EQ(timers.pending(), 0u);
    EXPECT_EQ(unmounts, 0);
    EXPECT_FALSE(keepUnmounted);
}

TEST_F(AutoUpdaterTest, RefusedUnmountWaitsForTheNextTry) {
    unmountWorks = false;
    updaterDelegate.willInstallOnQuit("0.2.0", installBlock());
    EXPECT_EQ(installs, 0);
    EXPECT_FALSE(keepUnmounted);
    unmountWorks = true;
    timers.advance(60s);
    EXPECT_EQ(installs, 1);
}

TEST_F(AutoUpdaterTest, NothingWhileQuitting) {
    quittingNow = true;
    updaterDelegate.willInstallOnQuit("0.2.0", installBlock());
    EXPECT_EQ(unmounts, 0);
    EXPECT_FALSE(keepUnmounted);
}

TEST_F(AutoUpdaterTest, RelaunchWaitsForIdleDrive) {
    pending = true;
    idle = false;
    int resumed = 0;
    EXPECT_TRUE(updaterDelegate.shouldPostponeRelaunch([&] { ++resumed; }));
    timers.advance(0s);
    EXPECT_EQ(rescans, 1) << "the unsaved edits are rescanned before the question";
    EXPECT_EQ(asks, 1);
    timers.advance(30s);
    EXPECT_EQ(resumed, 0);
    idle = true;
    timers.advance(30s);
    EXPECT_EQ(resumed, 1);
    timers.advance(90s);
    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(timers.pending(), 0u);
}

TEST_F(AutoUpdaterTest, QuitAnywayTakesThePostponedRelaunch) {
    pending = true;
    idle = false;
    int resumed = 0;
    ASSERT_TRUE(updaterDelegate.shouldPostponeRelaunch([&] { ++resumed; }));
    timers.advance(0s);
    auto handler = updaterDelegate.takeRelaunch();
    ASSERT_TRUE(handler);
    handler();
    EXPECT_EQ(resumed, 1);
    EXPECT_FALSE(updaterDelegate.takeRelaunch());
    EXPECT_EQ(timers.pending(), 0u);
}

TEST_F(AutoUpdaterTest, RelaunchGoesAheadWhenNothingHoldsIt) {
    pending = true;
    mounted = false;
    EXPECT_FALSE(updaterDelegate.shouldPostponeRelaunch([] {})) << "not mounted";
    mounted = true;
    pending = false;
    int resumed = 0;
    EXPECT_TRUE(updaterDelegate.shouldPostponeRelaunch([&] { ++resumed; }));
    EXPECT_EQ(resumed, 0) << "never from inside the framework's question";
    timers.advance(0s);
    EXPECT_EQ(resumed, 1) << "nothing pending: the relaunch goes on at once";
    EXPECT_EQ(timers.pending(), 0u);
    pending = true;
    updaterDelegate.willInstallOnQuit("0.2.0", installBlock());
    EXPECT_FALSE(updaterDelegate.shouldPostponeRelaunch([] {})) << "our own install";
    EXPECT_EQ(asks, 0);
    updaterDelegate.willRelaunch();
    EXPECT_TRUE(quitConfirmed);
}

TEST_F(AutoUpdaterTest, NoRelaunchInTenMinutesRemounts) {
    updaterDelegate.willRelaunch();
    updaterDelegate.willInstallOnQuit("0.2.0", installBlock());
    timers.advance(599s);
    EXPECT_TRUE(errors.empty());
    timers.advance(1s);
    EXPECT_EQ(errors, std::vector<std::string>{"update didn't relaunch in 10 min; remounting"});
    EXPECT_FALSE(updaterDelegate.installing());
    EXPECT_FALSE(keepUnmounted);
    EXPECT_FALSE(quitConfirmed);
    EXPECT_EQ(mounts, 1);
}

TEST_F(AutoUpdaterTest, FallbackAfterAnAbortDoesNothing) {
    updaterDelegate.willInstallOnQuit("0.2.0", installBlock());
    updaterDelegate.installAborted();
    EXPECT_FALSE(keepUnmounted);
    timers.advance(600s);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(mounts, 0);
}

TEST_F(AutoUpdaterTest, AbortWhileQuittingKeepsTheQuitFlags) {
    updaterDelegate.willRelaunch();
    updaterDelegate.willInstallOnQuit("0.2.0", installBlock());
    quittingNow = true;
    updaterDelegate.installAborted();
    EXPECT_TRUE(keepUnmounted);
    EXPECT_TRUE(quitConfirmed);
}

TEST_F(AutoUpdaterTest, FallbackWithoutAMountableDriveOnlyResets) {
    ready = false;
    updaterDelegate.willInstallOnQuit("0.2.0", installBlock());
    timers.advance(600s);
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(mounts, 0);
}

}  // namespace
}  // namespace tarvel::app

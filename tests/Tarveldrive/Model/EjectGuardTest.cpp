// The eject guard over a fake platform: its texts, when it refuses, when it holds the
// drive open and lets go, and the notice after a detach got past it.
#include "FakeMountControl.h"
#include "support/Gate.h"
#include "Tarveldrive/Model/Mount/EjectGuard.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <thread>

namespace tarvel::testing {
namespace {

using app::DriveMount;
using app::EjectGuard;
using Pending = EjectGuard::Pending;

const std::filesystem::path kMountPoint = "/home/u/Tarvel Drive";

TEST(EjectGuardText, RefusalMessages) {
    struct Case {
        Pending pending;
        const char* text;
    } cases[] = {
        {{1, 0, 0, ""},
         "Tarvel Drive is in use: 1 file hasn't finished uploading. Wait, cancel in Tarvel Drive (Ctrl+Alt+F), "
         "or Force Eject: uploading carries on when the drive is back."},
        {{3, 2, 1, "Work"},
         "Tarvel Drive is in use: 2 files are still being saved to it. Wait a moment and try again. "
         "1 change will reach Work next time the drive is on."},
        {{2, 0, 0, ""},
         "Tarvel Drive is in use: 2 files haven't finished uploading. Wait, cancel in Tarvel Drive (Ctrl+Alt+F), "
         "or Force Eject: uploading carries on when the drive is back."},
        {{4, 1, 0, "Work"}, "Tarvel Drive is in use: 1 file is still being saved to it. Wait a moment and try again."},
        {{1, 0, 2, "your clouds"},
         "Tarvel Drive is in use: 1 file hasn't finished uploading. Wait, cancel in Tarvel Drive (Ctrl+Alt+F), "
         "or Force Eject: uploading carries on when the drive is back. 2 changes will reach your clouds next time "
         "the drive is on."},
    };
    for (const auto& c : cases) EXPECT_EQ(EjectGuard::refusalMessage(c.pending), c.text);
}

struct GuardFixture : ::testing::Test {
    FakeMountControl control;
    DriveMount drive{control, "/res", [] { return kMountPoint; }, {}};
    std::vector<std::string> notices;
    EjectGuard guard{drive, control, [this](const std::string& t) { notices.push_back(t); }};

    void SetUp() override {
        control.mounted = 0;
        guard.install();
    }
};

TEST_F(GuardFixture, RefusesOnlyUploadsAndUnsavedFiles) {
    constexpr auto big = std::numeric_limits<std::int64_t>::max();
    struct Case {
        Pending pending;
        bool refuses;
    } cases[] = {
        {{0, 0, 0, ""}, false},       {{0, 0, 5, "Work"}, false}, {{1, 0, 0, ""}, true},
        {{0, 1, 0, ""}, true},        {{-1, 1, 0, ""}, false},    {{big, big, 0, ""}, true},
    };
    for (const auto& c : cases) {
        guard.publishPending(c.pending);
        EXPECT_EQ(guard.pending(), c.pending);
        EXPECT_EQ(guard.refuses(), c.refuses) << c.pending.uploads << " " << c.pending.unsaved;
        EXPECT_EQ(guard.holding(), c.refuses) << c.pending.uploads << " " << c.pending.unsaved;
        EXPECT_EQ(control.held(), c.refuses);
    }
}

TEST_F(GuardFixture, APlainUnmountByAnyoneElseIsBusyWhileHeldAndTheOwnUnmountGoesThrough) {
    guard.publishPending({1, 0, 0, ""});
    ASSERT_TRUE(control.held());
    // Someone else's plain unmount: refused by the held root.
    EXPECT_FALSE(control.unmount(kMountPoint, false));
    EXPECT_TRUE(control.mounted);
    // The application's own.
    EXPECT_TRUE(drive.unmountDrive(false));
    EXPECT_FALSE(control.mounted);
    EXPECT_FALSE(guard.holding());
    EXPECT_FALSE(drive.ownUnmount());
    EXPECT_TRUE(notices.empty());
}

TEST_F(GuardFixture, ARefusedOwnUnmountIsHeldAgainAfterwards) {
    guard.publishPending({0, 2, 0, ""});
    ASSERT_TRUE(guard.holding());
    control.plainUnmountWorks = false;  // a file is open on the drive
    EXPECT_FALSE(drive.unmountDrive(false));
    EXPECT_TRUE(guard.holding());
    EXPECT_TRUE(control.held());
}

TEST_F(GuardFixture, NothingIsHeldWhileTheOwnForcedUnmountLeavesItsFlagSet) {
    ASSERT_TRUE(drive.unmountDrive(true));
    ASSERT_TRUE(drive.ownUnmount());
    drive.mountDrive();
    guard.publishPending({1, 0, 0, ""});
    EXPECT_FALSE(guard.refuses());
    EXPECT_FALSE(control.held());
}

TEST_F(GuardFixture, TheDriveIsHeldOnceMountedWhenWorkWasPendingBefore) {
    control.mounted.reset();
    guard.publishPending({1, 0, 0, ""});
    EXPECT_FALSE(guard.holding());
    drive.mountDrive();
    EXPECT_TRUE(guard.holding());
    EXPECT_TRUE(control.held());
}

TEST_F(GuardFixture, ADetachThatGotPastTheGuardIsLetGoAndToldOnce) {
    guard.publishPending({2, 0, 1, "Work"});
    ASSERT_TRUE(guard.holding());
    control.detached = true;
    control.mounted.reset();
    guard.check();
    EXPECT_FALSE(guard.holding());
    EXPECT_FALSE(control.held());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], EjectGuard::refusalMessage({2, 0, 1, "Work"}));
    guard.check();
    guard.publishPending({2, 0, 1, "Work"});
    EXPECT_EQ(notices.size(), 1u);
}

TEST_F(GuardFixture, AGuardNotInstalledHoldsNothing) {
    FakeMountControl other;
    other.mounted = 0;
    DriveMount d(other, "/res", [] { return kMountPoint; }, {});
    EjectGuard g(d, other, {});
    g.publishPending({1, 0, 0, ""});
    EXPECT_FALSE(other.held());
    g.install();
    g.install();
    g.publishPending({1, 0, 0, ""});
    EXPECT_TRUE(other.held());
    EXPECT_EQ(other.count("hold"), 1);
}

TEST_F(GuardFixture, PublishingHandsTheHoldWorkToTheExecutor) {
    FakeMountControl other;
    other.mounted = 0;
    DriveMount d(other, "/res", [] { return kMountPoint; }, {});
    std::vector<std::function<void()>> queued;
    EjectGuard g(d, other, {}, [&](std::function<void()> f) { queued.push_back(std::move(f)); });
    g.install();
    g.publishPending({1, 0, 0, ""});
    EXPECT_EQ(g.pending().uploads, 1);
    EXPECT_FALSE(other.held());
    ASSERT_EQ(queued.size(), 1u);
    // The clouds publish one after another: the hold work still waiting serves them.
    g.publishPending({2, 0, 0, ""});
    EXPECT_EQ(queued.size(), 1u);
    queued[0]();
    EXPECT_TRUE(other.held());
    g.publishPending({2, 0, 0, ""});  // held: it looks again for a detach
    ASSERT_EQ(queued.size(), 2u);
    queued[1]();
    queued.pop_back();

    // Letting go is hold work too; once nothing is held, publishing with nothing to
    // hold leaves the executor alone (the model publishes every few seconds while idle).
    g.publishPending({0, 0, 3, "Work"});
    ASSERT_EQ(queued.size(), 2u);
    queued[1]();
    EXPECT_FALSE(other.held());
    g.publishPending({0, 0, 3, "Work"});
    g.publishPending({0, 0, 0, ""});
    EXPECT_EQ(queued.size(), 2u);
    EXPECT_EQ(g.pending(), (Pending{0, 0, 0, ""}));
}

// The quit's unmount runs on a thread of its own and may outlive the guard when the
// quit's time limit ends the program first: the guard gone, nothing calls into it.
TEST(EjectGuardLifetime, AGuardGoneWhileAnUnmountRunsIsNotCalledAfterwards) {
    FakeMountControl control;
    control.mounted = 0;
    DriveMount drive{control, "/res", [] { return kMountPoint; }, {}};
    auto guard = std::make_unique<EjectGuard>(drive, control, [](const std::string&) {});
    guard->install();
    Gate unmounting, goOn;
    control.duringUnmount = [&] {
        unmounting.open();
        goOn.wait();
    };
    bool gone = false;
    std::thread quit([&] { gone = drive.unmountDrive(true); });
    ASSERT_TRUE(unmounting.wait());
    guard.reset();
    goOn.open();
    quit.join();
    EXPECT_TRUE(gone);
    EXPECT_FALSE(control.held());
}

}  // namespace
}  // namespace tarvel::testing

// Mount control of the drive over a fake platform: when the file system is run and
// when not, the order of the steps, the flags, forced unmounts and the fix.
#include "FakeMountControl.h"
#include "Tarveldrive/Model/Mount/DriveMount.h"
#include "support/Eventually.h"
#include "support/Gate.h"
#include "support/ThreadReport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <unistd.h>
#include <thread>

namespace tarvel::testing {
namespace {

using app::DriveMount;
using app::MountError;

const std::filesystem::path kMountPoint = "/home/u/Tarvel Drive";
const std::filesystem::path kResource = "/home/u/.local/share/tarveldrive/fs";

struct MountFixture : ::testing::Test {
    FakeMountControl control;
    std::vector<std::function<void()>> posted;
    DriveMount drive{control, kResource, [] { return kMountPoint; },
                     [this](std::function<void()> f) { posted.push_back(std::move(f)); }};

    // Runs what was posted to the main thread so far.
    void runPosted() {
        auto todo = std::move(posted);
        posted.clear();
        for (auto& f : todo) f();
    }
};

TEST_F(MountFixture, IsMountedGivesTheFlagsOfTheMountAtTheMountPoint) {
    EXPECT_EQ(drive.isMounted(), std::nullopt);
    control.mounted = 0x8;
    EXPECT_EQ(drive.isMounted(), 0x8u);
    EXPECT_EQ(control.calls().back(), "flags " + kMountPoint.string());
}

TEST_F(MountFixture, MountingMakesTheFoldersThenRunsTheFileSystem) {
    drive.mountDrive();
    const std::vector<std::string> expected = {
        "flags " + kMountPoint.string(),
        "folder " + kResource.string(),
        "prepare " + kMountPoint.string(),
        "run " + kResource.string() + " " + kMountPoint.string(),
    };
    auto calls = control.calls();
    ASSERT_GE(calls.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4), expected);
    EXPECT_TRUE(drive.isMounted());
    EXPECT_TRUE(posted.empty());
}

TEST_F(MountFixture, NothingIsDoneWhenMountedAlreadyOrKeptUnmounted) {
    struct Case {
        const char* name;
        bool mounted, keep;
    } cases[] = {{"mounted", true, false}, {"kept unmounted", false, true}, {"both", true, true}};
    for (const auto& c : cases) {
        FakeMountControl fake;
        if (c.mounted) fake.mounted = 0;
        DriveMount d(fake, kResource, [] { return kMountPoint; }, {});
        d.setKeepUnmounted(c.keep);
        EXPECT_NO_THROW(d.mountDrive()) << c.name;
        EXPECT_EQ(fake.count("folder"), 0) << c.name;
        EXPECT_EQ(fake.count("prepare"), 0) << c.name;
        EXPECT_EQ(fake.count("run"), 0) << c.name;
    }
}

TEST_F(MountFixture, AFailedPreparationIsThrownAndTheFileSystemIsNotRun) {
    control.prepareFailure = "the folder /home/u/Tarvel Drive isn't empty";
    drive.setKeepUnmounted(false);
    EXPECT_THROW(
        {
            try {
                drive.mountDrive();
            } catch (const MountError& e) {
                EXPECT_STREQ(e.what(), "the folder /home/u/Tarvel Drive isn't empty");
                throw;
            }
        },
        MountError);
    EXPECT_EQ(control.count("run"), 0);
}

TEST_F(MountFixture, AMountThatLandsAfterTheQuitBeganIsTakenDownOnTheMainThread) {
    // The quit flow sets the flag while the file system starts.
    control.duringRun = [this] { drive.setKeepUnmounted(true); };
    drive.mountDrive();
    EXPECT_TRUE(drive.isMounted());
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(control.count("unmount"), 0);  // not on the mounting thread
    runPosted();
    EXPECT_EQ(control.count("unmount "), 1);
    EXPECT_EQ(control.count("unmount -z"), 0);
    EXPECT_FALSE(drive.isMounted());
}

TEST_F(MountFixture, AFailedRunStillChecksTheMountAndThrowsTheToolsText) {
    const std::string text = "/usr/bin/tarveldrive-fs failed (1): ";
    control.runFailure = text;
    control.duringRun = [this] {
        control.mounted = 0;  // mounted by an earlier start, then reported failed
        drive.setKeepUnmounted(true);
    };
    try {
        drive.mountDrive();
        ADD_FAILURE() << "no error";
    } catch (const MountError& e) {
        EXPECT_EQ(e.what(), text);
    }
    EXPECT_EQ(posted.size(), 1u);
}

TEST_F(MountFixture, UnmountResultsAndTheOwnUnmountFlag) {
    struct Case {
        const char* name;
        bool mounted;
        bool force;
        bool commandWorks;
        int goneAfterLooks;
        bool result;
        bool ownAfter;
        int pauses;
    } cases[] = {
        {"not mounted", false, false, true, -1, true, false, 0},
        {"plain", true, false, true, -1, true, false, 0},
        {"plain refused", true, false, false, -1, false, false, 0},
        {"forced", true, true, true, -1, true, true, 0},
        {"forced, gone after a while", true, true, false, 3, true, true, 3},
        {"forced, never gone", true, true, false, -1, false, true, 20},
    };
    for (const auto& c : cases) {
        FakeMountControl fake;
        if (c.mounted) fake.mounted = 0;
        fake.plainUnmountWorks = fake.forcedUnmountWorks = c.commandWorks;
        fake.forcedGoneAfterLooks = c.goneAfterLooks;
        DriveMount d(fake, kResource, [] { return kMountPoint; }, {});
        EXPECT_EQ(d.unmountDrive(c.force), c.result) << c.name;
        EXPECT_EQ(d.ownUnmount(), c.ownAfter) << c.name;
        EXPECT_EQ(fake.count("pause 100"), c.pauses) << c.name;
        EXPECT_EQ(fake.count("unmount"), c.mounted ? 1 : 0) << c.name;
    }
}

TEST_F(MountFixture, UnmountingAnUnmountedDriveLeavesTheOwnUnmountFlagAsItWas) {
    control.mounted = 0;
    ASSERT_TRUE(drive.unmountDrive(true));
    ASSERT_TRUE(drive.ownUnmount());
    EXPECT_TRUE(drive.unmountDrive(false));
    EXPECT_TRUE(drive.ownUnmount());
}

TEST_F(MountFixture, TheGuardLetsGoAfterTheOwnUnmountIsMarkedAndBeforeTheCommand) {
    control.mounted = 0;
    std::vector<bool> ownSeen;
    drive.setHooks({.beforeOwnUnmount =
                        [&] {
                            ownSeen.push_back(drive.ownUnmount());
                            control.releaseRoot();
                        },
                    .afterChange = [&] { control.holdRoot("after"); }});
    ASSERT_TRUE(drive.unmountDrive(false));
    EXPECT_EQ(ownSeen, std::vector<bool>{true});
    auto calls = control.calls();
    const auto release = std::find(calls.begin(), calls.end(), "release");
    const auto unmount = std::find(calls.begin(), calls.end(), "unmount " + kMountPoint.string());
    const auto after = std::find(calls.begin(), calls.end(), "hold after");
    ASSERT_NE(release, calls.end());
    EXPECT_LT(release, unmount);
    EXPECT_LT(unmount, after);
}

// Whether a thread sleeps (blocked on a lock or a gate), from the kernel's view.
bool sleeping(pid_t tid) { return threadState(::getpid(), tid) == 'S'; }

TEST_F(MountFixture, ConcurrentMountsRunTheFileSystemOnce) {
    Gate inRun, letGo;
    control.duringRun = [&] {
        inRun.open();
        letGo.wait();
    };
    std::thread first([&] { drive.mountDrive(); });
    ASSERT_TRUE(inRun.wait());
    std::atomic<pid_t> secondTid = 0;
    std::thread second([&] {
        secondTid = ::gettid();
        drive.mountDrive();
    });
    // The second caller goes to sleep: on the mount lock, or (were there none) in a
    // second run of the file system.
    ASSERT_TRUE(eventually([&] { return secondTid != 0 && sleeping(secondTid); }));
    letGo.open();
    first.join();
    second.join();
    EXPECT_EQ(control.count("run"), 1);
}

TEST_F(MountFixture, FixDrive) {
    struct Case {
        const char* name;
        bool mounted;
        bool idle;
        bool plainWorks;
        std::optional<std::string> runFailure;
        std::optional<std::string> result;
        bool mountedAfter;
        int runs;
    } cases[] = {
        {"busy drive", true, false, true, {}, DriveMount::busyMessage, true, 0},
        {"unmount refused", true, true, false, {}, DriveMount::busyMessage, true, 0},
        {"remounted", true, true, true, {}, std::nullopt, true, 1},
        {"not mounted", false, true, true, {}, std::nullopt, true, 1},
        // A mount that fails is what still stands in the way: never "fixed".
        {"mount fails", true, true, true, "/x/tarveldrive-fs failed (1): fuse: device not found",
         "/x/tarveldrive-fs failed (1): fuse: device not found", false, 1},
    };
    for (const auto& c : cases) {
        FakeMountControl fake;
        if (c.mounted) fake.mounted = 0;
        fake.plainUnmountWorks = c.plainWorks;
        fake.runFailure = c.runFailure;
        DriveMount d(fake, kResource, [] { return kMountPoint; }, {});
        EXPECT_EQ(d.fixDrive(c.idle), c.result) << c.name;
        EXPECT_EQ(fake.mounted.has_value(), c.mountedAfter) << c.name;
        EXPECT_EQ(fake.count("run"), c.runs) << c.name;
        EXPECT_EQ(fake.count("unmount -z"), 0) << c.name;
        EXPECT_EQ(fake.count("unmount"), c.idle && c.mounted ? 1 : 0) << c.name;
    }
}

// Who took the drive down decides whether it stays off: someone outside did (the
// entry left the table while the application was not unmounting), not the
// application's own unmounts, not a dead mount, not a drive never seen mounted.
TEST_F(MountFixture, OnlyAnUnmountFromOutsideLeavesTheDriveOff) {
    enum class Gone { outside, dead, ownPlain, ownForced, duringOwn, neverMounted };
    const std::pair<Gone, bool> cases[] = {
        {Gone::outside, true},   {Gone::dead, false},      {Gone::ownPlain, false},
        {Gone::ownForced, false}, {Gone::duringOwn, false}, {Gone::neverMounted, false},
    };
    for (auto [gone, leftOff] : cases) {
        FakeMountControl fake;
        DriveMount mount{fake, kResource, [] { return kMountPoint; }, [](std::function<void()>) {}};
        if (gone != Gone::neverMounted) {
            fake.mounted = 0;
            EXPECT_TRUE(mount.isMounted());
        }
        switch (gone) {
            case Gone::outside: fake.mounted.reset(); break;
            case Gone::dead: fake.mounted.reset(), fake.dead = true; break;
            case Gone::ownPlain: EXPECT_TRUE(mount.unmountDrive(false)); break;
            case Gone::ownForced: EXPECT_TRUE(mount.unmountDrive(true)); break;
            case Gone::duringOwn:
                // Someone else's unmount lands while the application's own one runs.
                fake.plainUnmountWorks = false;
                fake.duringUnmount = [&] {
                    fake.mounted.reset();
                    EXPECT_FALSE(mount.isMounted());
                };
                EXPECT_FALSE(mount.unmountDrive(false));
                break;
            case Gone::neverMounted: break;
        }
        EXPECT_FALSE(mount.isMounted());
        EXPECT_EQ(mount.leftOff(), leftOff) << int(gone);
        EXPECT_FALSE(mount.isMounted());
        EXPECT_EQ(mount.leftOff(), leftOff) << "asked again, " << int(gone);
    }
}

TEST_F(MountFixture, TurningTheDriveOnAgainEndsLeftOff) {
    control.mounted = 0;
    ASSERT_TRUE(drive.isMounted());
    control.mounted.reset();
    ASSERT_FALSE(drive.isMounted());
    ASSERT_TRUE(drive.leftOff());
    // A failed attempt is still the user's: the drive is not off by someone else now.
    control.runFailure = "fusermount3: failed";
    EXPECT_THROW(drive.mountDrive(), MountError);
    EXPECT_FALSE(drive.leftOff());
    control.runFailure.reset();
    drive.mountDrive();
    EXPECT_TRUE(drive.isMounted());
    EXPECT_FALSE(drive.leftOff());
    // Seen mounted by the mount itself: a later unmount from outside counts.
    control.mounted.reset();
    EXPECT_FALSE(drive.isMounted());
    EXPECT_TRUE(drive.leftOff());
}

TEST(DriveMountText, BusyMessage) {
    EXPECT_STREQ(DriveMount::busyMessage, "something on the drive is still open or saving. try again in a moment.");
}

}  // namespace
}  // namespace tarvel::testing

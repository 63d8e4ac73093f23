// The mount control with the real file system program and kernel FUSE mounts, at a
// mount point whose name holds a blank (escaped in the mount table): mounting and
// unmounting, the refused non-empty folder, the tool's failure text, a killed
// daemon's dead mount remounted by the model, the eject guard's hold, and forced and
// lazy unmounts. Every test leaves nothing mounted; a watchdog detaches the mount
// and kills the daemon when a test hangs.
#include "Tarveldrive/Desktop/Mount/FuseMountControl.h"
#include "Tarveldrive/Desktop/Mount/MountTable.h"
#include "Tarveldrive/Model/Mount/DriveMount.h"
#include "Tarveldrive/Model/Mount/EjectGuard.h"
#include "Tarveldrive/MountWatchdog.h"
#include "support/ProcessEnd.h"
#include "support/TempHome.h"
#include "support/BuildPaths.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace tarvel::testing {
namespace {

using namespace tarvel::app;
namespace fs = std::filesystem;

// Gives "" when nothing is mounted there. It reads the mount table without touching the mount, so
// a dead one still shows its type.
std::string typeAt(const fs::path& mountPoint) {
    const auto e = entryAt(parseMountTable(readMountInfo()), mountPoint);
    return e ? e->type : std::string();
}

// With -z the mount leaves the folder tree at once even while something holds it open. The tool's
// failure is ignored; callers look at the result themselves.
void detach(const fs::path& mountPoint) {
    try {
        runTool("fusermount3", {"-u", "-z", mountPoint.string()});
    } catch (const MountError&) {
    }
}

// Each test gets a home of its own, a control running the real file system program, and a watchdog
// over the mount point. Nothing is mounted by SetUp: tests do that through mount(), a DriveMount
// or the control itself.
class FuseMountControlTest : public TempHome {
protected:
    void SetUp() override {
        // Skips before anything is built, which leaves `control` null for TearDown to recognise.
        if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
        TempHome::SetUp();
        resource = home() / "data" / "fs";
        mountPoint = home() / "Tarvel Drive";
        FuseMountControl::Options options;
        options.program = TD_FS_PROGRAM;
        control = std::make_unique<FuseMountControl>(options);
        watchdog = std::make_unique<MountWatchdog>(mountPoint, *control);
    }
    void TearDown() override {
        // TearDown also runs after a skip in SetUp, when there is neither a control nor a home to
        // clean up.
        if (!control) return;
        // A root still held would keep the mount busy, so it is let go before the watchdog
        // finishes and reports what is left.
        control->releaseRoot();
        if (!watchdog->finish()) ADD_FAILURE() << "a mount was left behind";
        TempHome::TearDown();
    }
    bool anyMountLeft() const { return watchdog->anyMountLeft(); }
    // The order counts: the program refuses a resource that isn't a folder, and a mount point with
    // files in it must be refused before anything is mounted over them. Either failure throws
    // MountError.
    void mount() {
        control->makeFolder(resource);
        control->prepareMountPoint(mountPoint);
        control->runFileSystem(resource, mountPoint);
    }

    fs::path resource, mountPoint;
    std::unique_ptr<FuseMountControl> control;
    // After the control it refers to, so it is destroyed first.
    std::unique_ptr<MountWatchdog> watchdog;
};

TEST_F(FuseMountControlTest, MountsAndUnmounts) {
    EXPECT_EQ(control->mountFlags(mountPoint), std::nullopt);
    mount();
    EXPECT_EQ(typeAt(mountPoint), kDriveMountType);
    EXPECT_TRUE(control->mountFlags(mountPoint));
    // Asked while the drive is mounted, because the daemon is looked up by its mount point.
    const pid_t daemon = control->daemonOf(mountPoint);
    ASSERT_GT(daemon, 0);
    // Opening the folder shows that the daemon answers, not just that the table lists it. It is
    // closed again before the plain unmount, which an open folder would make busy.
    DIR* d = ::opendir(mountPoint.c_str());
    ASSERT_NE(d, nullptr);
    ::closedir(d);
    EXPECT_TRUE(control->unmount(mountPoint, false));
    EXPECT_EQ(typeAt(mountPoint), "");
    EXPECT_EQ(control->mountFlags(mountPoint), std::nullopt);
    EXPECT_TRUE(processEnds(daemon));
}

TEST_F(FuseMountControlTest, ANonEmptyMountPointIsRefusedAndItsFilesStayInSight) {
    fs::create_directories(mountPoint);
    std::ofstream(mountPoint / "notes.txt") << "mine";
    try {
        mount();
        ADD_FAILURE() << "mounted over files";
    } catch (const MountError& e) {
        EXPECT_EQ(e.what(), FuseMountControl::notEmptyMessage(mountPoint));
        EXPECT_NE(std::string(e.what()).find(mountPoint.string()), std::string::npos);
    }
    EXPECT_EQ(typeAt(mountPoint), "");
    EXPECT_TRUE(fs::exists(mountPoint / "notes.txt"));
}

TEST_F(FuseMountControlTest, AFailedStartReadsAsTheToolsPathStatusAndText) {
    // The mount point is made ready and the resource left out, so the missing resource is the only
    // reason to fail.
    control->prepareMountPoint(mountPoint);
    try {
        control->runFileSystem(home() / "no-resource", mountPoint);
        ADD_FAILURE() << "no error";
    } catch (const MountError& e) {
        // The message is compared whole: the tool's path, its exit status 22 and its own error
        // text.
        EXPECT_EQ(std::string(e.what()),
                  toolFailure(TD_FS_PROGRAM, 22, "tarveldrive-fs: the resource is not a folder: " +
                                                     (home() / "no-resource").string()))
            << e.what();
    }
    EXPECT_EQ(typeAt(mountPoint), "");
}

TEST_F(FuseMountControlTest, AKilledDaemonsDeadMountCountsAsUnmountedAndTheModelMountsAgain) {
    DriveMount drive(*control, resource, [this] { return mountPoint; }, {});
    drive.mountDrive();
    const pid_t first = control->daemonOf(mountPoint);
    ASSERT_GT(first, 0);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(processEnds(first));
    // Still listed, but nobody serves it: not taken for an unmount from outside.
    EXPECT_EQ(typeAt(mountPoint), kDriveMountType);
    EXPECT_TRUE(control->listed(mountPoint));
    // The entry is still listed but the drive doesn't count as mounted, and leftOff() stays false.
    // After an unmount from outside the entry is gone and leftOff() is true, as the next test
    // shows.
    EXPECT_EQ(drive.isMounted(), std::nullopt);
    EXPECT_FALSE(drive.leftOff());
    drive.mountDrive();
    EXPECT_TRUE(drive.isMounted());
    const pid_t second = control->daemonOf(mountPoint);
    EXPECT_NE(second, first);
    // Opening it would fail if the dead mount were still what lies at this path.
    DIR* d = ::opendir(mountPoint.c_str());
    ASSERT_NE(d, nullptr) << std::strerror(errno);
    ::closedir(d);
    // The dead mount went, not just covered: one drive entry at the mount point.
    int entries = 0;
    for (const auto& e : parseMountTable(readMountInfo()))
        if (e.mountPoint == mountPoint.string()) ++entries;
    EXPECT_EQ(entries, 1);
    EXPECT_TRUE(drive.unmountDrive(false));
    EXPECT_TRUE(processEnds(second));
}

TEST_F(FuseMountControlTest, AnUnmountFromOutsideLeavesTheDriveOff) {
    DriveMount drive(*control, resource, [this] { return mountPoint; }, {});
    drive.mountDrive();
    EXPECT_TRUE(control->listed(mountPoint));
    const pid_t daemon = control->daemonOf(mountPoint);
    ASSERT_GT(daemon, 0);
    // Someone else's plain unmount (the README's command).
    ASSERT_NO_THROW(runTool("fusermount3", {"-u", mountPoint.string()}));
    EXPECT_FALSE(control->listed(mountPoint));
    EXPECT_EQ(drive.isMounted(), std::nullopt);
    EXPECT_TRUE(drive.leftOff());
    EXPECT_TRUE(processEnds(daemon));
}

TEST_F(FuseMountControlTest, TheGuardMakesAPlainUnmountBusyAndLetsTheOwnUnmountThrough) {
    DriveMount drive(*control, resource, [this] { return mountPoint; }, {});
    std::vector<std::string> notices;
    EjectGuard guard(drive, *control, [&](const std::string& t) { notices.push_back(t); });
    // Installed before the mount, so the guard is in place when the drive comes up.
    guard.install();
    drive.mountDrive();
    guard.publishPending({1, 0, 0, ""});
    ASSERT_TRUE(guard.holding());
    try {
        runTool("fusermount3", {"-u", mountPoint.string()});
        ADD_FAILURE() << "unmounted while held";
    } catch (const MountError& e) {
        // The tool's own words are checked, so the refusal comes from the held mount and not from
        // some other error.
        EXPECT_NE(std::string(e.what()).find("busy"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(drive.isMounted());
    // With nothing pending the guard lets go, and a plain unmount works again; the
    // application's own unmount goes through while work is pending.
    guard.publishPending({});
    EXPECT_FALSE(guard.holding());
    // Work in the second count alone is enough to make the guard hold.
    guard.publishPending({0, 1, 0, ""});
    ASSERT_TRUE(guard.holding());
    const pid_t daemon = control->daemonOf(mountPoint);
    // Not forced, and still it succeeds while work is pending: the hold must be let go on the way,
    // or this unmount would be busy like the tool's above.
    EXPECT_TRUE(drive.unmountDrive(false));
    EXPECT_EQ(typeAt(mountPoint), "");
    EXPECT_FALSE(guard.holding());
    EXPECT_TRUE(processEnds(daemon));
    EXPECT_TRUE(notices.empty());
}

TEST_F(FuseMountControlTest, ALazyDetachPastTheGuardIsLetGoAndTold) {
    DriveMount drive(*control, resource, [this] { return mountPoint; }, {});
    std::vector<std::string> notices;
    EjectGuard guard(drive, *control, [&](const std::string& t) { notices.push_back(t); });
    guard.install();
    drive.mountDrive();
    const pid_t daemon = control->daemonOf(mountPoint);
    guard.publishPending({2, 0, 0, ""});
    ASSERT_TRUE(guard.holding());
    EXPECT_FALSE(control->heldRootDetached());
    // A lazy unmount doesn't stop at a busy mount, so the hold can't prevent it; it only keeps the
    // detached file system alive.
    detach(mountPoint);
    EXPECT_TRUE(control->heldRootDetached());
    // The detach is noticed here: the guard lets go and tells the user once, with the counts that
    // were pending.
    guard.check();
    EXPECT_FALSE(guard.holding());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], EjectGuard::refusalMessage({2, 0, 0, ""}));
    // Let go, the detached drive ends.
    EXPECT_TRUE(processEnds(daemon));
}

TEST_F(FuseMountControlTest, AForcedUnmountGoesWhateverIsOpen) {
    mount();
    const pid_t daemon = control->daemonOf(mountPoint);
    // This open folder is what makes the plain unmount below return false and leave the drive
    // working. It stays open past the forced one, so the daemon's end can't be owed to its being
    // closed.
    const int fd = ::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(control->unmount(mountPoint, false));
    EXPECT_TRUE(control->mountFlags(mountPoint));
    EXPECT_TRUE(control->unmount(mountPoint, true));
    EXPECT_EQ(typeAt(mountPoint), "");
    // The daemon was told to stop, even with the folder still open.
    EXPECT_TRUE(processEnds(daemon));
    ::close(fd);
}

}  // namespace
}  // namespace tarvel::testing

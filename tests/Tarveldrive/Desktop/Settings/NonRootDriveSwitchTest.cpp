// As a user who may not open /dev/fuse, a failed turn-on shows the readiness guide's
// advice from this system's own probe, never libfuse's raw words.
#include "Tarveldrive/Desktop/Fuse/SystemFuseProbe.h"
#include "Tarveldrive/Model/Settings/DriveSwitch.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvel::app {
namespace {

constexpr uid_t kNobody = 65534;

TEST(NonRootDriveSwitchTest, ADeviceTheUserCannotOpenGivesTheGuidesAdvice) {
    struct stat device {};
    if (::stat("/dev/fuse", &device) != 0) GTEST_SKIP() << "no /dev/fuse here";
    // Others need both read and write for the test to be pointless: mode 0666 skips it, while 0660
    // lets it run.
    if ((device.st_mode & (S_IROTH | S_IWOTH)) == (S_IROTH | S_IWOTH))
        GTEST_SKIP() << "every user may open /dev/fuse here";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    tarvel::testing::TempDir dir{"td-nonroot"};
    const std::string mountPoint = (dir.path() / "Tarvel Drive").string();

    // Dropping root cannot be undone, so it happens in a forked child that reports back only
    // through its exit status.
    const int status = tarvel::testing::runInChild([&] {
        // Order matters: the extra groups and the group id can be changed only while still root. A
        // leftover group could also open the device through its group permission.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return false;
        FakeClock clock;
        MainQueue queue(clock);
        Background background(queue, 0);
        SystemFuseProbe probe;
        // The drive refused as a user outside the fuse group sees it, probed for real.
        struct Refused final : DriveSwitch::Program {
            SystemFuseProbe& fuse;
            const std::string& mountPoint;
            int guides = 0;
            Refused(SystemFuseProbe& p, const std::string& m) : fuse(p), mountPoint(m) {}
            // Not mounted, yet ready to mount: nothing before mountDrive() gives a reason to stop,
            // so the failure comes from the mount itself.
            bool mountedNow() override { return false; }
            std::optional<MountControl::Flags> mountFlags() override { return std::nullopt; }
            bool readyToMount() override { return true; }
            void mountDrive() override {
                throw std::runtime_error(
                    "/usr/bin/tarveldrive-fs failed (1): fuse: failed to open /dev/fuse: Permission denied");
            }
            // The one answer that is not canned: the real probe runs under the child's reduced
            // rights.
            FuseReadiness probe() override { return fuse.probe(mountPoint, false); }
            std::string toolPath() override { return "/usr/bin/tarveldrive-fs"; }
            bool updaterInstalling() override { return false; }
            void showGuide() override { ++guides; }
            void track(const std::string&) override {}
            Task<bool> driveIdle() override { co_return true; }
            std::optional<std::string> remount(bool) override { return std::nullopt; }
        };
        auto refused = std::make_shared<Refused>(probe, mountPoint);
        // Stays valid after the card takes its own share, because the local pointer keeps the
        // program alive to the end of the lambda.
        const int& guides = refused->guides;
        DriveSwitch card(queue, background, Defaults(dir.path()), refused);
        card.turnDriveOn();
        // Runs the work that turning on has queued, so the text and counters below are read after
        // it has settled.
        queue.drain();
        const std::string shown = card.detail();
        const bool advice =
            shown == "off · this computer needs a change first: you may not read and write /dev/fuse (we'll show you how).";
        if (!advice) std::fprintf(stderr, "shown: %s\n", shown.c_str());
        // Besides the wording, the guide must have opened exactly once and the card must no longer
        // say it is mounting.
        return advice && guides == 1 && !card.mounting.get();
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace tarvel::app

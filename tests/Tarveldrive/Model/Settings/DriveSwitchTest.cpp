// The drive card over a mount table read from a file the test writes: the watcher,
// "drive_enabled" sent once per computer, turning the drive on and its failures, the
// noexec fix.
#include "Tarveldrive/Model/Settings/DriveSwitch.h"

#include "Tarveldrive/Desktop/Mount/MountTable.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <sys/statvfs.h>

namespace tarvel::app {
namespace {

const std::string kTool = "/usr/lib/tarveldrive/tarveldrive-fs";

class DriveSwitchTest : public ::testing::Test {
protected:
    tarvel::testing::TempDir dir{"td-switch"};
    FakeClock clock;
    MainQueue queue{clock};
    Background background{queue, 0};
    std::filesystem::path mountInfo = dir.path() / "mountinfo";
    std::filesystem::path mountPoint = dir.path() / "Tarvel Drive";
    std::vector<std::string> events;
    int mounts = 0;
    int guides = 0;
    int stateChanges = 0;
    bool ready = true;
    bool installing = false;
    std::function<void()> mountAnswer = [] {};
    FuseReadiness readiness{{{FuseCheck::kernelModule, true, "", ""}, {FuseCheck::deviceAccess, true, "", ""}}};
    std::optional<std::string> remountAnswer;
    bool idle = true;
    std::vector<bool> remountedWith;  // the idle answer each fix ran with

    DriveSwitchTest() { writeTable(false); }

    void writeTable(bool mounted, const std::string& options = "rw,nosuid,nodev,relatime") {
        std::ofstream out(mountInfo);
        out << "22 1 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n";
        if (mounted) {
            std::string escaped = mountPoint.string();
            for (size_t at = escaped.find(' '); at != std::string::npos; at = escaped.find(' ', at))
                escaped.replace(at, 1, "\\040");
            out << "97 29 0:52 / " << escaped << " " << options << " shared:51 - fuse.tarveldrive tarveldrive "
                << "rw,user_id=1000,group_id=1000\n";
        }
    }

    std::optional<MountControl::Flags> flags() {
        auto entry = entryAt(parseMountTable(readMountInfo(mountInfo)), mountPoint);
        if (!entry || entry->type != kDriveMountType) return std::nullopt;
        return mountFlagsOf(entry->options);
    }

    // The card's program side over this fixture's state; `mountedNow` is the state the
    // pane is made with.
    struct FakeProgram final : DriveSwitch::Program {
        DriveSwitchTest& t;
        bool mountedAtStart;
        FakeProgram(DriveSwitchTest& test, bool mounted) : t(test), mountedAtStart(mounted) {}
        bool mountedNow() override { return mountedAtStart; }
        std::optional<MountControl::Flags> mountFlags() override { return t.flags(); }
        bool readyToMount() override { return t.ready; }
        void mountDrive() override {
            ++t.mounts;
            t.mountAnswer();
        }
        FuseReadiness probe() override { return t.readiness; }
        std::string toolPath() override { return kTool; }
        bool updaterInstalling() override { return t.installing; }
        void showGuide() override { ++t.guides; }
        void track(const std::string& e) override { t.events.push_back(e); }
        Task<bool> driveIdle() override { co_return t.idle; }
        std::optional<std::string> remount(bool driveIdle) override {
            t.remountedWith.push_back(driveIdle);
            return t.remountAnswer;
        }
    };
    std::shared_ptr<DriveSwitch::Program> program(bool mountedNow) {
        return std::make_shared<FakeProgram>(*this, mountedNow);
    }
    Defaults defaults() { return Defaults(dir.path() / "config"); }
    // Counts the card's changes of state (the pane redraws on each).
    Subscription countChanges(DriveSwitch& card) {
        return card.driveOn.observe([this](bool) { ++stateChanges; });
    }
};

TEST_F(DriveSwitchTest, TheWatcherSendsDriveEnabledOnceWhenItSeesTheDriveComeOn) {
    DriveSwitch card(queue, background, defaults(), program(false));
    Subscription changes = countChanges(card);
    card.watchDrive();
    queue.drain();
    EXPECT_FALSE(card.driveOn.get());
    EXPECT_EQ(card.detail(), "off · this computer needs your ok once.");

    card.driveError.set("couldn't turn it on: stale");
    writeTable(true);
    clock.advance(DriveSwitch::watchInterval);
    EXPECT_TRUE(card.driveOn.get());
    EXPECT_EQ(card.driveError.get(), std::nullopt) << "a stale error is cleared";
    EXPECT_EQ(card.detail(), "on · in your file manager's sidebar");
    EXPECT_EQ(events, std::vector<std::string>{"drive_enabled"});
    EXPECT_EQ(stateChanges, 1);

    // Off and on again: never a second time on this computer.
    writeTable(false);
    clock.advance(DriveSwitch::watchInterval);
    EXPECT_FALSE(card.driveOn.get());
    writeTable(true);
    clock.advance(DriveSwitch::watchInterval);
    EXPECT_TRUE(card.driveOn.get());
    EXPECT_EQ(events.size(), 1u);

    // Another pane later, even a new one, sends nothing either.
    card.stop();
    writeTable(false);
    DriveSwitch again(queue, background, defaults(), program(false));
    again.watchDrive();
    writeTable(true);
    clock.advance(DriveSwitch::watchInterval);
    EXPECT_TRUE(again.driveOn.get());
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(DriveSwitchTest, APaneOpenedWithTheDriveOnSendsNothing) {
    writeTable(true);
    DriveSwitch card(queue, background, defaults(), program(true));
    Subscription changes = countChanges(card);
    card.watchDrive();
    clock.advance(DriveSwitch::watchInterval * 3);
    EXPECT_TRUE(card.driveOn.get());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(stateChanges, 0);
}

TEST_F(DriveSwitchTest, TheWatcherStopsWithThePane) {
    DriveSwitch card(queue, background, defaults(), program(false));
    card.watchDrive();
    card.stop();
    writeTable(true);
    clock.advance(DriveSwitch::watchInterval * 2);
    EXPECT_FALSE(card.driveOn.get());
    {
        DriveSwitch gone(queue, background, defaults(), program(false));
        gone.watchDrive();
    }
    clock.advance(DriveSwitch::watchInterval * 2);  // nothing of it runs any more
    EXPECT_TRUE(events.empty());
}

TEST_F(DriveSwitchTest, ANoexecMountOffersTheFix) {
    writeTable(true, "rw,nosuid,nodev,noexec,relatime");
    DriveSwitch card(queue, background, defaults(), program(true));
    card.watchDrive();
    queue.drain();
    EXPECT_TRUE(card.noExec.get());
    remountAnswer = "something on the drive is still open";
    card.fix();
    EXPECT_TRUE(card.fixing.get());
    queue.drain();
    EXPECT_EQ(card.fixMessage.get(), "something on the drive is still open");
    EXPECT_FALSE(card.fixing.get());
    idle = false;
    card.fix();
    queue.drain();
    EXPECT_EQ(remountedWith, (std::vector<bool>{true, false})) << "the fix takes the idle test asked just before";
    writeTable(true);
    clock.advance(DriveSwitch::watchInterval);
    EXPECT_FALSE(card.noExec.get());
    writeTable(false);
    clock.advance(DriveSwitch::watchInterval);
    EXPECT_FALSE(card.noExec.get());
}

TEST_F(DriveSwitchTest, TurningOnNeedsEncryptionChosen) {
    ready = false;
    DriveSwitch card(queue, background, defaults(), program(false));
    card.turnDriveOn();
    EXPECT_EQ(mounts, 0);
    EXPECT_FALSE(card.mounting.get());
    EXPECT_EQ(card.detail(), "off · choose your encryption first.");
    EXPECT_EQ(guides, 0);
}

TEST_F(DriveSwitchTest, TurningOnMountsAndTheWatcherShowsIt) {
    DriveSwitch card(queue, background, defaults(), program(false));
    card.watchDrive();
    mountAnswer = [this] { writeTable(true); };
    std::vector<bool> mounting;
    Subscription s = card.mounting.observe([&](bool v) { mounting.push_back(v); });
    card.turnDriveOn();
    queue.drain();
    EXPECT_EQ(mounts, 1);
    EXPECT_EQ(mounting, (std::vector<bool>{true, false}));
    EXPECT_EQ(guides, 0);
    EXPECT_FALSE(card.driveOn.get()) << "only the watcher turns the card on";
    clock.advance(DriveSwitch::watchInterval);
    EXPECT_TRUE(card.driveOn.get());
    EXPECT_EQ(events, std::vector<std::string>{"drive_enabled"});
}

TEST_F(DriveSwitchTest, AFailureIsExplainedByTheReadinessProbe) {
    DriveSwitch card(queue, background, defaults(), program(false));
    mountAnswer = [] { throw std::runtime_error(kTool + " failed (1): fuse: device not found, try 'modprobe fuse' first"); };
    card.turnDriveOn();
    queue.drain();
    EXPECT_EQ(card.detail(), "off · couldn't turn it on: fuse: device not found, try 'modprobe fuse' first");
    EXPECT_EQ(guides, 0) << "nothing the guide could show";

    readiness.checks[1] = {FuseCheck::deviceAccess, false, "you can't open /dev/fuse", "sudo usermod -aG fuse me"};
    card.turnDriveOn();
    queue.drain();
    EXPECT_EQ(card.detail(),
              "off · this computer needs a change first: you can't open /dev/fuse (we'll show you how).");
    EXPECT_EQ(guides, 1);

    // While an update installs, no guide opens.
    installing = true;
    card.turnDriveOn();
    queue.drain();
    EXPECT_EQ(guides, 1);
    EXPECT_FALSE(card.mounting.get());
}

TEST_F(DriveSwitchTest, AMountThatReturnsWithoutTheDriveOpensTheGuide) {
    DriveSwitch card(queue, background, defaults(), program(false));
    card.turnDriveOn();
    queue.drain();
    EXPECT_EQ(mounts, 1);
    EXPECT_EQ(guides, 1);
    EXPECT_EQ(card.driveError.get(), std::nullopt);
}

}  // namespace
}  // namespace tarvel::app

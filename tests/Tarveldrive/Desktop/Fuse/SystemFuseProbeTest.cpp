// The readiness probe on a folder laid out like a system root: every check passing,
// each failing one with its words and command, and a real dead mount left by a killed
// file system daemon.
#include "Tarveldrive/Desktop/Fuse/SystemFuseProbe.h"
#include "Tarveldrive/Desktop/Mount/FuseMountControl.h"
#include "Tarveldrive/Desktop/Mount/MountTable.h"
#include "support/ProcessEnd.h"
#include "support/TempHome.h"
#include "support/BuildPaths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvel::testing {
namespace {

using namespace tarvel::app;
namespace fs = std::filesystem;

// The ids the probe is told to judge for, not those the test runs under.
constexpr uid_t kUser = 1000;
constexpr gid_t kUserGroup = 1000;

// Replaces a file that is already there, which the failing cases use to change one file of a
// finished FakeRoot.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// Giving files to other users needs root. The mode is set after the owner because chown can clear
// the set-uid bit that fusermount3 needs. A failed ASSERT leaves only this function; the calling
// test goes on.
void setOwner(const fs::path& p, uid_t uid, gid_t gid, mode_t mode) {
    ASSERT_EQ(::chown(p.c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
}

// A root where a user mount works: FUSE listed, /dev/fuse 0666, a set-uid root
// fusermount3, user_allow_other, and a home the user owns.
struct FakeRoot {
    // The members are initialised in this order, each from the one before, so the folder must stay
    // first.
    TempDir dir{"td-fuseroot"};
    fs::path root = dir.path();
    fs::path home = root / "home" / "u";
    fs::path mountPoint = home / "Tarvel Drive";

    FakeRoot() {
        // fusectl is listed beside fuse, so a search for the bare text "fuse" would find it even
        // where fuse itself is missing; the first failing case below keeps only fusectl.
        write(root / "proc/filesystems", "nodev\tsysfs\nnodev\tproc\n\text4\nnodev\tfuse\nnodev\tfusectl\n");
        write(root / "proc/self/mountinfo", "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n");
        write(root / "dev/fuse", "");
        setOwner(root / "dev/fuse", 0, 0, 0666);
        write(root / "usr/bin/fusermount3", "");
        setOwner(root / "usr/bin/fusermount3", 0, 0, 04755);
        // The blanks around the word are deliberate: the setting must be recognised with them, and
        // the commented line before it ignored.
        write(root / "etc/fuse.conf", "# mount_max = 1000\n  user_allow_other \n");
        fs::create_directories(home);
        setOwner(home, kUser, kUserGroup, 0700);
    }
    SystemFuseProbe probe() const {
        SystemFuseProbe::Options o;
        o.root = root;
        o.uid = kUser;
        // The second group gives the user a way to the device that is neither owner nor primary
        // group; the group test below uses it.
        o.gids = {kUserGroup, 24};
        return SystemFuseProbe(o);
    }
};

// The order matters beyond looks: firstFailure() is what the failing cases read, and the dead
// mount test picks the mount point check by its index.
TEST(SystemFuseProbe, AReadySystemPassesEveryCheckInOrder) {
    FakeRoot r;
    const auto readiness = r.probe().probe(r.mountPoint, true);
    EXPECT_TRUE(readiness.ready());
    EXPECT_EQ(readiness.firstFailure(), nullptr);
    ASSERT_EQ(readiness.checks.size(), 5u);
    const FuseCheck order[] = {FuseCheck::kernelModule, FuseCheck::deviceAccess, FuseCheck::fusermount,
                               FuseCheck::mountPoint, FuseCheck::allowOther};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(readiness.checks[i].check, order[i]);
        EXPECT_TRUE(readiness.checks[i].passed);
        EXPECT_EQ(readiness.checks[i].command, "");
    }
    // The fuse.conf check only when a setting asks for it.
    const auto plain = r.probe().probe(r.mountPoint, false);
    ASSERT_EQ(plain.checks.size(), 4u);
    EXPECT_EQ(plain.checks.back().check, FuseCheck::mountPoint);
}

// Each case starts from a root where everything passes and breaks one thing, then expects that
// check alone to fail, with the exact problem text and repair command. The allow-other check is
// asked for throughout, so its case can fail and the others show it passing.
TEST(SystemFuseProbe, EachFailingCheckCarriesItsCommand) {
    struct Case {
        const char* name;
        std::function<void(FakeRoot&)> breakIt;
        FuseCheck check;
        std::string problem;  // "{mp}" stands for the mount point
        std::string command;
    } cases[] = {
        {"no fuse in the kernel",
         [](FakeRoot& r) { write(r.root / "proc/filesystems", "nodev\tsysfs\nnodev\tfusectl\n\text4\n"); },
         FuseCheck::kernelModule, "the kernel's FUSE module isn't loaded", "sudo modprobe fuse"},
        {"no device", [](FakeRoot& r) { fs::remove(r.root / "dev/fuse"); }, FuseCheck::deviceAccess,
         "/dev/fuse is missing", "sudo modprobe fuse || sudo mknod -m 0666 /dev/fuse c 10 229"},
        {"device for its group only, not the user's",
         [](FakeRoot& r) { setOwner(r.root / "dev/fuse", 0, 5, 0660); }, FuseCheck::deviceAccess,
         "you may not read and write /dev/fuse", "sudo chmod 0666 /dev/fuse"},
        {"device read-only for others", [](FakeRoot& r) { setOwner(r.root / "dev/fuse", 0, 0, 0664); },
         FuseCheck::deviceAccess, "you may not read and write /dev/fuse", "sudo chmod 0666 /dev/fuse"},
        {"no fusermount3", [](FakeRoot& r) { fs::remove(r.root / "usr/bin/fusermount3"); }, FuseCheck::fusermount,
         "fusermount3 isn't installed", "sudo apt install fuse3"},
        {"fusermount3 not set-uid", [](FakeRoot& r) { setOwner(r.root / "usr/bin/fusermount3", 0, 0, 0755); },
         FuseCheck::fusermount, "/usr/bin/fusermount3 isn't set-uid root",
         "sudo chown root:root '/usr/bin/fusermount3' && sudo chmod u+s '/usr/bin/fusermount3'"},
        {"fusermount3 set-uid but not root's",
         [](FakeRoot& r) { setOwner(r.root / "usr/bin/fusermount3", kUser, 0, 04755); }, FuseCheck::fusermount,
         "/usr/bin/fusermount3 isn't set-uid root",
         "sudo chown root:root '/usr/bin/fusermount3' && sudo chmod u+s '/usr/bin/fusermount3'"},
        {"mount point holds files",
         [](FakeRoot& r) {
             write(r.mountPoint / "notes.txt", "mine");
             // Given to the user, so that the files inside are the only thing wrong with the
             // folder.
             setOwner(r.mountPoint, kUser, kUserGroup, 0700);
         },
         FuseCheck::mountPoint, "{mp} holds files the drive would hide", "mv '{mp}' '{mp} (old)'"},
        {"mount point is a file", [](FakeRoot& r) { write(r.mountPoint, "x"); }, FuseCheck::mountPoint,
         "{mp} isn't a folder", "mv '{mp}' '{mp} (old)'"},
        {"mount point is someone else's",
         [](FakeRoot& r) {
             fs::create_directories(r.mountPoint);
             // An empty folder with root as its owner: only the ownership is wrong.
             setOwner(r.mountPoint, 0, 0, 0755);
         },
         FuseCheck::mountPoint, "{mp} isn't yours", "sudo chown \"$USER\" '{mp}'"},
        {"mount point can't be made", [](FakeRoot& r) { setOwner(r.home, 0, 0, 0755); }, FuseCheck::mountPoint,
         "the folder for the drive can't be made", "sudo mkdir -p '{mp}' && sudo chown \"$USER\" '{mp}'"},
        {"another file system mounted there",
         [](FakeRoot& r) {
             fs::create_directories(r.mountPoint);
             // The mount table writes a blank as \040, so the probe must decode the entry before
             // comparing it with "Tarvel Drive". The folder isn't handed to the user here, yet the
             // foreign mount is the problem expected, so it has to be noticed before the owner.
             write(r.root / "proc/self/mountinfo",
                   "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n40 22 0:50 / " + r.mountPoint.parent_path().string() +
                       "/Tarvel\\040Drive rw,nosuid,nodev - fuse.sshfs me@host: rw\n");
         },
         FuseCheck::mountPoint, "something else is mounted at {mp}", "fusermount3 -u -z '{mp}'"},
        {"fuse.conf without the line",
         [](FakeRoot& r) { write(r.root / "etc/fuse.conf", "#user_allow_other\nuser_allow_other_not\n"); },
         FuseCheck::allowOther, "/etc/fuse.conf doesn't allow other users' access",
         "echo user_allow_other | sudo tee -a /etc/fuse.conf"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case, so no damage carries over to the next.
        FakeRoot r;
        c.breakIt(r);
        const auto readiness = r.probe().probe(r.mountPoint, true);
        EXPECT_FALSE(readiness.ready());
        const auto* failure = readiness.firstFailure();
        ASSERT_NE(failure, nullptr);
        auto fill = [&](std::string s) {
            // Replaces every "{mp}", for instance both in "mv '{mp}' '{mp} (old)'". It ends
            // because the path put in doesn't contain "{mp}" itself.
            for (size_t at; (at = s.find("{mp}")) != std::string::npos;) s.replace(at, 4, r.mountPoint.string());
            return s;
        };
        EXPECT_EQ(failure->check, c.check);
        EXPECT_EQ(failure->problem, fill(c.problem));
        EXPECT_EQ(failure->command, fill(c.command));
        // One thing broken: every other check still passes.
        int failedChecks = 0;
        for (const auto& check : readiness.checks) failedChecks += check.passed ? 0 : 1;
        EXPECT_EQ(failedChecks, 1);
    }
}

// Access is judged from the file's mode bits and the ids in the options. Group 24 with 0660 may
// read and write; with 0640 it may only read, which is not enough for a mount.
TEST(SystemFuseProbe, AGroupTheUserIsInMayOpenTheDevice) {
    FakeRoot r;
    setOwner(r.root / "dev/fuse", 0, 24, 0660);  // the user is in group 24
    EXPECT_TRUE(r.probe().probe(r.mountPoint, false).ready());
    setOwner(r.root / "dev/fuse", 0, 24, 0640);
    // With the mode at 0640 the same user in the same group is refused, so write access is checked
    // as well as read.
    EXPECT_EQ(r.probe().probe(r.mountPoint, false).firstFailure()->check, FuseCheck::deviceAccess);
}

// The file system list has no fuse line here, so the folder below sys/module must be enough by
// itself for the kernel check to pass.
TEST(SystemFuseProbe, TheSysModuleFolderAloneShowsTheModule) {
    FakeRoot r;
    write(r.root / "proc/filesystems", "\text4\n");
    fs::create_directories(r.root / "sys/module/fuse");
    EXPECT_TRUE(r.probe().probe(r.mountPoint, false).ready());
}

TEST(SystemFuseProbe, QuotesPathsSoAPastedCommandStaysOneWord) {
    // Inside single quotes the shell expands nothing, so $(...) stays text. A single quote in the
    // path closes the quoting, is written as \' and opens it again: it's becomes 'it'\''s'.
    EXPECT_EQ(SystemFuseProbe::shellQuoted("/home/u/it's $(rm -rf ~)"), "'/home/u/it'\\''s $(rm -rf ~)'");
    FakeRoot r;
    // Unquoted, the part after the semicolon would run as a second command. It is made a plain
    // file so that the probe answers with a command that names the path twice.
    const fs::path odd = r.home / "a'b; echo hi";
    write(odd, "x");
    const auto readiness = r.probe().probe(odd, false);
    ASSERT_NE(readiness.firstFailure(), nullptr);
    EXPECT_EQ(readiness.firstFailure()->command, "mv " + SystemFuseProbe::shellQuoted(odd.string()) + " " +
                                                     SystemFuseProbe::shellQuoted(odd.string() + " (old)"));
}

// A daemon killed under its mount leaves it listed and unusable.
TEST(SystemFuseProbe, ADeadMountIsReportedWithItsUnmountCommand) {
    // This test mounts a real drive through the kernel, so it needs the real device and not a
    // FakeRoot.
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
    TempDir dir("td-deadmount");
    const fs::path resource = dir.path() / "fs", mountPoint = dir.path() / "Tarvel Drive";
    FuseMountControl::Options options;
    options.program = TD_FS_PROGRAM;
    FuseMountControl control(options);
    control.makeFolder(resource);
    control.prepareMountPoint(mountPoint);
    // Whatever happens below, nothing stays mounted and no daemon stays behind.
    struct Cleaner {
        // Declared after the control and the temporary folder, so it is destroyed before them: the
        // mount is gone when the folder is removed.
        fs::path mountPoint;
        // 0 means no daemon to end. It must never reach kill(), where 0 would signal the test's
        // whole process group.
        pid_t daemon = 0;
        void operator()() const {
            // One unmount removes one mount, and several can lie on top of each other at the same
            // place. The table is read again before each try, and four tries bound the loop if the
            // tool keeps failing.
            for (int i = 0; i < 4 && entryAt(parseMountTable(readMountInfo()), mountPoint); ++i) {
                try {
                    // A failure is dropped because this also runs in the destructor, which must
                    // not throw; the next look at the table decides whether to try again.
                    runTool("fusermount3", {"-u", "-z", mountPoint.string()});
                } catch (const MountError&) {
                }
            }
        }
        ~Cleaner() {
            (*this)();
            if (daemon > 0 && ::kill(daemon, SIGKILL) == 0) processEnds(daemon);
        }
    } cleanUp{mountPoint};
    control.runFileSystem(resource, mountPoint);
    const pid_t daemon = control.daemonOf(mountPoint);
    // Stored before the ASSERT, so an early return still ends the daemon.
    cleanUp.daemon = daemon;
    ASSERT_GT(daemon, 0);

    SystemFuseProbe::Options o;
    o.uid = 0;
    // mountFlags() has a value only while the drive answers, which is how the probe can tell its
    // own live drive from a dead mount.
    o.driveLive = [&](const fs::path& p) { return control.mountFlags(p).has_value(); };
    SystemFuseProbe withControl(o);
    // Without this callback the second probe has to recognise the dead mount by itself.
    o.driveLive = nullptr;
    SystemFuseProbe withoutControl(o);
    // Index 3 is the mount point check, the last of the four made when the allow-other check isn't
    // asked for.
    const auto mountCheck = [&](SystemFuseProbe& probe) { return probe.probe(mountPoint, false).checks[3]; };
    EXPECT_TRUE(mountCheck(withControl).passed) << "the live drive itself is no obstacle";

    ::kill(daemon, SIGKILL);
    // The kill only sends the signal; the mount is sure to be dead once the process has ended.
    EXPECT_TRUE(processEnds(daemon));
    // The process is gone and its id may be given to another, so the cleaner must not signal it.
    cleanUp.daemon = 0;
    const FuseCheckResult expected{FuseCheck::mountPoint, false, mountPoint.string() + " is a dead mount",
                                   "fusermount3 -u -z " + SystemFuseProbe::shellQuoted(mountPoint.string())};
    EXPECT_EQ(mountCheck(withControl), expected);
    EXPECT_EQ(mountCheck(withoutControl), expected);
    // Called by hand to clear the mount for the last check. The destructor's second run finds
    // nothing listed and does nothing.
    cleanUp();
    EXPECT_TRUE(mountCheck(withoutControl).passed) << "cleared: an empty folder again";
}

}  // namespace
}  // namespace tarvel::testing

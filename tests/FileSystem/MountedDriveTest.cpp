// The drive through a real kernel mount and real system calls: the root's folders,
// listings with sizes, the refusals of the drive (EPERM, EXDEV, EILSEQ, rename
// flags), extended attributes up to 64 KiB and statvfs. Every mount is removed.
#include "FileReads.h"
#include "DriveFixture.h"
#include "KernelMount.h"
#include "MountedCases.h"

#include "FileSystem/ItemID.h"
#include "Platform/ProcessName.h"
#include "support/Eventually.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <thread>

namespace tarvel::testing {
namespace {

namespace fs = std::filesystem;

class MountedDriveTest : public DriveFixture {
protected:
    void SetUp() override {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
        DriveFixture::SetUp();
        auto& g = cloud(CloudID::google);
        docs = g.server->addFolder({.name = "Docs", .parent = g.rootId});
        g.server->addFile({.name = "a.txt", .parent = docs, .content = "alpha"});
        g.server->addFile({.name = "b.txt", .parent = docs, .content = "bravo!"});
        clip = g.server->addFile({.name = "clip.mp4", .parent = g.rootId, .content = "not really a video"});
        cloud(kSecond).server->addFile({.name = "w.txt", .parent = cloud(kSecond).rootId, .content = "work"});
        open();
        mount = std::make_unique<KernelMount>(*volume, dir.path() / "mnt");
        google = mount->path() / "Google Drive";
        work = mount->path() / settings->folderName(kSecond);
    }
    void TearDown() override {
        if (mount) {
            mount->stop();
            EXPECT_FALSE(mount->watchdogFired());
            EXPECT_EQ(mountTypeAt(mount->path()), "");  // nothing left behind
        }
        mount.reset();
        DriveFixture::TearDown();
    }
    std::string docs, clip;
    std::unique_ptr<KernelMount> mount;
    fs::path google, work;
};

TEST_F(MountedDriveTest, TheRootListsOneFolderPerCloudAndTheMountIsTheDrives) {
    EXPECT_EQ(mountTypeAt(mount->path()), "fuse.tarveldrive");
    EXPECT_EQ(namesIn(mount->path()), (std::set<std::string>{".", "..", "Google Drive", work.filename().string()}));
    struct stat st{};
    ASSERT_EQ(::stat(google.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(st.st_ino, ItemID::topFolder(1));
    ASSERT_EQ(::stat(mount->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, 1u);
}

TEST_F(MountedDriveTest, AListingShowsNamesAndSizesAndCountsItsEntriesAsReferences) {
    EXPECT_EQ(namesIn(google / "Docs"), (std::set<std::string>{".", "..", "a.txt", "b.txt"}));
    // readdirplus handed every entry to the kernel: each holds a reference now.
    const uint64_t a = volume->lookup(volume->lookup(ItemID::topFolder(1), "Docs").id, "a.txt").id;
    EXPECT_GE(volume->references(a), 1u);
    struct stat st{};
    ASSERT_EQ(::stat((google / "Docs" / "b.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 6);
    EXPECT_EQ(st.st_ino, volume->lookup(volume->node(a).parent, "b.txt").id);  // inode = item identifier
    ASSERT_EQ(::stat((work / "w.txt").c_str(), &st), 0);
    EXPECT_EQ(ItemID::tagOf(st.st_ino), tagOf(kSecond));
    EXPECT_EQ(failure([&] { return ::stat((google / "missing").c_str(), &st); }), ENOENT);
}

TEST_F(MountedDriveTest, TheDriveRefusesWhatItCannotHold) {
    for (const auto& c : refusalCases(mount->path(), google, work)) {
        const int got = failure(c.call);
        EXPECT_EQ(got, c.expected(MountedKind::googleDrive)) << c.what << ": " << std::strerror(got);
    }
    EXPECT_EQ(namesIn(google / "Docs"), (std::set<std::string>{".", "..", "a.txt", "b.txt"}));
}

TEST_F(MountedDriveTest, AFoldersTimesFollowTheChangesOfItsEntries) {
    fs::create_directories(google / "Elsewhere");
    expectFolderTimesFollowItsEntries(google / "Docs", google / "Elsewhere");
}

TEST_F(MountedDriveTest, OwnersAndTimesTellTheTruthToTheMillisecond) {
    expectOwnersAndTimesTellTheTruth(google / "Docs" / "a.txt", google / "Docs", google / "Docs" / "new.txt",
                                     std::chrono::milliseconds(1));
}

TEST_F(MountedDriveTest, AServersMillisecondsShowInTheModificationTime) {
    auto& g = cloud(CloudID::google);
    const SystemTime at{std::chrono::milliseconds(1'600'000'000'123)};
    g.server->addFile({.name = "ms.txt", .parent = docs, .content = "m", .createdTime = at});
    const struct stat st = statOf(google / "Docs" / "ms.txt");
    EXPECT_EQ(st.st_mtim.tv_sec, 1'600'000'000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123'000'000);
    EXPECT_EQ(st.st_atim.tv_nsec, 123'000'000);  // never set: the modification time
}

TEST_F(MountedDriveTest, ALinkTargetOfTheLongestPathIsKept) {
    expectTheLongestLinkTargetKept(google / "Docs" / "long");
}

TEST_F(MountedDriveTest, ASixtyFourKibibyteAttributeMakesTheRoundTrip) {
    const auto a = (google / "Docs" / "a.txt").string();
    std::string value(65536, '\0');
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>(i * 7);
    ASSERT_EQ(::setxattr(a.c_str(), "user.x", value.data(), value.size(), XATTR_CREATE), 0) << std::strerror(errno);
    EXPECT_EQ(::getxattr(a.c_str(), "user.x", nullptr, 0), 65536);
    std::string back(65536, 'z');
    ASSERT_EQ(::getxattr(a.c_str(), "user.x", back.data(), back.size()), 65536);
    EXPECT_EQ(back, value);
    char small[10];
    EXPECT_EQ(failure([&] { return int(::getxattr(a.c_str(), "user.x", small, sizeof small)); }), ERANGE);
    EXPECT_EQ(failure([&] { return ::setxattr(a.c_str(), "user.x", "v", 1, XATTR_CREATE); }), EEXIST);
    EXPECT_EQ(failure([&] { return int(::getxattr(a.c_str(), "user.none", small, sizeof small)); }), ENODATA);
    // Namespaces the drive never keeps answer "unsupported", which `ls -l` remembers per device.
    for (const char* other : {"security.selinux", "system.posix_acl_access", "trusted.x"})
        EXPECT_EQ(failure([&] { return int(::getxattr(a.c_str(), other, small, sizeof small)); }), EOPNOTSUPP)
            << other;
    char names[64];
    const auto n = ::listxattr(a.c_str(), names, sizeof names);
    EXPECT_EQ(std::string(names, n > 0 ? n : 0), std::string("user.x\0", 7));
    ASSERT_EQ(::removexattr(a.c_str(), "user.x"), 0);
    EXPECT_EQ(::listxattr(a.c_str(), names, sizeof names), 0);
}

// Reads the start of `path` in a child process named `name`; true when it read.
bool readAs(const char* name, const fs::path& path) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        // Only system calls here: the parent runs threads.
        ::prctl(PR_SET_NAME, name);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        char buf[64];
        const bool ok = fd >= 0 && ::read(fd, buf, sizeof buf) > 0;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(MountedDriveTest, TheProgramThatReadAFileIsRecordedWithItsOpening) {
    MetadataStore store(paths->dbURL(CloudID::google));
    const fs::path path = google / "clip.mp4";
    const auto readBy = [&](const std::optional<std::string>& name) {
        return eventually([&] {
            const std::optional<Item> row = store.item(clip);
            return row && row->lastOpenedAt && row->lastOpenedBy == name;
        });
    };
    // The first opening reads through the drive.
    ASSERT_TRUE(readAs("tumblerd", path));
    EXPECT_TRUE(readBy("tumblerd"));
    // Within the minute, with the content in the kernel's cache: the player's opening
    // is recorded although its reads never reach the drive.
    ASSERT_TRUE(readAs("mpv", path));
    EXPECT_TRUE(readBy("mpv"));
    // A thread with a name of its own reads for its program.
    std::thread([&] {
        ::pthread_setname_np(::pthread_self(), "pool-io");
        EXPECT_EQ(contentsOf(path), "not really a video");
    }).join();
    EXPECT_TRUE(readBy(processName(::getpid())));
}

TEST_F(MountedDriveTest, StatvfsReportsTheDrivesSpaceInFourKibibyteBlocks) {
    struct statvfs st{};
    ASSERT_EQ(::statvfs(mount->path().c_str(), &st), 0);
    EXPECT_EQ(st.f_bsize, 4096u);
    EXPECT_EQ(st.f_namemax, 255u);
    EXPECT_EQ(st.f_bavail, static_cast<fsblkcnt_t>((int64_t(500) << 30) >> 12));
    EXPECT_EQ(st.f_blocks, st.f_bavail);  // no stored quotas: total = free
}

}  // namespace
}  // namespace tarvel::testing

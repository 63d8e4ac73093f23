// The drive through a real kernel mount over two SFTP clouds on a real sshd, built as
// the mount program builds them: settings and stores in a private TARVELDRIVE_HOME,
// the logins in the secret store, each cloud's full service stack (upload engine and
// all). What the drive refuses follows the shared table; what it accepts must reach
// the server.
#include "FileReads.h"
#include "InProcessMount.h"
#include "MountedCases.h"

#include "FileSystem/Clouds.h"
#include "FileSystem/TarvelVolume.h"
#include "SFTP/SFTPCloudSetup.h"
#include "SFTP/SshdFixture.h"
#include "Store/Paths.h"
#include "Store/Settings.h"
#include "tarveldrive_fs/CoreBinding.h"
#include "support/Eventually.h"
#include "support/TempHome.h"

#include <dirent.h>

#include <fstream>
#include <set>
#include <sstream>

namespace tarvel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

class MountedSFTPTest : public InProcessMountTest {
protected:
    static SshdFixture& sshd() {
        static SshdFixture fixture;
        return fixture;
    }

    void SetUp() override {
        InProcessMountTest::SetUp();
        if (IsSkipped()) return;
        serverDir = home() / "server";
        backupDir = home() / "backup";
        fs::create_directories(serverDir / "Docs");
        fs::create_directories(backupDir);
        write(serverDir / "Docs" / "a.txt", "alpha");
        write(serverDir / "Docs" / "b.txt", "bravo!");
        SFTPLogin login = sshd().rootLogin();
        login.folder = serverDir.string();
        const CloudID server = connectSFTPCloud(login, "Server");
        login.folder = backupDir.string();
        const CloudID backup = connectSFTPCloud(login, "Backup");

        bringUpDrive();
        top = mount->path() / clouds->folderName(server);
        other = mount->path() / clouds->folderName(backup);
    }
    fs::path serverDir, backupDir;
    fs::path top, other;
};

TEST_F(MountedSFTPTest, TheRootShowsEachServersFolderWithItsFiles) {
    EXPECT_EQ(namesIn(mount->path()), (std::set<std::string>{".", "..", "Server", "Backup"}));
    EXPECT_EQ(namesIn(top), (std::set<std::string>{".", "..", "Docs"}));
    EXPECT_EQ(namesIn(top / "Docs"), (std::set<std::string>{".", "..", "a.txt", "b.txt"}));
    struct stat st{};
    ASSERT_EQ(::stat((top / "Docs" / "b.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 6);
    EXPECT_EQ(contentsOf(top / "Docs" / "a.txt"), "alpha");
}

TEST_F(MountedSFTPTest, TheDriveRefusesWhatItCannotHold) {
    ASSERT_EQ(namesIn(top / "Docs").size(), 4u);  // listed before the table runs
    for (const auto& c : refusalCases(mount->path(), top, other)) {
        const int got = failure(c.call);
        EXPECT_EQ(got, c.expected(MountedKind::sftp)) << c.what << ": " << std::strerror(got);
    }
    EXPECT_EQ(namesIn(top / "Docs"), (std::set<std::string>{".", "..", "a.txt", "b.txt"}));
    EXPECT_EQ(namesIn(serverDir / "Docs"), (std::set<std::string>{".", "..", "a.txt", "b.txt"}));
}

TEST_F(MountedSFTPTest, AFoldersTimesFollowTheChangesOfItsEntries) {
    fs::create_directories(top / "Elsewhere");
    expectFolderTimesFollowItsEntries(top / "Docs", top / "Elsewhere");
}

TEST_F(MountedSFTPTest, OwnersAndTimesTellTheTruthToTheSecond) {
    expectOwnersAndTimesTellTheTruth(top / "Docs" / "a.txt", top / "Docs", top / "Docs" / "new.txt",
                                     std::chrono::seconds(1));
}

// The copy being written keeps the access time until its upload lands; then the
// store has it.
TEST_F(MountedSFTPTest, AnAccessTimeSetWhileWritingOutlivesTheUpload) {
    const auto file = top / "Docs" / "w.txt";
    const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "hello", 5), 5);
    const struct timespec both[2] = {{1'234'567'890, 0}, {1'300'000'000, 0}};
    ASSERT_EQ(::futimens(fd, both), 0) << std::strerror(errno);
    ASSERT_EQ(::close(fd), 0);
    const auto scratchLeft = [&] {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(paths->scratchRoot(), ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file()) return true;
        return false;
    };
    // A listing of the folder settles the copies whose uploads landed.
    ASSERT_TRUE(eventually([&] {
        namesIn(top / "Docs");
        return contentsOf(serverDir / "Docs" / "w.txt") == "hello" && !scratchLeft();
    })) << "the upload did not land";
    EXPECT_EQ(statOf(file).st_atim.tv_sec, 1'234'567'890);
}

// One writer's successive saves are never taken for a conflict: the server ends
// with the last save under the file's own name and nothing beside it.
TEST_F(MountedSFTPTest, OneWritersQuickSavesLandAsTheLastSave) {
    ASSERT_EQ(namesIn(top / "Docs").size(), 4u);
    const std::string last = saveOneFileOverAndOver(top / "Docs" / "saved.bin", 60);
    std::set<std::string> names;
    ASSERT_TRUE(eventually([&] {
        names = namesIn(serverDir / "Docs");
        return contentsOf(serverDir / "Docs" / "saved.bin") == last && names.size() == 5;
    }, 60s)) << "the server holds " << ::testing::PrintToString(names);
    EXPECT_EQ(namesIn(serverDir / "Docs"), (std::set<std::string>{".", "..", "a.txt", "b.txt", "saved.bin"}));
    EXPECT_TRUE(contentsOf(top / "Docs" / "saved.bin") == last);
    for (const auto& entry : fs::recursive_directory_iterator(serverDir))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tarveldrive-upload")) << entry.path();
}

TEST_F(MountedSFTPTest, ALinkTargetOfTheLongestPathIsKept) {
    expectTheLongestLinkTargetKept(top / "Docs" / "long");
}

// Opens `levels` folders named `name`, each in the one before, from the folder `at`
// (relative opens: the whole path may be longer than PATH_MAX). -1 on failure.
int openChain(const fs::path& at, const std::string& name, int levels) {
    int dir = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < levels && dir >= 0; ++i) {
        const int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(dir);
        dir = next;
    }
    return dir;
}

// Makes folders named `name`, each in the one before, below `at` through the mount,
// while the server path they make (`serverPath`, grown as they are made) leaves
// `room` bytes below PATH_MAX; how many it made.
int makeChain(const fs::path& at, const std::string& name, size_t& serverPath, size_t room) {
    int levels = 0;
    for (; serverPath + name.size() + 1 + room < PATH_MAX; ++levels, serverPath += name.size() + 1) {
        const int dir = openChain(at, name, levels);
        EXPECT_GE(dir, 0) << std::strerror(errno);
        const int made = ::mkdirat(dir, name.c_str(), 0755);
        EXPECT_EQ(made, 0) << "level " << levels << ": " << std::strerror(errno);
        ::close(dir);
        if (dir < 0 || made != 0) break;
    }
    return levels;
}

// The server's path is longer than the drive's, so a change the kernel lets through
// can still make a path the server cannot take: the drive answers ENAMETOOLONG itself
// at the first level whose server path reaches PATH_MAX, and not before.
TEST_F(MountedSFTPTest, APathTooLongForTheServerIsRefusedBeforeAskingIt) {
    const std::string name(200, 'd');
    size_t serverPath = serverDir.string().size();
    const int levels = makeChain(top, name, serverPath, 0);
    ASSERT_GT(levels, 10);
    const int dir = openChain(top, name, levels);
    ASSERT_GE(dir, 0);
    EXPECT_EQ(failure([&] { return ::mkdirat(dir, name.c_str(), 0755); }), ENAMETOOLONG);
    EXPECT_EQ(failure([&] { return ::symlinkat("t", dir, name.c_str()); }), ENAMETOOLONG);
    // A name that just fits is made.
    if (serverPath + 2 < PATH_MAX) {
        const std::string shorter(PATH_MAX - 2 - serverPath, 's');
        EXPECT_EQ(failure([&] { return ::mkdirat(dir, shorter.c_str(), 0755); }), 0) << shorter.size();
    }
    ::close(dir);
    const int onServer = openChain(serverDir, name, levels);
    ASSERT_GE(onServer, 0);
    struct stat st{};
    EXPECT_EQ(failure([&] { return ::fstatat(onServer, name.c_str(), &st, AT_SYMLINK_NOFOLLOW); }), ENOENT);
    ::close(onServer);
}

// A folder that fitted until its top folder was renamed to a longer name: the server
// holds it but cannot be asked to remove it by its path.
TEST_F(MountedSFTPTest, RemovingAFolderWhosePathOutgrewTheServerIsRefused) {
    const std::string name(200, 'd');
    ASSERT_EQ(::mkdir((top / "a").c_str(), 0755), 0);
    size_t serverPath = (serverDir / "a").string().size();
    const int levels = makeChain(top / "a", name, serverPath, 2);  // room for "/c"
    ASSERT_GT(levels, 10);
    const int deepest = openChain(top / "a", name, levels);
    ASSERT_GE(deepest, 0);
    ASSERT_EQ(::mkdirat(deepest, "c", 0755), 0) << std::strerror(errno);
    const std::string longer = "a" + std::string(name.size(), 'x');
    ASSERT_EQ(::rename((top / "a").c_str(), (top / longer).c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(failure([&] { return ::unlinkat(deepest, "c", AT_REMOVEDIR); }), ENAMETOOLONG);
    ::close(deepest);
    const int onServer = openChain(serverDir / longer, name, levels);
    ASSERT_GE(onServer, 0);
    struct stat st{};
    EXPECT_EQ(::fstatat(onServer, "c", &st, 0), 0);  // never asked
    ::close(onServer);
}

TEST_F(MountedSFTPTest, ABigFileReadsByteExact) {
    std::string content(10 << 20, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) ^ (i >> 11));
    write(serverDir / "big.bin", content);
    // Made on the server before the drive's first listing of the folder.
    ASSERT_TRUE(fs::exists(top / "big.bin"));
    EXPECT_TRUE(contentsOf(top / "big.bin") == content);  // no 10 MiB dump on a mismatch
}

TEST_F(MountedSFTPTest, WhatTheToolsChangeReachesTheServer) {
    ASSERT_EQ(namesIn(top / "Docs").size(), 4u);
    write(top / "Docs" / "new.txt", "hello");
    fs::create_directories(top / "a" / "b" / "c");
    fs::copy(top / "Docs", top / "a" / "copy", fs::copy_options::recursive);
    fs::rename(top / "a" / "copy", top / "moved");
    fs::create_symlink("../Docs/a.txt", top / "moved" / "link");
    ASSERT_EQ(::rename((top / "Docs" / "b.txt").c_str(), (top / "Docs" / "B.txt").c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(contentsOf(top / "moved" / "link"), "alpha");

    const auto onServer = [&] {
        std::error_code ec;
        return contentsOf(serverDir / "Docs" / "new.txt") == "hello" && fs::is_directory(serverDir / "a" / "b" / "c") &&
               contentsOf(serverDir / "moved" / "new.txt") == "hello" && contentsOf(serverDir / "moved" / "a.txt") == "alpha" &&
               !fs::exists(serverDir / "a" / "copy") && fs::read_symlink(serverDir / "moved" / "link", ec) == "../Docs/a.txt" &&
               namesIn(serverDir / "Docs") == std::set<std::string>{".", "..", "a.txt", "B.txt", "new.txt"};
    };
    EXPECT_TRUE(eventually(onServer)) << "the changes did not all reach the server";

    EXPECT_GT(fs::remove_all(top / "a"), 0u);
    EXPECT_FALSE(fs::exists(top / "a"));
    EXPECT_TRUE(eventually([&] { return !fs::exists(serverDir / "a"); }));
    EXPECT_TRUE(fs::exists(serverDir / "moved" / "new.txt"));
}

}  // namespace
}  // namespace tarvel::testing

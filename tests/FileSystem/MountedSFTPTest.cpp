// The drive through a real kernel mount over two SFTP clouds on a real sshd, built as
// the mount program builds them: settings and stores in a private TARVELDRIVE_HOME,
// the logins in the secret store, each cloud's full service stack (upload engine and
// all). What the drive refuses follows the shared table; what it accepts must reach
// the server.
#include "FileReads.h"
#include "MountTeardown.h"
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

class MountedSFTPTest : public TempHome {
protected:
    static SshdFixture& sshd() {
        static SshdFixture fixture;
        return fixture;
    }

    void SetUp() override {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
        TempHome::SetUp();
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

        const auto appGroup = Paths::bundleAppGroup();
        paths = std::make_unique<Paths>(Paths::forAppGroup(appGroup));
        clouds = std::make_unique<Clouds>(Settings::forAppGroup(appGroup), *paths, makeCoreFactory(*paths));
        clouds->startAll();
        volume = std::make_unique<TarvelVolume>(*clouds, TarvelVolume::LinkPlaces{home() / "mnt", home() / "home"});
        mount = std::make_unique<KernelMount>(*volume, home() / "mnt");
        top = mount->path() / clouds->folderName(server);
        other = mount->path() / clouds->folderName(backup);
    }
    void TearDown() override {
        takeDown(mount, volume, clouds);
        TempHome::TearDown();
    }

    fs::path serverDir, backupDir;
    std::unique_ptr<Paths> paths;
    std::unique_ptr<Clouds> clouds;
    std::unique_ptr<TarvelVolume> volume;
    std::unique_ptr<KernelMount> mount;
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

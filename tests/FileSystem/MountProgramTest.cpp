// The mount program as the application runs it: its answer for a bad resource, a
// mount the MCP server recognises as the drive, an exit once unmounted, a killed
// daemon whose dead mount the next start clears, and files closed just before a
// kill that the next start still uploads.
#include "GoogleCloudSetup.h"
#include "KernelMount.h"
#include "Platform/FileOps.h"
#include "SFTP/SFTPCloudSetup.h"
#include "SFTP/SshdFixture.h"
#include "Store/Paths.h"
#include "Store/Settings.h"
#include "support/FakeJournal.h"
#include "support/Eventually.h"
#include "support/ProcessEnd.h"
#include "support/TempHome.h"
#include "tarveldrive_fs/FuseAdapter.h"
#include "tarveldrive_mcp/MountInfo.h"
#include "support/BuildPaths.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

extern char** environ;

namespace tarvel::testing {
namespace {

namespace fs = std::filesystem;

struct ProgramRun {
    int code = -1;
    std::string err;
};

ProgramRun runProgram(const std::vector<std::string>& args, const fs::path& errFile) {
    std::vector<std::string> all = {TD_FS_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    ProgramRun r;
    if (posix_spawn(&pid, TD_FS_PROGRAM, &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream in(errFile);
    std::stringstream text;
    text << in.rdbuf();
    r.err = text.str();
    return r;
}

// The daemon serving a mount point: the process whose command line names both.
// A process's command line; empty once it ended (its entry then answers reads with
// ESRCH, which a stream would throw on).
std::string commandLineOf(const fs::path& procEntry) {
    const int fd = ::open((procEntry / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

pid_t daemonOf(const fs::path& mountPoint) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string cmd = commandLineOf(entry.path());
        if (cmd.find(fs::path(TD_FS_PROGRAM).filename().string()) != std::string::npos &&
            cmd.find(mountPoint.string() + '\0') != std::string::npos)
            return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

// The files (not folders, not trashed) at the top of the local Google Drive, by name.
std::map<std::string, std::string> filesAtTop(LocalGoogleCloud& cloud) {
    std::map<std::string, std::string> files;
    for (const auto& f : cloud.server().children(cloud.rootId()))
        if (!f.trashed && !f.isFolder()) files[f.name] = f.content;
    return files;
}

class MountProgramTest : public TempHome {
protected:
    void SetUp() override {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
        TempHome::SetUp();
        resource = home() / "fs";
        mountPoint = home() / "mnt";
        fs::create_directories(resource);
        fs::create_directories(mountPoint);
    }
    void TearDown() override {
        if (!mountPoint.empty() && !mountTypeAt(mountPoint).empty()) {
            ADD_FAILURE() << "a mount was left behind";
            lazyUnmount(mountPoint);
        }
        if (pid_t pid = mountPoint.empty() ? 0 : daemonOf(mountPoint)) ::kill(pid, SIGKILL);
        TempHome::TearDown();
    }
    ProgramRun start() { return runProgram({resource.string(), mountPoint.string()}, home() / "stderr.txt"); }
    // Kills the mount's daemon with SIGKILL and waits until it has ended.
    void killDaemon() {
        const pid_t pid = daemonOf(mountPoint);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        ASSERT_TRUE(processEnds(pid));
    }

    fs::path resource, mountPoint;
};

TEST_F(MountProgramTest, ABadResourceOrMountPointExits22WithAMessage) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{(home() / "missing").string(), mountPoint.string()}, "resource"},
        {{resource.string(), (home() / "nowhere").string()}, "mount point"},
        {{resource.string()}, "usage"},
    };
    for (const auto& c : cases) {
        auto r = runProgram(c.args, home() / "stderr.txt");
        EXPECT_EQ(r.code, 22) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(mountTypeAt(mountPoint), "");
}

// The super-block options /proc/self/mountinfo gives the mount point.
std::string superOptionsAt(const fs::path& mountPoint) {
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, parent, dev, root, point;
        fields >> id >> parent >> dev >> root >> point;
        if (point != mountPoint.string()) continue;
        const auto dash = line.find(" - ");
        if (dash == std::string::npos) return "";
        std::istringstream rest(line.substr(dash + 3));
        std::string type, source, options;
        rest >> type >> source >> options;
        return options;
    }
    return "";
}

bool hasOption(const std::string& options, const std::string& option) {
    return ("," + options + ",").find("," + option + ",") != std::string::npos;
}

// Names the journal socket the daemon started meanwhile logs to.
struct JournalSocketScope {
    explicit JournalSocketScope(const fs::path& p) { ::setenv("TARVELDRIVE_JOURNAL_SOCKET", p.c_str(), 1); }
    ~JournalSocketScope() { ::unsetenv("TARVELDRIVE_JOURNAL_SOCKET"); }
};

// Mounts, unmounts and waits for the daemon to end, so all it logged has been sent.
void mountAndUnmount(const std::function<ProgramRun()>& start, const fs::path& mountPoint) {
    auto r = start();
    ASSERT_EQ(r.code, 0) << r.err;
    const pid_t daemon = daemonOf(mountPoint);
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(lazyUnmount(mountPoint), 0);
    ASSERT_TRUE(processEnds(daemon));
}

TEST_F(MountProgramTest, TheDaemonLogsToTheJournalWhenOneRuns) {
    FakeJournal journal(home() / "journal");
    ASSERT_TRUE(journal.bound());
    {
        JournalSocketScope scope(home() / "journal");
        mountAndUnmount([&] { return start(); }, mountPoint);
    }
    const auto messages = journal.messages();
    const auto logged = [&](const std::string& text) {
        return std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
            return m.size() > text.size() && m.compare(m.size() - text.size(), text.size(), text) == 0;
        });
    };
    EXPECT_TRUE(logged(":fs] fs: mounted"));
    EXPECT_TRUE(logged(":fs] fs: unmounting"));
    EXPECT_FALSE(fs::exists(home() / "data" / "Logs"));
}

TEST_F(MountProgramTest, WithoutAJournalTheDaemonLogsToAFileInTheDataFolder) {
    {
        JournalSocketScope scope(home() / "no-journal");
        mountAndUnmount([&] { return start(); }, mountPoint);
    }
    std::ifstream in(home() / "data" / "Logs" / "tarveldrive.log");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find(":fs] fs: mounted\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find(":fs] fs: unmounting\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find(" info [com.tarveldrive"), std::string::npos) << text.str();
}

TEST_F(MountProgramTest, OtherUsersAreAllowedOnlyWhenTheSettingSaysSo) {
    for (bool allowed : {false, true}) {
        Settings::forAppGroup(Paths::bundleAppGroup()).setAllowOtherUsers(allowed);
        auto r = start();
        ASSERT_EQ(r.code, 0) << r.err;
        const pid_t daemon = daemonOf(mountPoint);
        const std::string options = superOptionsAt(mountPoint);
        EXPECT_EQ(hasOption(options, "allow_other"), allowed) << options;
        EXPECT_TRUE(hasOption(options, "default_permissions")) << options;
        ASSERT_EQ(lazyUnmount(mountPoint), 0);
        ASSERT_TRUE(processEnds(daemon));
    }
}

// Only root may allow other users without the FUSE configuration's consent.
TEST(AllowOtherTest, ARefusalNamesTheMissingLineOfTheConfiguration) {
    TempDir dir;
    struct Case {
        const char* what;
        const char* config;  // nullptr: no file
        uid_t uid;
        bool refused;
    } cases[] = {
        {"root needs no line", "", 0, false},
        {"a user with the line", "# comment\nmount_max = 1000\nuser_allow_other\n", 1000, false},
        {"the line indented, with a carriage return", "  user_allow_other \r\n", 1000, false},
        {"a commented line", "#user_allow_other\n", 1000, true},
        {"an empty file", "", 1000, true},
        {"no file", nullptr, 1000, true},
        {"a longer word", "user_allow_other_not\n", 1000, true},
    };
    for (const auto& c : cases) {
        const fs::path conf = dir.path() / "fuse.conf";
        fs::remove(conf);
        if (c.config) std::ofstream(conf) << c.config;
        const auto refusal = FuseAdapter::allowOtherRefusal(c.uid, conf);
        EXPECT_EQ(refusal.has_value(), c.refused) << c.what;
        if (refusal) {
            EXPECT_NE(refusal->find(conf.string()), std::string::npos) << *refusal;
            EXPECT_NE(refusal->find("\"user_allow_other\""), std::string::npos) << *refusal;
        }
    }
}

TEST_F(MountProgramTest, TheParentReturnsOnceMountedAndTheDaemonEndsAfterTheUnmount) {
    auto r = start();
    ASSERT_EQ(r.code, 0) << r.err;
    // Mounted by the time the parent returned, and recognised by the MCP server.
    EXPECT_EQ(mcp::mountTypeOf(mountPoint.string(), mcp::readMountInfo()), mcp::kDriveMountType);
    const pid_t daemon = daemonOf(mountPoint);
    ASSERT_GT(daemon, 0);
    DIR* d = ::opendir(mountPoint.c_str());
    ASSERT_NE(d, nullptr);
    ::closedir(d);
    ASSERT_EQ(lazyUnmount(mountPoint), 0);
    EXPECT_TRUE(processEnds(daemon));
    EXPECT_EQ(mountTypeAt(mountPoint), "");
}

TEST_F(MountProgramTest, AKilledDaemonLeavesNothingARestartCannotClear) {
    ASSERT_EQ(start().code, 0);
    ASSERT_NO_FATAL_FAILURE(killDaemon());
    struct stat st{};
    EXPECT_EQ(::stat(mountPoint.c_str(), &st), -1);
    EXPECT_EQ(errno, ENOTCONN);
    auto r = start();
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(::stat(mountPoint.c_str(), &st), 0);
    const pid_t second = daemonOf(mountPoint);
    ASSERT_EQ(lazyUnmount(mountPoint), 0);
    EXPECT_TRUE(processEnds(second));
}


// New files whose closes returned are never lost to a kill of the daemon right after,
// however far their staging got: the next start uploads each whole, under its own
// name, once.
TEST_F(MountProgramTest, FilesClosedJustBeforeAKillAreUploadedAfterTheNextStart) {
    LocalGoogleCloud cloud(home() / "config.json");
    auto r = start();
    ASSERT_EQ(r.code, 0) << r.err;
    const fs::path folder = mountPoint / Settings::forAppGroup(Paths::bundleAppGroup()).folderName(CloudID::google);
    ASSERT_TRUE(eventually([&] { return fs::is_directory(folder); }));
    constexpr int kFiles = 40;
    auto text = [](int i) { return "file " + std::to_string(i) + " " + std::string(size_t(i) * 97, char('a' + i % 26)); };
    for (int i = 0; i < kFiles; ++i) {
        const fs::path file = folder / ("f" + std::to_string(i) + ".txt");
        const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const std::string bytes = text(i);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        ASSERT_EQ(::close(fd), 0) << std::strerror(errno);
    }
    ASSERT_NO_FATAL_FAILURE(killDaemon());

    r = start();
    ASSERT_EQ(r.code, 0) << r.err;
    const pid_t second = daemonOf(mountPoint);
    std::string last;
    auto landed = [&] {
        const std::map<std::string, std::string> onServer = filesAtTop(cloud);
        std::map<std::string, std::string> want;
        for (int i = 0; i < kFiles; ++i) want["f" + std::to_string(i) + ".txt"] = text(i);
        last.clear();
        for (const auto& [name, content] : onServer)
            if (!want.count(name) || want[name] != content) last += name + " ";
        return onServer == want;
    };
    EXPECT_TRUE(eventually(landed, std::chrono::seconds(120))) << "unexpected on the server: " << last;
    ASSERT_EQ(lazyUnmount(mountPoint), 0);
    EXPECT_TRUE(processEnds(second));
}

// A kill of the daemon while its uploads' hidden staging files are on an SFTP server
// (a real sshd): the next start lands every closed file whole and, once its drive
// connects, leaves none of its own staging files behind; a look-alike file the drive
// never made stays.
TEST_F(MountProgramTest, AKillMidUploadLeavesNoStagingFileOnTheServerAfterTheNextStart) {
    SshdFixture sshd;
    const fs::path serverDir = home() / "server";
    fs::create_directories(serverDir);
    const std::string foreign = ".0000000f.tarveldrive-upload";
    std::ofstream(serverDir / foreign) << "not the drive's";
    SFTPLogin login = sshd.rootLogin();
    login.folder = serverDir.string();
    const CloudID cloud = connectSFTPCloud(login, "Server");
    auto r = start();
    ASSERT_EQ(r.code, 0) << r.err;
    const fs::path folder = mountPoint / Settings::forAppGroup(Paths::bundleAppGroup()).folderName(cloud);
    ASSERT_TRUE(eventually([&] { return fs::is_directory(folder); }));
    constexpr int kFiles = 60;
    auto text = [](int i) { return std::string(size_t(256 * 1024 + i * 4099), char('a' + i % 26)); };
    for (int i = 0; i < kFiles; ++i) std::ofstream(folder / ("f" + std::to_string(i) + ".bin")) << text(i);
    auto staging = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(serverDir)) {
            const std::string name = e.path().filename().string();
            if (name.ends_with(".tarveldrive-upload") && name != foreign) names.push_back(name);
        }
        return names;
    };
    // Killed while the drive's own staging files are there.
    ASSERT_TRUE(eventually([&] { return !staging().empty(); }, std::chrono::seconds(60)));
    ASSERT_NO_FATAL_FAILURE(killDaemon());

    r = start();
    ASSERT_EQ(r.code, 0) << r.err;
    const pid_t second = daemonOf(mountPoint);
    std::string last;
    auto settled = [&] {
        last.clear();
        for (int i = 0; i < kFiles; ++i) {
            std::ifstream in(serverDir / ("f" + std::to_string(i) + ".bin"), std::ios::binary);
            std::string got((std::istreambuf_iterator<char>(in)), {});
            if (got != text(i)) last += "f" + std::to_string(i) + ".bin ";
        }
        for (const auto& name : staging()) last += name + " ";
        return last.empty();
    };
    EXPECT_TRUE(eventually(settled, std::chrono::seconds(120))) << "not landed, or left on the server: " << last;
    EXPECT_TRUE(fs::exists(serverDir / foreign));
    ASSERT_EQ(lazyUnmount(mountPoint), 0);
    EXPECT_TRUE(processEnds(second));
}

// A new file whose fsync returned and that was not written since is whole as its
// writer last made it durable: killed with the daemon before its close, it keeps its
// own name, as on a local disk. Writes after the last sync, or no sync at all, bring
// it back as a recovered copy beside that name.
TEST_F(MountProgramTest, AnFsyncedNewFileKeepsItsNameThroughAKillBeforeItsClose) {
    LocalGoogleCloud cloud(home() / "config.json");
    auto r = start();
    ASSERT_EQ(r.code, 0) << r.err;
    const fs::path folder = mountPoint / Settings::forAppGroup(Paths::bundleAppGroup()).folderName(CloudID::google);
    ASSERT_TRUE(eventually([&] { return fs::is_directory(folder); }));
    const struct Case {
        const char* name;
        bool sync;
        bool writeAfter;
        const char* landsAs;
    } cases[] = {
        {"synced.txt", true, false, "synced.txt"},
        {"written after.txt", true, true, "written after (recovered).txt"},
        {"never synced.txt", false, false, "never synced (recovered).txt"},
    };
    std::map<std::string, std::string> want;
    std::vector<int> open;
    for (const Case& c : cases) {
        const int fd = ::open((folder / c.name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        open.push_back(fd);
        std::string bytes = std::string("the bytes of ") + c.name;
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        if (c.sync) {
            ASSERT_EQ(::fsync(fd), 0) << std::strerror(errno);
        }
        if (c.writeAfter) {
            const std::string more = ", and more after the sync";
            ASSERT_EQ(::write(fd, more.data(), more.size()), ssize_t(more.size()));
            bytes += more;
        }
        want[c.landsAs] = bytes;
    }
    ASSERT_NO_FATAL_FAILURE(killDaemon());
    for (int fd : open) ::close(fd);  // the connection is gone: nothing reaches a daemon

    r = start();
    ASSERT_EQ(r.code, 0) << r.err;
    const pid_t second = daemonOf(mountPoint);
    std::map<std::string, std::string> onServer;
    EXPECT_TRUE(eventually(
        [&] {
            onServer = filesAtTop(cloud);
            return onServer == want;
        },
        std::chrono::seconds(120)));
    for (const auto& [name, content] : onServer) EXPECT_EQ(want.count(name), 1u) << "on the server: " << name;
    ASSERT_EQ(lazyUnmount(mountPoint), 0);
    EXPECT_TRUE(processEnds(second));
}

// A file closed while the cloud refused it waits as a staged copy. The store is then
// damaged: that mount refuses the cloud and leaves the copy alone. Once the user moved
// the damaged store aside and signed in again, the new store knows no upload of the
// copy: it is kept, under the file's name, in the cloud's recovered folder, and the
// log says so.
TEST_F(MountProgramTest, AFileWaitingToUploadOutlivesAReplacedStore) {
    LocalGoogleCloud cloud(home() / "config.json");
    cloud.server().setStorageLimit(cloud.server().usage());  // every upload is refused
    JournalSocketScope noJournal(home() / "no-journal");
    const Paths paths = Paths::forAppGroup(Paths::bundleAppGroup());
    const fs::path folder = mountPoint / Settings::forAppGroup(Paths::bundleAppGroup()).folderName(CloudID::google);
    const std::string bytes = "the report, never uploaded";
    auto staged = [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(paths.stagingDir(CloudID::google), ec))
            if (!e.path().has_extension() && FileOps::readAll(e.path()) == bytes) return true;
        return false;
    };
    auto stop = [&] {
        const pid_t daemon = daemonOf(mountPoint);
        ASSERT_EQ(lazyUnmount(mountPoint), 0);
        ASSERT_TRUE(processEnds(daemon));
    };
    auto r = start();
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(eventually([&] { return fs::is_directory(folder); }));
    std::ofstream(folder / "report.txt") << bytes;
    ASSERT_TRUE(eventually(staged));
    ASSERT_NO_FATAL_FAILURE(stop());

    const fs::path db = paths.dbURL(CloudID::google);
    fs::resize_file(db, fs::file_size(db) / 2);
    ASSERT_EQ(start().code, 0);
    ASSERT_TRUE(eventually([&] {
        std::error_code ec;
        static_cast<void>(fs::is_directory(folder, ec));  // asks for the cloud
        return fs::exists(paths.storeStatusURL(CloudID::google));
    }));
    EXPECT_TRUE(staged());
    ASSERT_NO_FATAL_FAILURE(stop());

    for (const char* end : {"", "-wal", "-shm"}) {
        std::error_code ec;
        fs::rename(db.string() + end, db.string() + end + ".damaged", ec);
    }
    cloud.signInAgain();
    ASSERT_EQ(start().code, 0);
    const fs::path kept = paths.recoveredDir(CloudID::google) / "report.txt";
    EXPECT_TRUE(eventually([&] {
        std::error_code ec;
        static_cast<void>(fs::is_directory(folder, ec));  // asks for the cloud
        return FileOps::readAll(kept) == bytes;
    }));
    EXPECT_FALSE(staged());
    ASSERT_NO_FATAL_FAILURE(stop());
    const std::string log = FileOps::readAll(home() / "data" / "Logs" / "tarveldrive.log").value_or("");
    EXPECT_NE(log.find("has no upload in the store; kept as <private> in " + kept.parent_path().string()),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace tarvel::testing

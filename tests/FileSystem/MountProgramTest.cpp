// The mount program as the application runs it: its answer for a bad resource, a
// mount the MCP server recognises as the drive, an exit once unmounted, and a
// killed daemon whose dead mount the next start clears.
#include "KernelMount.h"
#include "support/ProcessEnd.h"
#include "support/TempHome.h"
#include "tarveldrive_mcp/MountInfo.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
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
pid_t daemonOf(const fs::path& mountPoint) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline");
        std::string cmd((std::istreambuf_iterator<char>(in)), {});
        if (cmd.find(fs::path(TD_FS_PROGRAM).filename().string()) != std::string::npos &&
            cmd.find(mountPoint.string() + '\0') != std::string::npos)
            return static_cast<pid_t>(std::stol(name));
    }
    return 0;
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
    const pid_t first = daemonOf(mountPoint);
    ASSERT_GT(first, 0);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(processEnds(first));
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

}  // namespace
}  // namespace tarvel::testing

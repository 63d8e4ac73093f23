// Two real `tarveldrive` processes on one runtime folder (offscreen): the later launch
// hands its request to the running copy over the instance socket and ends; the
// running copy handles it once, and quits on SIGTERM.
#include "support/Eventually.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace tarvel::app {
namespace {
namespace fs = std::filesystem;

class Program {
public:
    Program(const fs::path& home, std::vector<std::string> args, const fs::path& log) {
        std::vector<std::string> env = {"TARVELDRIVE_HOME=" + home.string(), "HOME=" + home.string(),
                                        "QT_QPA_PLATFORM=offscreen", "TARVELDRIVE_LOG_STDERR=1",
                                        "XDG_RUNTIME_DIR=" + (home / "xdg").string(), "PATH=/usr/bin:/bin"};
        if (const char* asan = std::getenv("ASAN_OPTIONS")) env.push_back(std::string("ASAN_OPTIONS=") + asan);
        args.insert(args.begin(), TD_APP_PROGRAM);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, TD_APP_PROGRAM, &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // The exit status once the program ended (waits with a limit; none past it).
    std::optional<int> exitStatus() {
        testing::eventually([&] {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
            return status_.has_value();
        });
        if (!status_) return std::nullopt;
        return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
    }
    bool running() {
        int status = 0;
        if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        return !status_;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

bool listening(const fs::path& socket) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

TEST(TwoLaunches, LaterLaunchHandsOverAndTheFirstHandlesItOnce) {
    testing::TempDir home("td-app");
    const fs::path firstLog = home.path() / "first.log";
    Program first(home.path(), {}, firstLog);
    ASSERT_GT(first.pid(), 0);
    const fs::path socket = home.path() / "run" / "instance.sock";
    ASSERT_TRUE(testing::eventually([&] { return listening(socket) || !first.running(); }));
    ASSERT_TRUE(first.running()) << readFile(firstLog);

    struct Case {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"tarveldrive://oauth?state=nobody-waits&code=c"}, "handling open with 1 arguments"},
        {{"--copy-link", "a.txt", "b.txt"}, "handling copyLink with 2 arguments"},
        {{"--add-from-cloud", "Photos"}, "handling addFromCloud with 1 arguments"},
        {{}, "handling activate with 0 arguments"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const fs::path secondLog = home.path() / "second.log";
        Program second(home.path(), c.args, secondLog);
        EXPECT_EQ(second.exitStatus(), 0) << readFile(secondLog);
        EXPECT_TRUE(testing::eventually([&] { return occurrences(readFile(firstLog), c.line) >= 1; })) << readFile(firstLog);
        EXPECT_EQ(occurrences(readFile(firstLog), c.line), 1u) << "handled once";
        EXPECT_TRUE(first.running());
    }

    ::kill(first.pid(), SIGTERM);
    EXPECT_EQ(first.exitStatus(), 0) << "SIGTERM is a quit, not a kill";

    // The lock went with the first copy: the next launch runs.
    Program third(home.path(), {}, home.path() / "third.log");
    EXPECT_TRUE(testing::eventually([&] { return listening(socket) || !third.running(); }));
    EXPECT_TRUE(third.running()) << readFile(home.path() / "third.log");
}

TEST(TwoLaunches, BadCommandLineIsRefused) {
    testing::TempDir home("td-app");
    Program program(home.path(), {"--bogus"}, home.path() / "log");
    EXPECT_EQ(program.exitStatus(), 2);
    EXPECT_NE(readFile(home.path() / "log").find("unknown argument: --bogus"), std::string::npos);
}

}  // namespace
}  // namespace tarvel::app

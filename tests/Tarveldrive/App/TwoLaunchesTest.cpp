// Two real `tarveldrive` processes on one runtime folder (offscreen): the later launch
// hands its request to the running copy over the instance socket and ends; the
// running copy handles it once, and quits on SIGTERM.
#include "Program.h"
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
using testing::Program;
using testing::readFile;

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
        std::string reached;  // what the handler the request is routed to logs
    } cases[] = {
        {{"tarveldrive://oauth?state=nobody-waits&code=c"}, "handling open with 1 arguments", ""},
        {{"--copy-link", "a.txt", "b.txt"}, "handling copyLink with 2 arguments", "copy share links of 2 files"},
        {{"--add-from-cloud", "Photos"}, "handling addFromCloud with 1 arguments", "add from cloud:"},
        {{}, "handling activate with 0 arguments", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const fs::path secondLog = home.path() / "second.log";
        Program second(home.path(), c.args, secondLog);
        EXPECT_EQ(second.exitStatus(), 0) << readFile(secondLog);
        EXPECT_TRUE(testing::eventually([&] { return occurrences(readFile(firstLog), c.line) >= 1; })) << readFile(firstLog);
        EXPECT_EQ(occurrences(readFile(firstLog), c.line), 1u) << "handled once";
        if (!c.reached.empty()) EXPECT_EQ(occurrences(readFile(firstLog), c.reached), 1u) << readFile(firstLog);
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

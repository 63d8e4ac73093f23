// Running a command-line tool: the failure text other parts match on, a tool that
// can't start, a bounded standard error, and a tool that hangs past its limit.
#include "Tarveldrive/Desktop/Mount/RunTool.h"
#include "Tarveldrive/Model/Ports/MountControl.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <signal.h>

namespace tarvel::testing {
namespace {

using namespace tarvel::app;

// Gives the text of the MountError, or an empty string when the tool succeeded. An exception of
// another type passes through and fails the test.
std::string failureOf(const std::filesystem::path& program, const std::vector<std::string>& args,
                      ToolLimits limits = {}) {
    try {
        runTool(program, args, limits);
    } catch (const MountError& e) {
        return e.what();
    }
    return "";
}

// The message is the program, its status and its standard error with blanks trimmed from both
// ends. A death by signal counts as 128 plus the signal, so 9 gives 137. The byte \377 is not
// valid UTF-8 and becomes the replacement character EF BF BD.
TEST(RunTool, ExitStatusesAndTheirTexts) {
    struct Case {
        std::vector<std::string> script;
        const char* text;
    } cases[] = {
        {{"-c", "exit 0"}, ""},
        {{"-c", "printf '  \\n mount: no such device \\n\\n' >&2; exit 3"}, "/bin/sh failed (3): mount: no such device"},
        {{"-c", "exit 32"}, "/bin/sh failed (32): "},
        {{"-c", "printf 'ok\\377x' >&2; exit 1"}, "/bin/sh failed (1): ok\xEF\xBF\xBDx"},
        {{"-c", "kill -9 $$"}, "/bin/sh failed (137): "},
        {{"-c", "echo 'to stdout'; exit 0"}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(failureOf("/bin/sh", c.script), c.text) << c.script[1];
}

TEST(RunTool, ArgumentsArePassedAsTheyAreWithoutAShell) {
    TempDir dir;
    const auto out = dir.path() / "args";
    const std::string odd = "a b; echo $HOME 'q' \"x\"";
    // The word "sh" fills $0, so the odd string is $1 and the output path $2. printf adds no
    // newline, which allows an exact comparison.
    runTool("/bin/sh", {"-c", "printf '%s' \"$1\" > \"$2\"", "sh", odd, out.string()});
    std::ifstream in(out);
    std::string got((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(got, odd);
}

TEST(RunTool, AProgramThatCannotStartSaysSo) {
    const auto text = failureOf("/nonexistent/tarveldrive-fs", {});
    EXPECT_EQ(text.rfind("/nonexistent/tarveldrive-fs could not start: ", 0), 0u) << text;
    EXPECT_NE(failureOf("no-such-tool-anywhere", {}).find("could not start"), std::string::npos);
}

// The tool writes 1 MiB but only the first 65536 bytes are kept. It must still reach its exit 4,
// which it could not if a full pipe held it up.
TEST(RunTool, APlentifulStandardErrorIsBoundedAndNeverBlocksTheTool) {
    const auto text = failureOf("/bin/sh", {"-c", "head -c 1048576 /dev/zero | tr '\\0' e >&2; exit 4"});
    ASSERT_EQ(text.rfind("/bin/sh failed (4): eeee", 0), 0u);
    EXPECT_EQ(text.size(), std::string("/bin/sh failed (4): ").size() + 64 * 1024);
}

TEST(RunTool, AToolThatHangsIsStoppedAfterItsLimit) {
    TempDir dir;
    const auto pidFile = dir.path() / "pid";
    // It ignores SIGTERM, so only the SIGKILL after the grace ends it.
    const auto text = failureOf(
        "/bin/sh", {"-c", "trap '' TERM; echo $$ > \"$1\"; while :; do sleep 1; done", "sh", pidFile.string()},
        ToolLimits{.time = std::chrono::milliseconds(300), .grace = std::chrono::milliseconds(200)});
    // The limit is rounded up in the message: 300 ms reads as 1 s, not 0 s.
    EXPECT_EQ(text, "/bin/sh didn't finish within 1 s and was stopped.");
    std::ifstream in(pidFile);
    pid_t pid = 0;
    in >> pid;
    ASSERT_GT(pid, 0);
    // Reaped: the pid names no process of ours any more.
    EXPECT_EQ(::kill(pid, 0), -1);
}

TEST(RunTool, TheLimitIsSaidInWholeSeconds) {
    // exec puts sleep in the shell's place, so the stop signal hits sleep itself. The message
    // still names /bin/sh, the program that was asked for, and a limit of exactly 2 s is not
    // rounded further.
    const auto text = failureOf("/bin/sh", {"-c", "exec sleep 30"},
                                ToolLimits{.time = std::chrono::seconds(2), .grace = std::chrono::milliseconds(100)});
    EXPECT_EQ(text, "/bin/sh didn't finish within 2 s and was stopped.");
}

}  // namespace
}  // namespace tarvel::testing

// The agents' one-line commands, run through a real POSIX shell against stub
// programs that record their arguments: whatever the server's path holds, the agent
// receives it as one exact argument.
#include "Tarveldrive/Model/Settings/AgentCommands.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char** environ;

namespace tarvel::app {
namespace {

namespace fs = std::filesystem;

// Gives each test its own directory with stub agents in `bin`. A test passes a command line to
// run(), which has the shell start a stub and reads back the arguments that the stub wrote to the
// file named by ARGS_OUT.
class AgentCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        bin = dir.path() / "bin";
        fs::create_directories(bin);
        // Each stub writes its arguments, each followed by a NUL byte.
        for (const char* name : {"claude", "codex", "gemini", "copilot", "code"}) {
            const fs::path stub = bin / name;
            // The quoted "$@" keeps each argument whole, spaces and line breaks included. NUL
            // works as the separator because an argument can't contain one. printf has to be built
            // into the shell, since PATH holds nothing but the stubs.
            std::ofstream(stub) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$ARGS_OUT\"\n";
            fs::permissions(stub, fs::perms::owner_all);
        }
    }

    // Runs `command` with `dash -c` and returns the arguments the stub received.
    std::vector<std::string> run(const std::string& command) {
        const fs::path out = dir.path() / "args";
        // Without this, a command that started no stub would seem to have received the arguments
        // of the previous run.
        fs::remove(out);
        // The child's PATH is the stub directory alone, so an agent installed on the machine can't
        // be started by mistake. dash itself is still found, because posix_spawnp searches the
        // PATH of the calling process.
        std::string path = "PATH=" + bin.string();
        std::string argsOut = "ARGS_OUT=" + out.string();
        std::vector<char*> env = {path.data(), argsOut.data(), nullptr};
        std::vector<char*> argv = {const_cast<char*>("dash"), const_cast<char*>("-c"),
                                   const_cast<char*>(command.c_str()), nullptr};
        pid_t pid = 0;
        EXPECT_EQ(posix_spawnp(&pid, "dash", nullptr, nullptr, argv.data(), env.data()), 0);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
        std::ifstream in(out, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        std::vector<std::string> args;
        std::string all = bytes.str(), current;
        // Each NUL closes one argument, so "mcp", NUL, "add", NUL gives two entries. An empty
        // argument is kept as an empty string, and so would be noticed.
        for (char c : all) {
            if (c == '\0') {
                args.push_back(current);
                current.clear();
            } else {
                current += c;
            }
        }
        return args;
    }

    tarvel::testing::TempDir dir{"td-agents"};
    fs::path bin;
};

TEST_F(AgentCommandsTest, EveryAgentReceivesTheExactPathAsOneArgument) {
    const std::vector<std::string> paths = {
        "/A/B",
        "/opt/Tarvel Drive/bin/tarveldrive-mcp",
        "/home/o'neil/it's/tarveldrive-mcp",
        "/tmp/say \"hi\"/mcp",
        "/tmp/back\\slash/mcp",
        "/tmp/$HOME and ${PATH}/mcp",
        "/tmp/`echo pwned`/mcp",
        "/tmp/$(echo pwned)/mcp",
        "/home/zoë/Привет/云/mcp",
        "/tmp/new\nline/mcp",
        "/tmp/''/'",
    };
    for (const std::string& p : paths) {
        const std::vector<AgentCommand> commands = agentCommands(p);
        // The indexes up to 4 below rely on this count, so a wrong one ends the test.
        ASSERT_EQ(commands.size(), 5u);
        const std::vector<std::vector<std::string>> expected = {
            {"mcp", "add", "--scope", "user", "tarveldrive", "--", p},
            {"mcp", "add", "tarveldrive", "--", p},
            {"mcp", "add", "-s", "user", "tarveldrive", p},
            {"mcp", "add", "tarveldrive", "--", p},
        };
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(run(commands[i].command), expected[i]) << commands[i].title << " " << p;
        // The last command carries the path inside a JSON object, so it passes through two layers
        // of quoting: JSON first, then the shell. The argument is parsed before it is compared,
        // which leaves key order and the choice of escapes out of this check.
        const std::vector<std::string> code = run(commands[4].command);
        ASSERT_EQ(code.size(), 2u) << p;
        EXPECT_EQ(code[0], "--add-mcp");
        const nlohmann::json server = nlohmann::json::parse(code[1]);
        EXPECT_EQ(server, (nlohmann::json{{"name", "tarveldrive"}, {"command", p}})) << p;
    }
}

TEST_F(AgentCommandsTest, TheListHasItsFixedOrderTitlesAndForms) {
    const std::vector<AgentCommand> c = agentCommands("/A/B");
    std::vector<std::string> titles;
    for (const AgentCommand& a : c) titles.push_back(a.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"claude code", "codex", "gemini cli", "github copilot cli", "vs code"}));
    EXPECT_EQ(c[0].command, "claude mcp add --scope user tarveldrive -- '/A/B'");
    EXPECT_EQ(c[1].command, "codex mcp add tarveldrive -- '/A/B'");
    EXPECT_EQ(c[2].command, "gemini mcp add -s user tarveldrive '/A/B'");
    EXPECT_EQ(c[3].command, "copilot mcp add tarveldrive -- '/A/B'");
    EXPECT_EQ(c[4].command, R"(code --add-mcp '{"command":"/A/B","name":"tarveldrive"}')");
    // A single quote can't be escaped inside single quotes, so the text closes the quotes, adds \'
    // and opens them again: /it's becomes '/it'\''s'.
    EXPECT_EQ(agentCommands("/it's")[1].command, "codex mcp add tarveldrive -- '/it'\\''s'");
    // Here the double quote and the backslash are escaped for JSON only; inside single quotes the
    // shell passes both on untouched.
    EXPECT_EQ(agentCommands(R"(/a"b\c)")[4].command, R"(code --add-mcp '{"command":"/a\"b\\c","name":"tarveldrive"}')");
    EXPECT_EQ(c[0].logo, claudeLogo());
    EXPECT_EQ(c[0].logo.tint, 0xD97757u);
    EXPECT_EQ(c[2].logo.tint, 0x8E75B2u);
    EXPECT_EQ(c[1].logo.tint, std::nullopt);
    EXPECT_EQ(c[4].logo.kind, AgentLogo::Kind::symbol);
    for (const AgentCommand& a : c) EXPECT_EQ(agentCommandDetail(a), "run this once in a terminal:");
}

TEST_F(AgentCommandsTest, APathThatIsNotTextMakesEveryRowUnavailable) {
    // The byte E9 opens a three-byte UTF-8 sequence, but a slash follows it, so the path isn't
    // valid UTF-8 and can't be written as JSON text.
    const std::string bad = std::string("/tmp/caf\xE9/mcp");
    for (const AgentCommand& a : agentCommands(bad)) {
        EXPECT_FALSE(a.available()) << a.title;
        EXPECT_EQ(a.command, "");
        EXPECT_NE(agentCommandDetail(a).find("unavailable"), std::string::npos);
    }
}

}  // namespace
}  // namespace tarvel::app

#include "Tarveldrive/Model/MCP/MCPInstaller.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

namespace tarvel::app {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using MCPInstaller::InstallError;
using MCPInstaller::Target;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class MCPInstallerTest : public ::testing::TestWithParam<Target> {
protected:
    testing::TempDir home_{"td-mcp-home"};
    fs::path file() const { return MCPInstaller::configURL(GetParam(), home_.path()); }
    void makeFolder() const { fs::create_directories(file().parent_path()); }
    InstallError::Kind installError() const {
        try {
            MCPInstaller::install(GetParam(), home_.path());
        } catch (const InstallError& e) {
            return e.kind();
        }
        ADD_FAILURE() << "install did not fail";
        return InstallError::Kind::badConfig;
    }
};

TEST(MCPInstallerPaths, AgentsFilesAtTheirLinuxPlaces) {
    EXPECT_EQ(MCPInstaller::configURL(Target::claudeDesktop, "/h"), fs::path("/h/.config/Claude/claude_desktop_config.json"));
    EXPECT_EQ(MCPInstaller::configURL(Target::cursor, "/h"), fs::path("/h/.cursor/mcp.json"));
    fs::path self = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(MCPInstaller::serverPath(), (self.parent_path() / "tarveldrive-mcp").string());
}

TEST_P(MCPInstallerTest, MissingFolderIsNotInstalledAndCreatesNothing) {
    EXPECT_EQ(installError(), InstallError::Kind::notInstalled);
    EXPECT_FALSE(fs::exists(file().parent_path()));
    try {
        MCPInstaller::install(GetParam(), home_.path());
    } catch (const InstallError& e) {
        EXPECT_EQ(std::string(e.what()),
                  file().parent_path().string() + " doesn't exist; open Claude or Cursor once, then try again.");
    }
    EXPECT_FALSE(MCPInstaller::isInstalled(GetParam(), home_.path()));
}

TEST_P(MCPInstallerTest, NewFileIsPrivateAndHoldsOnlyTheEntry) {
    makeFolder();
    MCPInstaller::install(GetParam(), home_.path());
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    json written = json::parse(readFile(file()));
    EXPECT_EQ(written, (json{{"mcpServers", {{"tarveldrive", {{"command", MCPInstaller::serverPath()}}}}}}));
    EXPECT_TRUE(MCPInstaller::isInstalled(GetParam(), home_.path()));
    // Slashes of the path are written as they are.
    EXPECT_NE(readFile(file()).find(MCPInstaller::serverPath()), std::string::npos);
    EXPECT_EQ(readFile(file()).find("\\/"), std::string::npos);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1);
}

TEST_P(MCPInstallerTest, ContentsTable) {
    const std::string self = MCPInstaller::serverPath();
    struct Case {
        const char* name;
        std::string before;
        json after;
    };
    const Case cases[] = {
        {"empty file", "", json{{"mcpServers", {{"tarveldrive", {{"command", self}}}}}}},
        {"empty object", "{}", json{{"mcpServers", {{"tarveldrive", {{"command", self}}}}}}},
        {"servers not an object", R"({"mcpServers": ["x"], "theme": 3})",
         json{{"mcpServers", {{"tarveldrive", {{"command", self}}}}}, {"theme", 3}}},
        {"others kept, old entry replaced",
         R"({"globalShortcut": "Alt+Space", "mcpServers": {"fs": {"command": "/bin/fs", "env": {"TOKEN": "s3cret"}},
             "tarveldrive": {"command": "/old/tarveldrive-mcp", "args": ["-v"]}}})",
         json{{"globalShortcut", "Alt+Space"},
              {"mcpServers",
               {{"fs", {{"command", "/bin/fs"}, {"env", {{"TOKEN", "s3cret"}}}}}, {"tarveldrive", {{"command", self}}}}}}},
    };
    makeFolder();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file(), c.before);
        ::chmod(file().c_str(), 0640);
        MCPInstaller::install(GetParam(), home_.path());
        EXPECT_EQ(json::parse(readFile(file())), c.after);
        struct stat st {};
        ASSERT_EQ(::stat(file().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << "the old file's mode is kept";
        EXPECT_TRUE(MCPInstaller::isInstalled(GetParam(), home_.path()));
    }
}

TEST_P(MCPInstallerTest, BadContentIsRefusedAndLeftAlone) {
    makeFolder();
    for (const std::string before : {"[]", "{not json", "\"text\"", "3", "{\"a\": 1} trailing"}) {
        SCOPED_TRACE(before);
        writeFile(file(), before);
        EXPECT_EQ(installError(), InstallError::Kind::badConfig);
        EXPECT_EQ(readFile(file()), before);
        EXPECT_FALSE(MCPInstaller::isInstalled(GetParam(), home_.path()));
    }
    try {
        MCPInstaller::install(GetParam(), home_.path());
    } catch (const InstallError& e) {
        EXPECT_EQ(std::string(e.what()), file().string() + " isn't valid JSON; fix or remove it and try again.");
    }
}

TEST_P(MCPInstallerTest, SymlinkAndSpecialFilesAreRefusedUnchanged) {
    makeFolder();
    const fs::path real = home_.path() / "real.json";
    writeFile(real, "{}");
    fs::create_symlink(real, file());
    EXPECT_EQ(installError(), InstallError::Kind::notRegularFile);
    EXPECT_EQ(readFile(real), "{}");
    EXPECT_TRUE(fs::is_symlink(file()));
    try {
        MCPInstaller::install(GetParam(), home_.path());
    } catch (const InstallError& e) {
        EXPECT_EQ(std::string(e.what()),
                  file().string() + " is a symlink or not a regular file; add tarveldrive-mcp to it by hand.");
    }

    fs::remove(file());
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    EXPECT_EQ(installError(), InstallError::Kind::notRegularFile);
    EXPECT_FALSE(MCPInstaller::isInstalled(GetParam(), home_.path())) << "reading a FIFO must not hang";
    EXPECT_TRUE(fs::is_fifo(file()));
}

TEST_P(MCPInstallerTest, FolderAtTheFilesPathIsASystemError) {
    makeFolder();
    fs::create_directory(file());
    try {
        MCPInstaller::install(GetParam(), home_.path());
        ADD_FAILURE() << "install did not fail";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EISDIR);
    }
    EXPECT_TRUE(fs::is_directory(file()));
}

TEST_P(MCPInstallerTest, AnotherCopysEntryIsNotThisOne) {
    makeFolder();
    writeFile(file(), R"({"mcpServers": {"tarveldrive": {"command": "/opt/other/tarveldrive-mcp"}}})");
    EXPECT_FALSE(MCPInstaller::isInstalled(GetParam(), home_.path()));
    writeFile(file(), R"({"mcpServers": {"tarveldrive": {"command": 7}}})");
    EXPECT_FALSE(MCPInstaller::isInstalled(GetParam(), home_.path()));
}

// A disk that fills up while the new content is written must leave the agent's old
// file, with its other servers and secrets, exactly as it was.
TEST_P(MCPInstallerTest, FullDiskLeavesTheOldFileWhole) {
    makeFolder();
    const fs::path folder = file().parent_path();
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=16k") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{folder};

    const std::string before = R"({"mcpServers": {"fs": {"command": "/bin/fs", "env": {"TOKEN": "s3cret"}}}})";
    writeFile(file(), before);
    // Fill the rest of the disk.
    {
        std::ofstream filler(folder / "filler", std::ios::binary);
        std::string block(4096, 'x');
        for (int i = 0; i < 64 && filler; ++i) filler.write(block.data(), block.size());
    }
    EXPECT_THROW(MCPInstaller::install(GetParam(), home_.path()), std::system_error);
    EXPECT_EQ(readFile(file()), before);
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_TRUE(entry.path() == file() || entry.path().filename() == "filler") << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Agents, MCPInstallerTest, ::testing::Values(Target::claudeDesktop, Target::cursor));

}  // namespace
}  // namespace tarvel::app

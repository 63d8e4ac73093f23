// A disk with no room left, on a small tmpfs mounted for the test: the agent
// reads "No space left on device" naming the file it asked for, and nothing
// half-made is left behind.
#include "DriveFixture.h"

#include <sys/mount.h>

namespace tarvel::mcp::testing {
namespace {

class McpFullDisk : public DriveFixture {
protected:
    // A tmpfs of `options` at `at`; skips the test where mounting isn't allowed.
    bool mountSmall(const fs::path& at, const char* options) {
        fs::create_directories(at);
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options) != 0) return false;
        mounts_.push_back(at);
        return true;
    }
    ~McpFullDisk() override {
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    }

    std::string failure(const std::string& tool, const Json& args) {
        const Json result = server.dispatch("tools/call", {{"name", tool}, {"arguments", args}});
        EXPECT_EQ(result.value("isError", false), true) << result.dump();
        return result.at("content").at(0).at("text");
    }

private:
    std::vector<fs::path> mounts_;
};

TEST_F(McpFullDisk, ASaveThatFindsNoRoomSaysSoAndNamesTheFile) {
    if (!mountSmall(root() / "gdrive/small", "size=64k")) GTEST_SKIP() << "can't mount a tmpfs here";
    const std::string big(256 * 1024, 'x');
    EXPECT_EQ(failure("save", {{"path", "gdrive/small/big.txt"}, {"text", big}}),
              "No space left on device: gdrive/small/big.txt");
    EXPECT_TRUE(fs::is_empty(root() / "gdrive/small"));

    // No room even for the file's name: still the file asked for, never the temporary one.
    if (!mountSmall(root() / "gdrive/names", "nr_inodes=1")) GTEST_SKIP() << "can't mount a tmpfs here";
    EXPECT_EQ(failure("save", {{"path", "gdrive/names/a.txt"}, {"text", "a"}}),
              "No space left on device: gdrive/names/a.txt");
}

TEST_F(McpFullDisk, KeepingOntoAFullDiskSaysSoAndLeavesTheFolderAsItWas) {
    if (!mountSmall(home() / ".tarveldrive", "size=64k")) GTEST_SKIP() << "can't mount a tmpfs here";
    write(root() / "gdrive/proj/build/out.bin", std::string(256 * 1024, 'o'));
    try {
        server.keep("gdrive/proj/build", nullptr);
        ADD_FAILURE() << "kept onto a full disk";
    } catch (const ToolError& e) {
        EXPECT_EQ(e.message().rfind("Couldn't copy gdrive/proj/build to this computer, so it stays as it was: No space "
                                    "left on device: ~/.tarveldrive/local/", 0),
                  0u)
            << e.message();
    }
    EXPECT_EQ(contents(root() / "gdrive/proj/build/out.bin").size(), 256u * 1024);
    EXPECT_TRUE(fs::is_empty(home() / ".tarveldrive"));
}

}  // namespace
}  // namespace tarvel::mcp::testing

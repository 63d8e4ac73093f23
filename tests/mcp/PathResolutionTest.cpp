#include "DriveFixture.h"

namespace tarvel::mcp::testing {
namespace {

class McpPathResolution : public DriveFixture {};

TEST_F(McpPathResolution, RootSpellingsAndMissingComponents) {
    const fs::path r = real(root());
    for (const char* p : {"", "/", "//", "///", "."}) EXPECT_EQ(server.resolve(p), r) << p;
    fs::create_directories(root() / "a");
    EXPECT_EQ(server.resolve("a/b/c.txt"), r / "a/b/c.txt");
    EXPECT_EQ(server.resolve("/a"), r / "a");
    EXPECT_EQ(server.resolve("a/../b"), server.resolve("b"));
    EXPECT_EQ(server.resolve("a/b/"), r / "a/b");
}

TEST_F(McpPathResolution, EscapesAreRefusedWithThePathAsGiven) {
    const fs::path outside = tmp.path() / "outside";
    fs::create_directories(outside);
    write(outside / "secret.txt", "secret");
    fs::create_directories(root() / "gdrive/a");
    fs::create_symlink(outside, root() / "gdrive/docs");
    fs::create_symlink("../../../outside/secret.txt", root() / "gdrive/a/rel");
    fs::create_symlink(root() / "gdrive/docs", root() / "gdrive/chain");
    fs::create_symlink(tmp.path() / "nowhere/x", root() / "gdrive/dangling");

    for (const std::string& p : std::vector<std::string>{"../x", "a/../../x", "/../x", "gdrive/../../outside", "gdrive/docs",
                                "gdrive/docs/secret.txt", "gdrive/docs/new/file", "gdrive/a/rel", "gdrive/chain/x",
                                std::string("..\0x", 4), std::string("gdrive/a\0/../../..", 18)}) {
        expectToolError([&] { server.resolve(p); }, "Path is outside Tarveldrive: " + p);
    }
    // The entry itself may be named (to describe, move or delete the link)...
    EXPECT_EQ(server.resolveEntry("gdrive/docs"), real(root() / "gdrive") / "docs");
    // ...but never through it.
    expectToolError([&] { server.resolveEntry("gdrive/docs/secret.txt"); },
                    "Path is outside Tarveldrive: gdrive/docs");
    // A dangling link counts as missing and stays the entry inside the drive.
    EXPECT_EQ(server.resolve("gdrive/dangling"), real(root() / "gdrive") / "dangling");
}

TEST_F(McpPathResolution, EntriesOfTheRootAndDotNamesAreRefused) {
    fs::create_directories(root() / "a/b");
    for (const std::string& p : std::vector<std::string>{"", "/", "//", "a/.", "a/..", "..", std::string("x\0", 2)}) {
        expectToolError([&] { server.resolveEntry(p); }, "Path is outside Tarveldrive: " + p);
    }
    expectToolError([&] { server.resolveEntry("../x"); }, "Path is outside Tarveldrive: ..");
    EXPECT_EQ(server.resolveEntry("a/b/"), real(root() / "a") / "b");
    EXPECT_EQ(server.resolveEntry("/a"), real(root()) / "a");
}

TEST_F(McpPathResolution, KeptFolderLinksMayLeadOutAndNothingElse) {
    const std::string uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    const fs::path copy = server.localRoot / uuid / "node_modules";
    fs::create_directories(copy / "pkg");
    fs::create_directories(root() / "gdrive/proj");
    fs::create_symlink(copy, root() / "gdrive/proj/node_modules");
    fs::create_symlink(copy / "pkg", root() / "gdrive/proj/sub");                      // into a local copy
    fs::create_symlink(server.localRoot / "not-a-uuid", root() / "gdrive/proj/other");  // not a local copy
    fs::create_directories(server.localRoot / "not-a-uuid/x");

    EXPECT_EQ(server.resolve("gdrive/proj/node_modules/pkg/a.js"), real(copy) / "pkg/a.js");
    EXPECT_TRUE(server.kept(root() / "gdrive/proj/node_modules"));
    EXPECT_FALSE(server.kept(root() / "gdrive/proj/sub"));  // a subfolder of a copy is no kept folder
    EXPECT_FALSE(server.kept(root() / "gdrive/proj"));
    expectToolError([&] { server.resolve("gdrive/proj/other/x"); },
                    "Path is outside Tarveldrive: gdrive/proj/other/x");
    EXPECT_EQ(server.relPathOf(copy / "pkg/a.js", "/gdrive/proj/node_modules/pkg/a.js/"),
              "gdrive/proj/node_modules/pkg/a.js");
}

TEST_F(McpPathResolution, RelativePathsForReplies) {
    write(root() / "gdrive/a.txt");
    EXPECT_EQ(server.relPathOf(root(), "x"), "");
    EXPECT_EQ(server.relPathOf(root() / "gdrive", "x"), "gdrive");
    EXPECT_EQ(server.relPathOf(root() / "gdrive/a.txt", "x"), "gdrive/a.txt");
    EXPECT_EQ(server.relPathOf(root() / "gdrive/new/b.txt", "x"), "gdrive/new/b.txt");

    // A root given through a link resolves to where it points.
    fs::create_symlink(root(), tmp.path() / "alias");
    server.root = tmp.path() / "alias";
    EXPECT_EQ(server.resolve("gdrive/a.txt"), real(root()) / "gdrive/a.txt");
    EXPECT_EQ(server.relPathOf(root() / "gdrive/a.txt", "x"), "gdrive/a.txt");

    server.root = "/";
    EXPECT_EQ(server.relPathOf("/a/b", "x"), "a/b");
    EXPECT_EQ(server.resolve("/etc/../etc"), "/etc");
}

TEST_F(McpPathResolution, ExplicitRootNeedsNoMountButTheDefaultDoes) {
    EXPECT_NO_THROW(server.requireMounted());
    EXPECT_FALSE(server.rootIsMountedDrive());
    server.requireVolume = true;
    expectToolError([&] { server.requireMounted(); },
                    "Tarvel Drive isn't mounted, so nothing was read or saved. Open Tarvel Drive and turn the drive "
                    "on (settings › general), then try again.");
}

}  // namespace
}  // namespace tarvel::mcp::testing

#include "DriveFixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvel::mcp::testing {
namespace {

class McpPathResolution : public DriveFixture {};

TEST(McpContainment, PlainTextPrefixesOfWholeComponents) {
    struct Case {
        const char* path;
        const char* folder;
        bool inside;
    };
    const Case cases[] = {
        {"/a/b", "/a", true},   {"/a", "/a", true},   {"/a", "/a/", true},  {"/ab", "/a", false},
        {"/a/b", "/", true},    {"/", "/", true},     {"/A/b", "/a", false},
        {"/a", "", false},  // an unresolvable folder holds nothing
        {"", "", false},        {"", "/a", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isContained(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}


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
    // A link that leads out is refused whether or not its target is there:
    // telling the two apart would mean looking outside the drive.
    expectToolError([&] { server.resolve("gdrive/dangling"); }, "Path is outside Tarveldrive: gdrive/dangling");
    // One that leads nowhere inside the drive counts as missing and stays the entry itself.
    fs::create_symlink("missing.txt", root() / "gdrive/nowhere");
    EXPECT_EQ(server.resolve("gdrive/nowhere"), real(root() / "gdrive") / "nowhere");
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

// A link out of the drive to a folder whose full path is too long for
// realpath (ENAMETOOLONG) must still be refused: what couldn't be resolved is
// never trusted, though its unresolved text lies inside the drive.
TEST_F(McpPathResolution, ALinkThatCannotBeResolvedIsRefused) {
    const fs::path outside = tmp.path() / "outside";
    fs::create_directories(outside);
    // Two hops of nested folders, each hop's link text under the link limit,
    // together past PATH_MAX.
    const std::string name(200, 'd');
    std::string hop;
    for (int i = 0; i < 15; ++i) hop += (i ? "/" : "") + name;
    int fd = ::open(outside.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < 30; ++level) {
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        const int inner = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(inner, 0);
        fd = inner;
        if (level == 14) {
            ASSERT_EQ(::symlinkat(hop.c_str(), fd, "hop2"), 0);
        }
    }
    const int file = ::openat(fd, "secret", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "secret", 6), 6);
    ::close(file);
    ::close(fd);
    fs::create_symlink(hop, outside / "hop1");
    fs::create_symlink(outside / "hop1/hop2", root() / "gdrive/L");
    struct stat st;
    ASSERT_EQ(::stat((root() / "gdrive/L/secret").c_str(), &st), 0);  // the file is there to be had

    for (const char* p : {"gdrive/L/secret", "gdrive/L", "gdrive/L/missing/x"}) {
        expectToolError([&] { server.resolve(p); }, std::string("Path is outside Tarveldrive: ") + p);
    }
    expectToolError([&] { server.resolveEntry("gdrive/L/secret"); }, "Path is outside Tarveldrive: gdrive/L");
}

// A name that isn't UTF-8 is shown with U+FFFD; the shown name leads back to
// that one name, and is refused when two names show the same.
TEST_F(McpPathResolution, ShownNamesLeadBackToExactlyOneName) {
    write(root() / "gdrive/u/bad-\xff-name.txt", "raw");
    EXPECT_EQ(server.resolve("gdrive/u/bad-\xEF\xBF\xBD-name.txt"), real(root() / "gdrive/u") / "bad-\xff-name.txt");
    EXPECT_EQ(server.resolveEntry("gdrive/u/bad-\xEF\xBF\xBD-name.txt"), real(root() / "gdrive/u") / "bad-\xff-name.txt");
    fs::create_directories(root() / "gdrive/dir-\xfe");
    EXPECT_EQ(server.resolve("gdrive/dir-\xEF\xBF\xBD/new.txt"), real(root() / "gdrive/dir-\xfe") / "new.txt");

    write(root() / "gdrive/two/lat\xe9.txt", "first");
    write(root() / "gdrive/two/lat\xEF\xBF\xBD.txt", "second");
    const std::string shown = "gdrive/two/lat\xEF\xBF\xBD.txt";
    const std::string ambiguous =
        shown + " names more than one item: their names differ only in bytes that aren't UTF-8. Rename them in the file "
                "manager to tell them apart.";
    expectToolError([&] { server.resolve(shown); }, ambiguous);
    expectToolError([&] { server.resolveEntry(shown); }, ambiguous);
    // A real name without stray bytes is still itself.
    EXPECT_EQ(server.resolve("gdrive/two"), real(root() / "gdrive/two"));
}

}  // namespace
}  // namespace tarvel::mcp::testing

/*
 * Calls keep and unkeep directly on the fixture's server and checks both the message and what is
 * on disk after each call. keep copies a folder below localRoot and puts a link to the copy in its
 * place; unkeep copies the contents back and hands the local copy to the trash. A folder must be
 * kept before it can be given back, so most tests run the two in that order. Failures are caused
 * by replacing the server's makeLink, removeTree or trash functions, or by files that can't be
 * copied.
 */
#include "DriveFixture.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace tarvel::mcp::testing {
namespace {

class McpKeptFolders : public DriveFixture {
protected:
    // A project with a node_modules folder of `items` things at every depth.
    void makeProject() {
        write(root() / "gdrive/proj/node_modules/pkg/index.js", "module.exports = 1;");
        write(root() / "gdrive/proj/node_modules/.bin/.hidden", "h");
        // The link climbs one level from .bin and so stays inside node_modules; a link that left
        // the folder would make keep refuse it.
        fs::create_symlink("../pkg/index.js", root() / "gdrive/proj/node_modules/.bin/tool");
        ::chmod((root() / "gdrive/proj/node_modules/pkg/index.js").c_str(), 0750);
    }
    static constexpr const char* kProject = "gdrive/proj/node_modules";
    fs::path entry() const { return root() / kProject; }
};

TEST_F(McpKeptFolders, KeepingAFolderMovesItsContentsAndLeavesALink) {
    makeProject();
    std::optional<std::uint64_t> asked;
    // The callback receives the number of items before anything moves, and its result decides
    // whether keep goes on.
    const std::string message = server.keep(kProject, [&](std::uint64_t n) {
        asked = n;
        return true;
    });
    EXPECT_EQ(asked, 5u);  // pkg, pkg/index.js, .bin, .bin/.hidden, .bin/tool
    EXPECT_EQ(message, std::string(kProject) +
                           " is kept on this computer: 5 items, never uploaded again. Other computers see it empty and fill their "
                           "own. The old copy is deleted: this folder isn't the mounted Tarvel Drive, so no trash "
                           "keeps it.");
    // ASSERT, because read_symlink on the next line would throw on anything but a link.
    ASSERT_TRUE(fs::is_symlink(entry()));
    const fs::path copy = fs::read_symlink(entry());
    EXPECT_TRUE(isContained(copy.string(), server.localRoot.string()));  // the unresolved local root
    EXPECT_EQ(copy.filename(), "node_modules");
    EXPECT_EQ(contents(copy / "pkg/index.js"), "module.exports = 1;");
    EXPECT_EQ(fs::status(copy / "pkg/index.js").permissions() & fs::perms::all, fs::perms(0750));
    EXPECT_EQ(contents(copy / ".bin/.hidden"), "h");
    // The link's text is copied as it is, so it finds its target again inside the new place.
    EXPECT_EQ(fs::read_symlink(copy / ".bin/tool"), "../pkg/index.js");
    // Neither of the two working names beside the folder may outlive a successful keep.
    EXPECT_FALSE(fs::exists(root() / "gdrive/proj/node_modules (old copy)"));
    EXPECT_FALSE(fs::exists(root() / "gdrive/proj/node_modules (moving to this computer)"));

    // Keeping it again changes nothing; its insides and other links are refused.
    EXPECT_EQ(server.keep(kProject, nullptr), std::string(kProject) + " is already kept on this computer.");
    expectToolError([&] { server.keep("gdrive/proj/node_modules/pkg", nullptr); },
                    "gdrive/proj/node_modules/pkg is in a folder kept on this computer already");
    // resolve goes through the link, so a path below a kept folder leads to the file in the local
    // copy.
    EXPECT_EQ(server.resolve("gdrive/proj/node_modules/pkg/index.js"), fs::canonical(copy / "pkg/index.js"));

    // Giving it back copies the contents into the cloud and trashes this
    // machine's copy; it counts the items as keeping did.
    EXPECT_EQ(server.unkeep(kProject),
              std::string(kProject) + " is back in the cloud (5 items uploading). This computer's copy is in the Trash.");
    EXPECT_FALSE(fs::is_symlink(entry()));
    EXPECT_EQ(contents(entry() / "pkg/index.js"), "module.exports = 1;");
    EXPECT_EQ(fs::read_symlink(entry() / ".bin/tool"), "../pkg/index.js");
    ASSERT_EQ(trashed.size(), 1u);
    // The copy lies at localRoot/<one folder>/node_modules, and the trash is given that folder in
    // between, so no empty holder stays behind.
    EXPECT_EQ(trashed[0], fs::canonical(server.localRoot) / copy.parent_path().filename());
    EXPECT_FALSE(fs::exists(root() / "gdrive/proj/node_modules (moving to the cloud)"));
}

TEST_F(McpKeptFolders, NewAndEmptyFoldersAskNothing) {
    bool asked = false;
    // The assignment is also the result: a call would be recorded and answered with yes.
    auto confirm = [&](std::uint64_t) { return asked = true; };
    fs::create_directories(root() / "gdrive/new");
    EXPECT_EQ(server.keep("gdrive/new/.venv", confirm),
              "Made gdrive/new/.venv, kept on this computer: never uploaded. Other computers see it empty and fill their own.");
    EXPECT_TRUE(server.kept(root() / "gdrive/new/.venv"));
    fs::create_directories(root() / "gdrive/empty");
    // An existing empty folder is kept like any other, but with no items to move there is nothing
    // to ask about.
    EXPECT_NE(server.keep("gdrive/empty", confirm).find(": 0 items"), std::string::npos);
    EXPECT_FALSE(asked);
}

TEST_F(McpKeptFolders, AnswerNoChangesNothing) {
    makeProject();
    // The answer no arrives as a ToolError, not as a normal message.
    expectToolError([&] { server.keep(kProject, [](std::uint64_t) { return false; }); }, "Nothing changed.");
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(entry())));
    // The question comes before the first change on disk, so not even the folder for kept copies
    // has been made.
    EXPECT_FALSE(fs::exists(server.localRoot));
}

TEST_F(McpKeptFolders, RefusalsLeaveEverythingAsItWas) {
    write(root() / "gdrive/file.txt");
    fs::create_symlink("file.txt", root() / "gdrive/alink");
    expectToolError([&] { server.keep("gdrive", nullptr); }, "gdrive is a cloud's own folder; keep a folder inside it");
    expectToolError([&] { server.keep("gdrive/file.txt", nullptr); },
                    "gdrive/file.txt is a file; only a folder can be kept on this computer");
    expectToolError([&] { server.keep("gdrive/alink", nullptr); },
                    "gdrive/alink is a link; only a folder can be kept on this computer");
    expectToolError([&] { server.keep("", nullptr); }, "Path is outside Tarveldrive: ");
    // unkeep gives one and the same refusal for a cloud's own folder, a file, a foreign link and a
    // missing path.
    for (const char* p : {"gdrive", "gdrive/file.txt", "gdrive/alink", "gdrive/missing"}) {
        expectToolError([&] { server.unkeep(p); }, std::string(p) + " isn't a folder kept on this computer");
    }
    EXPECT_FALSE(fs::exists(server.localRoot));
}

// A relative link is read from where it stands, so one that leaves the folder would point
// elsewhere after the move. Absolute links mean the same from any place and are allowed.
TEST_F(McpKeptFolders, RelativeLinksMustStayInsideTheFolder) {
    struct Case {
        const char* linkAt;  // inside the folder
        const char* text;
        bool keeps;
    };
    // From b/c, "../x" reaches the folder itself and stays inside, while "../../x" reaches gdrive.
    // "a/../x" is refused although its text seems to stay inside: if a is a link, the up starts
    // from somewhere else. For c at the top, a single ".." is already outside.
    const Case cases[] = {
        {"b/c", "../../x", false},  // two ups at depth two climbs out
        {"b/c", "../x", true},
        {"b/c", "a/../x", false},  // an up after a name
        {"b/c", "/anywhere/at/all", true},
        {"b/c", "./../missing", true},  // dangling but inside
        {"c", "..", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets a folder of its own, so a kept one can't affect the next.
        const std::string folder = "gdrive/case" + std::to_string(n++);
        fs::create_directories((root() / folder / c.linkAt).parent_path());
        fs::create_symlink(c.text, root() / folder / c.linkAt);
        if (c.keeps) {
            EXPECT_NO_THROW(server.keep(folder, nullptr)) << c.text;
            EXPECT_TRUE(server.kept(root() / folder)) << c.text;
        } else {
            // The message names the link by its path inside the folder, so the user can find it.
            expectToolError([&] { server.keep(folder, nullptr); },
                            folder + " has a link leading out of it (" + c.linkAt +
                                "), so nothing changed: remove it, or keep a folder that holds what it points to.");
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(root() / folder))) << c.text;
        }
    }
}

TEST_F(McpKeptFolders, GivingBackWhenThisMachinesCopyIsGoneOrTheTrashFails) {
    fs::create_directories(root() / "gdrive/a");
    server.keep("gdrive/a/build", nullptr);
    write(server.resolve("gdrive/a/build") / "out.o", "o");
    // Read while the folder is still kept: after unkeep there is no link left to tell where the
    // copy was.
    const fs::path copy = *server.kept(root() / "gdrive/a/build");

    // The trash is the last step, so its failure doesn't undo the return to the cloud. The message
    // tells where the copy still lies, with the home folder written as ~.
    trashFails = true;
    EXPECT_EQ(server.unkeep("gdrive/a/build"), "gdrive/a/build is back in the cloud (1 items uploading). This computer's "
                                               "copy is still in ~/.tarveldrive/local/" +
                                                   copy.parent_path().filename().string() +
                                                   "/build; delete it when you like.");
    EXPECT_EQ(contents(root() / "gdrive/a/build/out.o"), "o");

    trashFails = false;
    server.keep("gdrive/a/dist", nullptr);
    // This leaves the link pointing to nothing. unkeep then makes an empty folder in its place,
    // reports 0 items and mentions no copy.
    fs::remove_all(server.kept(root() / "gdrive/a/dist")->parent_path());
    EXPECT_EQ(server.unkeep("gdrive/a/dist"), "gdrive/a/dist is back in the cloud (0 items uploading).");
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(root() / "gdrive/a/dist")));
    // Empty for two reasons: the first trash call threw before recording anything, and the second
    // folder had no copy left to hand over.
    EXPECT_TRUE(trashed.empty());
}

TEST_F(McpKeptFolders, CommandLineOperandsBecomeRootRelativePaths) {
    fs::create_directories(root() / "gdrive/proj");
    EXPECT_EQ(server.rel((root() / "gdrive/proj/node_modules").string()), "gdrive/proj/node_modules");
    // A slash at the end is dropped, so both spellings name the same folder.
    EXPECT_EQ(server.rel((root() / "gdrive/proj/").string()), "gdrive/proj");
    EXPECT_EQ(server.rel((root() / "gdrive").string()), "gdrive");
    // The root itself is refused like a path outside it, since no relative name would be left.
    expectToolError([&] { server.rel(root().string()); },
                    root().string() + " isn't in Tarvel Drive (" + root().string() + ")");
    expectToolError([&] { server.rel("/etc/x"); }, "/etc/x isn't in Tarvel Drive (" + root().string() + ")");
}

// Modification times of what moves, in both directions, as the platform's copy
// keeps them: a build tree copied with fresh times rebuilds from scratch.
TEST_F(McpKeptFolders, KeepingAndGivingBackKeepTimesAndModes) {
    makeProject();
    const fs::path file = entry() / "pkg/index.js";
    // The first value is the access time and the second the modification time; only the second is
    // checked below.
    const struct timespec old[2] = {{1577880000, 0}, {1577880000, 0}};  // 2020-01-01
    // The kept folder itself too: it keeps its own time while kept and after.
    for (const fs::path& p : {file, entry() / "pkg", entry() / ".bin/tool", entry()}) {
        // Without AT_SYMLINK_NOFOLLOW the call on .bin/tool would set the time of the file it
        // points to, not the link's own.
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), old, AT_SYMLINK_NOFOLLOW), 0) << p;
    }
    auto mtime = [](const fs::path& p) {
        struct stat st;
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st.st_mtim.tv_sec;
    };
    server.keep(kProject, nullptr);
    const fs::path copy = *server.kept(entry());
    // The empty name at the end stands for the kept folder itself.
    for (const char* p : {"pkg/index.js", "pkg", ".bin/tool", ""}) EXPECT_EQ(mtime(copy / p), 1577880000) << p;
    // A tool's result is JSON held as text in its first content item, so it is parsed a second
    // time. The entry must show the copy's old time, not the moment the link was made.
    const Json listed = Json::parse(server.call("list", {{"path", "gdrive/proj"}})[0]["text"].get<std::string>());
    EXPECT_EQ(listed["entries"][0]["modified"], "2020-01-01T12:00:00Z");
    server.unkeep(kProject);
    for (const char* p : {"pkg/index.js", "pkg", ".bin/tool", ""}) EXPECT_EQ(mtime(entry() / p), 1577880000) << p;
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0750));
}

// Each failure of keeping leaves the drive as it was and nothing under the
// folder for kept folders, not even the folders made to hold the copy.
TEST_F(McpKeptFolders, FailuresLeaveNothingBehind) {
    makeProject();
    // Stands for a drive that can't hold links: not_supported is the error keep turns into the
    // message about an SFTP server.
    server.makeLink = [](const std::string&, int, const std::string& name) {
        throw fs::filesystem_error("symlink", name, std::make_error_code(std::errc::not_supported));
    };
    // One folder is missing and one has contents, so both ways through keep have to clean up after
    // the link fails.
    for (const char* path : {"gdrive/proj/new", kProject}) {
        expectToolError([&] { server.keep(path, nullptr); },
                        std::string(path) + " is on an SFTP server, where a folder can't be kept on this computer (the "
                                            "server's own tools would find it broken).");
        EXPECT_FALSE(fs::exists(home() / ".tarveldrive")) << path;
    }
    // With symlink_status a dangling link would count as existing too, so this rules out a
    // half-made link as well as a folder.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "gdrive/proj/new")));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(entry())));

    // A copy that fails (a named pipe can't be copied) is undone.
    server.makeLink = MCPServer{}.makeLink;
    ASSERT_EQ(::mkfifo((entry() / "pkg/pipe").c_str(), 0644), 0);
    try {
        server.keep(kProject, nullptr);
        ADD_FAILURE() << "kept a folder that couldn't be copied";
    } catch (const ToolError& e) {
        // Only the beginning is compared; the cause that follows is left open.
        EXPECT_EQ(std::string(e.message()).rfind("Couldn't copy gdrive/proj/node_modules to this computer, so it stays "
                                                 "as it was: ", 0), 0u) << e.message();
    }
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(entry())));
    EXPECT_EQ(contents(entry() / "pkg/index.js"), "module.exports = 1;");
    EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "gdrive/proj/node_modules (moving to this computer)")));
    EXPECT_FALSE(fs::exists(home() / ".tarveldrive"));
    // The pipe has to go before the last part, where the copy must succeed and count 5 items
    // again.
    fs::remove(entry() / "pkg/pipe");

    // The old copy that can't be removed is named, and keeping still succeeds.
    server.removeTree = [](int, const std::string& name) {
        throw fs::filesystem_error("remove", name, std::make_error_code(std::errc::device_or_resource_busy));
    };
    EXPECT_EQ(server.keep(kProject, nullptr),
              std::string(kProject) + " is kept on this computer: 5 items, never uploaded again. Other computers see "
                                      "it empty and fill their own. The cloud's old copy is still in “node_modules "
                                      "(old copy)”; delete it when you like.");
    EXPECT_TRUE(server.kept(entry()));
    EXPECT_EQ(contents(root() / "gdrive/proj/node_modules (old copy)/pkg/index.js"), "module.exports = 1;");
}

// Giving back that fails leaves the folder kept and the drive as it was.
TEST_F(McpKeptFolders, GivingBackThatFailsStaysKept) {
    fs::create_directories(root() / "gdrive/a");
    server.keep("gdrive/a/build", nullptr);
    const fs::path copy = *server.kept(root() / "gdrive/a/build");
    write(copy / "out.o", "o");

    // The staging folder can't be made: the platform's error, nothing changed.
    write(root() / "gdrive/a/build (moving to the cloud)", "in the way");
    // A plain file sits where the staging folder would go. This error passes through as
    // filesystem_error, unlike the failed copy below, which becomes a ToolError.
    EXPECT_THROW(server.unkeep("gdrive/a/build"), fs::filesystem_error);
    EXPECT_TRUE(server.kept(root() / "gdrive/a/build"));
    // Cleared so that the next attempt gets as far as copying.
    fs::remove(root() / "gdrive/a/build (moving to the cloud)");

    // A copy back that fails (a named pipe can't be copied) removes the staging folder.
    ASSERT_EQ(::mkfifo((copy / "pipe").c_str(), 0644), 0);
    try {
        server.unkeep("gdrive/a/build");
        ADD_FAILURE() << "gave back a folder that couldn't be copied";
    } catch (const ToolError& e) {
        // The message names the item that stopped the copy, by its place in the local copy.
        EXPECT_EQ(e.message(), "Couldn't move gdrive/a/build into the cloud, so it stays kept on this computer: "
                               "Operation not supported: ~/.tarveldrive/local/" +
                                   copy.parent_path().filename().string() + "/build/pipe");
    }
    EXPECT_TRUE(server.kept(root() / "gdrive/a/build"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "gdrive/a/build (moving to the cloud)")));
    EXPECT_EQ(contents(copy / "out.o"), "o");
    // The trash is reached only after the whole copy is back in the cloud, so this computer's copy
    // hasn't been touched.
    EXPECT_TRUE(trashed.empty());
}

}  // namespace
}  // namespace tarvel::mcp::testing

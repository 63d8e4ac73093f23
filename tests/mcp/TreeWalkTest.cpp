// Trees the way agents meet them: deeper than any path can name, with folders
// no one may read, and more matches than asked for. Every walk says what it
// left out, and none is stopped by a path's length.
#include "DriveFixture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvel::mcp::testing {
namespace {

class McpTreeWalk : public DriveFixture {
protected:
    // `levels` folders named "d", one in the other, below `top`, with `leaf`
    // at the bottom. Made by descriptor: the path is far past PATH_MAX.
    static void makeDeep(const fs::path& top, int levels, const std::string& leaf) {
        fs::create_directories(top);
        // Only the top is opened by path. Each level below is made and opened relative to its
        // parent's descriptor, so no call ever gets more than one short name.
        int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // A failed ASSERT returns from this helper only, which must therefore return void; the
        // calling test carries on.
        ASSERT_GE(fd, 0);
        for (int i = 0; i < levels; ++i) {
            ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
            const int inner = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            ASSERT_GE(inner, 0);
            // The parent was closed once its child was opened, so at most two descriptors are held
            // however many levels there are.
            fd = inner;
        }
        const int file = ::openat(fd, leaf.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0);
        ASSERT_EQ(::write(file, "deep", 4), 4);
        ::close(file);
        ::close(fd);
    }

    // The first block's text is itself a JSON document, which is parsed here. A tool that answers
    // in plain sentences, as delete does, has to be read through server.call instead.
    Json record(const std::string& tool, const Json& args) {
        const Json blocks = server.call(tool, args);
        return Json::parse(blocks.at(0).at("text").get<std::string>());
    }
};

TEST_F(McpTreeWalk, DeeperThanAnyPathIsSearchedRefusedForKeepingAndDeleted) {
    constexpr int kLevels = 2200;
    makeDeep(root() / "gdrive/deep", kLevels, "needle.txt");
    std::string expected = "gdrive/deep/";
    for (int i = 0; i < kLevels; ++i) expected += "d/";
    expected += "needle.txt";
    // 2200 levels of "d/" are 4400 bytes; with "gdrive/deep/" (12) and "needle.txt" (10) that
    // makes 4422, past Linux's PATH_MAX of 4096.
    ASSERT_GT(expected.size(), std::size_t(PATH_MAX));

    const Json found = record("search", {{"query", "needle"}, {"path", "gdrive"}});
    ASSERT_EQ(found.at("results").size(), 1u) << found.dump().substr(0, 300);
    EXPECT_EQ(found["results"][0]["path"], expected);
    EXPECT_FALSE(found.contains("more"));
    EXPECT_FALSE(found.contains("unreadable"));

    // Refused before anything moves: nothing of it could be opened by name there.
    try {
        server.keep("gdrive/deep", nullptr);
        ADD_FAILURE() << "kept a tree deeper than a path";
    } catch (const ToolError& e) {
        // rfind from position 0 tests the beginning only, so the rest of the message may change
        // freely.
        EXPECT_EQ(e.message().rfind("gdrive/deep holds folders nested too deeply to keep on this computer", 0), 0u)
            << e.message();
    }
    EXPECT_FALSE(fs::exists(home() / ".tarveldrive"));
    // symlink_status doesn't follow links, so a link left in the folder's place would not pass as
    // the folder.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(root() / "gdrive/deep/d")));

    EXPECT_EQ(server.call("delete", {{"path", "gdrive/deep"}}).at(0).at("text"),
              "Deleted gdrive/deep. It's deleted for good: this folder isn't the mounted Tarvel Drive, so no trash "
              "keeps it.");
    EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "gdrive/deep")));
}

TEST_F(McpTreeWalk, ASearchSaysWhenItStoppedShort) {
    for (const char* name : {"a/hit1", "a/hit2", "b/hit3", "b/c/hit4", "hit5"}) write(root() / "gdrive/s" / name);
    struct Case {
        int limit;
        std::size_t results;
        bool cut;
    };
    // Five names match. Limit 4 leaves one out and must say so; limit 5 is the edge, where the
    // list is full but nothing was missed.
    for (const Case c : {Case{2, 2, true}, Case{4, 4, true}, Case{5, 5, false}, Case{50, 5, false}}) {
        const Json found = record("search", {{"query", "hit"}, {"path", "gdrive/s"}, {"limit", c.limit}});
        EXPECT_EQ(found.at("results").size(), c.results) << c.limit;
        if (c.cut) {
            EXPECT_EQ(found.value("more", ""), "Stopped at the limit of " + std::to_string(c.limit) +
                                                   " results; there are more: pass a higher limit or search a "
                                                   "smaller folder.")
                << c.limit;
        } else {
            EXPECT_FALSE(found.contains("more")) << c.limit;
        }
    }
}

// As root every folder can be read, so the search runs in a child as nobody.
TEST_F(McpTreeWalk, FoldersThatCannotBeReadAreNamed) {
    write(root() / "gdrive/open/hit.txt");
    write(root() / "gdrive/locked/hit.txt");
    write(root() / "gdrive/open/shut/hit.txt");
    // Opens the way from the folder up to and including the temporary root, since another user
    // needs search permission on every parent.
    for (fs::path p = root() / "gdrive/open"; p != p.root_path(); p = p.parent_path()) {
        ::chmod(p.c_str(), 0755);
        if (p == tmp.path()) break;
    }
    // The files themselves are readable, so it is the folder's mode alone that hides
    // locked/hit.txt.
    for (const fs::path& p : {root() / "gdrive/open/hit.txt", root() / "gdrive/locked/hit.txt"}) ::chmod(p.c_str(), 0644);
    ::chmod((root() / "gdrive/locked").c_str(), 0700);
    ::chmod((root() / "gdrive/open/shut").c_str(), 0700);
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe[0]);
        // The group goes first: after setuid gives up root, setgid would be refused. Each failure
        // has its own exit code, and the parent prints the raw wait status, so code 2 shows as
        // 512.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(2);
        try {
            const std::string text =
                server.call("search", {{"query", "hit"}, {"path", "gdrive"}}).at(0).at("text").get<std::string>();
            if (::write(pipe[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::_Exit(3);
        } catch (...) {
            std::_Exit(4);
        }
        // _Exit skips destructors and the rest of the test run, which belong to the parent.
        std::_Exit(0);
    }
    ::close(pipe[1]);
    std::string text;
    char chunk[4096];
    // Reads to the end before waiting for the child, which could otherwise block on a full pipe
    // while the parent waits for it. The end is seen only because the parent closed its own
    // writing side.
    for (ssize_t n; (n = ::read(pipe[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const Json found = Json::parse(text);
    ASSERT_EQ(found.at("results").size(), 1u) << text;
    EXPECT_EQ(found["results"][0]["path"], "gdrive/open/hit.txt");
    std::vector<std::string> unreadable = found.at("unreadable");
    // Folders are listed in no fixed order, so the names are sorted before comparing.
    std::sort(unreadable.begin(), unreadable.end());
    EXPECT_EQ(unreadable, (std::vector<std::string>{"gdrive/locked", "gdrive/open/shut"}));
}

}  // namespace
}  // namespace tarvel::mcp::testing

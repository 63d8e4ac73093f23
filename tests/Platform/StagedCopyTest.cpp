// The staged copy with its folder synced at once: byte-exact, private, and nothing
// left behind when it fails; or shared, and kept as staged when its source changes.
#include "Platform/StagedCopy.h"

#include "Platform/FileOps.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

namespace tarvel::testing {
namespace {

namespace fs = std::filesystem;

TEST(StagedCopy, CopyAndSyncFolderCopiesEveryByteIntoAPrivateNewFile) {
    TempDir dir;
    const fs::path folder = dir.path() / "staging";
    fs::create_directories(folder);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"small", "int main() { return 0; }\n"},
        {"several pieces", std::string(300 * 1024 + 7, 'q')},
    };
    for (const Case& c : cases) {
        const fs::path from = dir.path() / c.name;
        std::ofstream(from, std::ios::binary) << c.bytes;
        // Written (or dated) long before the stage: the copy keeps that time, which the
        // upload gives the cloud file.
        const struct timespec written[2] = {{1'600'000'000, 0}, {1'600'000'123, 456'000'000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, from.c_str(), written, 0), 0);
        const fs::path to = folder / c.name;
        std::ofstream(to) << "an older copy, longer than some sources";  // replaced
        StagedCopy::copyAndSyncFolder(from, to);
        EXPECT_EQ(FileOps::readAll(to), c.bytes) << c.name;
        struct stat a{}, b{};
        ASSERT_EQ(::stat(from.c_str(), &a), 0);
        ASSERT_EQ(::stat(to.c_str(), &b), 0);
        EXPECT_NE(a.st_ino, b.st_ino) << c.name;
        EXPECT_EQ(b.st_mode & 0777, 0600u) << c.name;
        EXPECT_EQ(b.st_mtim.tv_sec, 1'600'000'123) << c.name;
        EXPECT_EQ(b.st_mtim.tv_nsec, 456'000'000) << c.name;
    }
}

// A shared stage is a second name of the file; a detach before the next change gives
// the writer a private copy, so the staged bytes never change under it.
TEST(StagedCopy, ASharedStageKeepsItsBytesWhenItsSourceIsDetachedAndChanged) {
    TempDir dir;
    const fs::path folder = dir.path() / "staging";
    fs::create_directories(folder);
    const fs::path from = dir.path() / "scratch";
    std::ofstream(from, std::ios::binary) << "as closed";
    const fs::path to = folder / "staged";
    StagedCopy::shareAndSyncFolder(from, to);
    struct stat a {}, b {};
    ASSERT_EQ(::stat(from.c_str(), &a), 0);
    ASSERT_EQ(::stat(to.c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino) << "copied rather than shared";
    EXPECT_EQ(b.st_nlink, 2u);

    // No temporary file left beside it: only the source and the staging folder.
    const auto leftBeside = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename().string());
        return names;
    };
    const std::set<std::string> alone = {"scratch", "staging"};
    StagedCopy::detach(from, ".tmp");
    std::ofstream(from, std::ios::binary | std::ios::in) << "CHANGED";
    EXPECT_EQ(FileOps::readAll(to), "as closed");
    EXPECT_EQ(FileOps::readAll(from), "CHANGEDed");
    EXPECT_EQ(leftBeside(), alone);
    ASSERT_EQ(::stat(to.c_str(), &b), 0);
    EXPECT_EQ(b.st_nlink, 1u);

    // A file with one name is left as it is.
    ASSERT_EQ(::stat(from.c_str(), &a), 0);
    StagedCopy::detach(from, ".tmp");
    struct stat again {};
    ASSERT_EQ(::stat(from.c_str(), &again), 0);
    EXPECT_EQ(again.st_ino, a.st_ino);
    EXPECT_EQ(leftBeside(), alone);
    EXPECT_THROW(StagedCopy::detach(dir.path() / "missing", ".tmp"), std::system_error);
}

TEST(StagedCopy, AFailedCopyLeavesNoFile) {
    TempDir dir;
    const fs::path folder = dir.path() / "staging";
    fs::create_directories(folder);
    fs::create_directories(dir.path() / "a folder");
    std::ofstream(dir.path() / "ok") << "content";
    struct Case {
        const char* name;
        fs::path from;
        fs::path to;
    };
    const Case cases[] = {
        {"missing source", dir.path() / "missing", folder / "x1"},
        {"a folder as source", dir.path() / "a folder", folder / "x2"},
        {"missing target folder", dir.path() / "ok", dir.path() / "nowhere" / "x3"},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(StagedCopy::copyAndSyncFolder(c.from, c.to), std::system_error) << c.name;
        EXPECT_FALSE(fs::exists(c.to)) << c.name;
    }
}

}  // namespace
}  // namespace tarvel::testing

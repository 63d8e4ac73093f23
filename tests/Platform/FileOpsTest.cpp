#include "Platform/FileOps.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tarvel::testing {
namespace {

namespace fs = std::filesystem;

ino_t inodeOf(const fs::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Rewrites go through the spare, which takes the old contents: after the first,
// the same two files trade places and no file is made or freed.
TEST(FileOps, RewritesThroughASpareTradeTheTwoFiles) {
    TempDir dir;
    const fs::path file = dir.path() / "s.json";
    const fs::path spare = dir.path() / "s.json.spare";
    ASSERT_TRUE(FileOps::writeNew(file, "one"));
    const ino_t first = inodeOf(file);
    ASSERT_TRUE(FileOps::rewriteWithSpare(file, spare, "two", true));
    EXPECT_EQ(FileOps::readAll(file), "two");
    EXPECT_EQ(FileOps::readAll(spare), "one");
    EXPECT_EQ(inodeOf(spare), first);
    const ino_t second = inodeOf(file);
    ASSERT_TRUE(FileOps::rewriteWithSpare(file, spare, "three, longer than the spare held"));
    EXPECT_EQ(FileOps::readAll(file), "three, longer than the spare held");
    EXPECT_EQ(FileOps::readAll(spare), "two");
    EXPECT_EQ(inodeOf(file), first);
    EXPECT_EQ(inodeOf(spare), second);
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Without a file to trade with, the spare becomes the file; a spare that is not a
// plain file is left alone and the rewrite goes the usual way.
TEST(FileOps, ARewriteWithoutAFileOrWithAStrangeSpareStillWrites) {
    TempDir dir;
    const fs::path file = dir.path() / "new.json";
    const fs::path spare = dir.path() / "new.json.spare";
    ASSERT_TRUE(FileOps::rewriteWithSpare(file, spare, "made"));
    EXPECT_EQ(FileOps::readAll(file), "made");
    EXPECT_FALSE(fs::exists(spare));

    const fs::path target = dir.path() / "elsewhere";
    ASSERT_TRUE(FileOps::writeNew(target, "not to be touched"));
    fs::create_symlink(target, spare);
    ASSERT_TRUE(FileOps::rewriteWithSpare(file, spare, "again"));
    EXPECT_EQ(FileOps::readAll(file), "again");
    EXPECT_EQ(FileOps::readAll(target), "not to be touched");
    EXPECT_TRUE(fs::is_symlink(spare));

    EXPECT_FALSE(FileOps::rewriteWithSpare(dir.path() / "gone" / "x.json", dir.path() / "gone" / "x.json.spare", "x"));
}

}  // namespace
}  // namespace tarvel::testing

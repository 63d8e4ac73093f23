#include "Platform/RotatingLogFile.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace tarvel {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(RotatingLogFileTest, RotationKeepsEachFileWithinItsBoundAndAFewGenerations) {
    testing::TempDir dir;
    RotatingLogFile log(dir.path() / "Logs" / "t.log", 100, 2);
    // 20 bytes a line: five fit in one file, the sixth starts a new one.
    for (int i = 0; i < 23; ++i) {
        char line[20];
        std::snprintf(line, sizeof line, "line %03d abcdefghij", i);
        ASSERT_TRUE(log.append(line));
        for (int g = 0; g <= 2; ++g) {
            std::error_code ec;
            const auto size = fs::file_size(log.generation(g), ec);
            if (!ec) {
                EXPECT_LE(size, 100u) << "generation " << g << " after line " << i;
            }
        }
    }
    EXPECT_FALSE(fs::exists(log.generation(3)));  // the oldest went
    // The newest lines are in the current file, the ones before them in .1 and .2.
    EXPECT_EQ(read(log.generation(0)), "line 020 abcdefghij\nline 021 abcdefghij\nline 022 abcdefghij\n");
    EXPECT_EQ(read(log.generation(1)).substr(0, 20), "line 015 abcdefghij\n");
    EXPECT_EQ(read(log.generation(2)).substr(0, 20), "line 010 abcdefghij\n");
    struct stat st{};
    ASSERT_EQ(::stat(log.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(log.path().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(RotatingLogFileTest, ALineLongerThanTheBoundIsCutToFit) {
    testing::TempDir dir;
    RotatingLogFile log(dir.path() / "t.log", 64, 1);
    ASSERT_TRUE(log.append("first"));
    ASSERT_TRUE(log.append(std::string(1000, 'x')));
    EXPECT_EQ(read(log.generation(0)), std::string(63, 'x') + "\n");
    EXPECT_EQ(read(log.generation(1)), "first\n");
}

TEST(RotatingLogFileTest, AFileRemovedUnderneathStartsAgain) {
    testing::TempDir dir;
    RotatingLogFile log(dir.path() / "t.log");
    ASSERT_TRUE(log.append("one"));
    fs::remove(log.path());
    ASSERT_TRUE(log.append("two"));
    EXPECT_EQ(read(log.path()), "two\n");
}

}  // namespace
}  // namespace tarvel

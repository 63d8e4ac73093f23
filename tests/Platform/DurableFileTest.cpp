#include "Platform/DurableFile.h"

#include "Platform/FileOps.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

namespace tarvel::testing {
namespace {

namespace fs = std::filesystem;

// Callers of the same moment share a folder's flush; each is told how the flush that
// covers it ended, also when many call at once and some of them ask for a folder that
// is not there.
TEST(DurableFile, SharedFolderSyncsAnswerEveryCallerWithItsOwnFolder) {
    TempDir dir;
    const fs::path folder = dir.path() / "staging";
    fs::create_directories(folder);
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 16; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                const bool there = (t + i) % 4 != 0;
                errno = 0;
                const bool ok = DurableFile::syncFolderShared(there ? folder : dir.path() / "gone");
                if (ok != there || (!there && errno != ENOENT)) ++wrong;
            }
        });
    }
    for (std::thread& c : callers) c.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(DurableFile, SyncWithFolderReportsTheFileOrTheFolderFailing) {
    TempDir dir;
    const fs::path file = dir.path() / "f";
    ASSERT_TRUE(FileOps::writeNew(file, "x"));
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct Case {
        const char* what;
        int fd;
        fs::path folder;
        int error;  // 0: succeeds
    } cases[] = {
        {"both there", fd, dir.path(), 0},
        {"no such folder", fd, dir.path() / "gone", ENOENT},
        {"a file, not a folder", fd, file, ENOTDIR},
        {"a closed descriptor", -1, dir.path(), EBADF},
    };
    // Many times over: the folder's flush runs elsewhere and its answer must be in
    // before the call returns.
    for (int round = 0; round < 20; ++round) {
        for (const Case& c : cases) {
            errno = 0;
            EXPECT_EQ(DurableFile::syncWithFolder(c.fd, c.folder), c.error == 0) << c.what;
            if (c.error) {
                EXPECT_EQ(errno, c.error) << c.what;
            }
        }
    }
    ::close(fd);
}

TEST(DurableFile, WriteNewNeverReplacesAFileAndLeavesNothingWhenItFails) {
    TempDir dir;
    const fs::path file = dir.path() / "sidecar.json";
    ASSERT_TRUE(DurableFile::writeNew(file, "first"));
    EXPECT_EQ(FileOps::readAll(file), "first");
    EXPECT_FALSE(DurableFile::writeNew(file, "second"));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(FileOps::readAll(file), "first");
    EXPECT_FALSE(DurableFile::writeNew(dir.path() / "no" / "x", "y"));
    EXPECT_FALSE(fs::exists(dir.path() / "no"));
}

}  // namespace
}  // namespace tarvel::testing

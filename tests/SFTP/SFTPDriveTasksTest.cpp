#include "SFTP/SFTPDriveTasks.h"

#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace tarvel {
namespace {

using testing::eventually;

// Items may wait on each other (a piece on its siblings' reads): every item of a
// fan-out runs at once, whether its thread is a kept one or a new one. A later,
// wider fan-out finds fewer kept threads than items.
TEST(SFTPDriveTasks, EveryItemOfAFanOutRunsAtOnceOnKeptOrNewThreads) {
    for (size_t width : {2, 8, 3, 12}) {
        SCOPED_TRACE(width);
        std::atomic<size_t> started{0};
        std::atomic<bool> allMet{true};
        SFTPDriveTasks::boundedEach(width, static_cast<int>(width), {}, [&](size_t, std::stop_token) {
            ++started;
            if (!eventually([&] { return started.load() == width; })) allMet = false;
        });
        EXPECT_TRUE(allMet);
        EXPECT_EQ(started.load(), width);
    }
}

TEST(SFTPDriveTasks, TheFirstFailureStopsNewStartsAndIsRethrown) {
    std::atomic<int> ran{0};
    EXPECT_THROW(SFTPDriveTasks::boundedEach(100, 1, {},
                                             [&](size_t i, std::stop_token) {
                                                 ++ran;
                                                 if (i == 3) throw std::runtime_error("piece failed");
                                             }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 4);
}

}  // namespace
}  // namespace tarvel

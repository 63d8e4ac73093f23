#include "SFTP/SFTPHandles.h"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

using namespace std::chrono_literals;
using Handles = std::vector<std::string>;

// Keeps a handle opened on `path` and lets its user go.
void keepFree(SFTPHandles& h, const std::string& path, const std::string& handle) {
    Handles due;
    ASSERT_TRUE(h.keep(path, handle, due));
    EXPECT_EQ(h.release(handle, false), Handles{});
}

TEST(SFTPHandles, AKeptHandleIsHandedOutAgainForItsPathOnly) {
    ManualClock clock;
    SFTPHandles h(clock);
    keepFree(h, "/d/a", "1");
    EXPECT_EQ(h.take("/d/a"), "1");
    EXPECT_EQ(h.take("/d/b"), std::nullopt);
    // Two users at once share it; it stays open while either reads.
    EXPECT_EQ(h.take("/d/a"), "1");
    EXPECT_EQ(h.release("1", false), Handles{});
    EXPECT_EQ(h.release("1", false), Handles{});
    EXPECT_EQ(h.open(), 1u);
}

TEST(SFTPHandles, PastItsCapacityTheLeastRecentlyUsedFreeHandleGoes) {
    ManualClock clock;
    SFTPHandles h(clock, 3);
    keepFree(h, "/a", "a");
    clock.advance(1s);
    keepFree(h, "/b", "b");
    clock.advance(1s);
    keepFree(h, "/c", "c");
    clock.advance(1s);
    ASSERT_EQ(h.take("/a"), "a");  // used again: now the most recent, and in use
    Handles due;
    ASSERT_TRUE(h.keep("/d", "d", due));
    EXPECT_EQ(due, Handles{"b"});
    EXPECT_EQ(h.open(), 3u);
    EXPECT_EQ(h.take("/b"), std::nullopt);
}

TEST(SFTPHandles, WithEveryKeptHandleInUseANewOneIsNotKept) {
    ManualClock clock;
    SFTPHandles h(clock, 2);
    Handles due;
    ASSERT_TRUE(h.keep("/a", "a", due));
    ASSERT_TRUE(h.keep("/b", "b", due));
    EXPECT_FALSE(h.keep("/c", "c", due));
    EXPECT_TRUE(due.empty());
    EXPECT_EQ(h.open(), 2u);
    EXPECT_EQ(h.take("/c"), std::nullopt);
}

TEST(SFTPHandles, AChangedPlaceAndEverythingBelowLoseTheirHandles) {
    ManualClock clock;
    SFTPHandles h(clock);
    keepFree(h, "/d/f", "f");
    keepFree(h, "/d/sub/g", "g");
    keepFree(h, "/d/fx", "fx");
    keepFree(h, "/e/f", "e");
    EXPECT_EQ(h.changed("/d/f"), Handles{"f"});
    Handles below = h.changed("/d/sub");
    EXPECT_EQ(below, Handles{"g"});
    EXPECT_EQ(h.take("/d/fx"), "fx");  // a name that only starts alike is another place
    EXPECT_EQ(h.take("/e/f"), "e");
    EXPECT_EQ(h.changed("/"), Handles{});  // both in use: closed once let go
    EXPECT_EQ(h.take("/e/f"), std::nullopt);
    EXPECT_EQ(h.release("fx", false), Handles{"fx"});
    EXPECT_EQ(h.release("e", false), Handles{"e"});
    EXPECT_EQ(h.open(), 0u);
}

TEST(SFTPHandles, ADroppedHandleInUseClosesOnceItsLastUserLetGo) {
    ManualClock clock;
    SFTPHandles h(clock);
    Handles due;
    ASSERT_TRUE(h.keep("/a", "a", due));
    ASSERT_EQ(h.take("/a"), "a");
    EXPECT_EQ(h.release("a", true), Handles{});
    EXPECT_EQ(h.take("/a"), std::nullopt);
    EXPECT_EQ(h.release("a", false), Handles{"a"});
    EXPECT_EQ(h.open(), 0u);
}

TEST(SFTPHandles, IdleHandlesExpireAndOldOnesAreNotHandedOut) {
    ManualClock clock;
    SFTPHandles h(clock, 16, 10s, 60s);
    EXPECT_EQ(h.nextExpiry(), std::nullopt);
    keepFree(h, "/a", "a");
    const Duration start = clock.uptime();
    EXPECT_EQ(h.nextExpiry(), start + 10s);
    clock.advance(9s);
    EXPECT_EQ(h.expire(), Handles{});
    ASSERT_EQ(h.take("/a"), "a");
    EXPECT_EQ(h.nextExpiry(), std::nullopt);  // in use: never idle
    clock.advance(20s);
    EXPECT_EQ(h.expire(), Handles{});
    EXPECT_EQ(h.release("a", false), Handles{});
    EXPECT_EQ(h.nextExpiry(), clock.uptime() + 10s);
    clock.advance(10s);
    EXPECT_EQ(h.expire(), Handles{"a"});
    EXPECT_EQ(h.open(), 0u);

    // Used all along, a handle is still opened anew once a minute old.
    keepFree(h, "/b", "b");
    for (int i = 0; i < 5; ++i) {
        clock.advance(9s);
        ASSERT_EQ(h.take("/b"), "b");
        h.release("b", false);
    }
    clock.advance(15s);
    EXPECT_EQ(h.take("/b"), std::nullopt);
    Handles due;
    ASSERT_TRUE(h.keep("/b", "b2", due));
    EXPECT_EQ(due, Handles{"b"});
}

}  // namespace
}  // namespace tarvel

/*
 * Checks a small cache of store rows that answers only while the commit count is the one the row
 * was kept with and the row is younger than a limit. Count and time are passed in by the caller,
 * so no store or clock is needed.
 */
#include "DriveVolume/HitRows.h"

#include <gtest/gtest.h>

namespace tarvel::testing {
namespace {

using std::chrono::milliseconds;

std::shared_ptr<const Item> rowOf(const std::string& id) {
    Item it;
    it.driveId = id;
    return std::make_shared<const Item>(it);
}

TEST(HitRows, AKeptRowHoldsOnlyWhileNoCommitCameAndItIsYoung) {
    struct Case {
        const char* what;
        uint64_t commits;
        Duration at;
        bool found;
    };
    // With a limit of 1000 ms, a row read at 5000 is found at 5999 but not at 6000. At 4999 its
    // age would be negative, which is a miss too.
    const Duration readAt = milliseconds(5000);
    for (const Case& c : {Case{"same count, at once", 7, readAt, true},
                          Case{"same count, just younger than the limit", 7, readAt + milliseconds(999), true},
                          Case{"same count, at the limit", 7, readAt + milliseconds(1000), false},
                          Case{"a commit came", 8, readAt, false},
                          Case{"the clock went back", 7, readAt - milliseconds(1), false}}) {
        HitRows rows(milliseconds(1000));
        rows.keep("a", rowOf("a"), 7, readAt);
        auto got = rows.find("a", c.commits, c.at);
        EXPECT_EQ(got != nullptr, c.found) << c.what;
        if (got) {
            EXPECT_EQ(got->driveId, "a") << c.what;
        }
        EXPECT_EQ(rows.find("b", 7, readAt), nullptr) << c.what;
    }
}

TEST(HitRows, KeepingPastTheCapacityStartsOver) {
    HitRows rows(milliseconds(1000), 3);
    for (const char* k : {"a", "b", "c"}) rows.keep(k, rowOf(k), 1, Duration(0));
    rows.keep("c", rowOf("c"), 1, Duration(0));  // replacing is no growth
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_NE(rows.find("a", 1, Duration(0)), nullptr);
    // A fourth key does not fit the capacity of 3, so all the old rows are dropped before "d" goes
    // in, and the size falls from 3 to 1.
    rows.keep("d", rowOf("d"), 1, Duration(0));
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.find("a", 1, Duration(0)), nullptr);
    EXPECT_NE(rows.find("d", 1, Duration(0)), nullptr);
}

}  // namespace
}  // namespace tarvel::testing

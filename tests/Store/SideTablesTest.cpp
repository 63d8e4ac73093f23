/*
 * Exercises the store's smaller tables: extended attributes, stale names, recent folders and the
 * item number counter. The tests run on the StoreTest fixture's fresh store and go through its
 * public calls, dropping to raw SQL with exec and count to force a counter value or to see how
 * many rows are left. Rows that belong to an item need that item first, which is why put comes
 * before the calls on "f". Stale names age on the fixture's manual clock, so the order of clock
 * steps and calls decides what has expired.
 */
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

using testing::fileItem;
using namespace std::chrono;

class SideTablesTest : public testing::StoreTest {};

TEST_F(SideTablesTest, ExtendedAttributes) {
    put({fileItem("f", "root", "f")});
    store->setXattr("f", "user.a", std::string("one"));
    // The length 9 is given because the value holds a NUL byte; without it the string would end at
    // "two" and the test would no longer show that values are binary.
    store->setXattr("f", "user.a", std::string("two\0bytes", 9));
    store->setXattr("f", "user.empty", std::string());
    EXPECT_EQ(store->xattr("f", "user.a"), std::string("two\0bytes", 9));
    EXPECT_EQ(store->xattr("f", "user.empty"), std::string());
    // Three writes leave two rows: the second write of "user.a" replaced the first.
    EXPECT_EQ(count("SELECT COUNT(*) FROM xattrs"), 2);
    // Setting nullopt removes the attribute, while the empty string above is a value of its own
    // and is kept.
    store->setXattr("f", "user.a", std::nullopt);
    EXPECT_FALSE(store->xattr("f", "user.a"));
    // Replaces the whole set, so "user.empty", still stored at this point, has to vanish too.
    store->replaceXattrs("f", {{"x", "1"}, {"y", "2"}});
    std::vector<std::string> names = store->xattrNames("f");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"x", "y"}));
    store->replaceXattrs("f", {});
    EXPECT_TRUE(store->xattrNames("f").empty());
    EXPECT_THROW(store->setXattr("no-item", "x", std::string("v")), db::DatabaseError);  // rows go with their item
}

TEST_F(SideTablesTest, StaleNamesExpireOnTheClock) {
    auto commits = countCommits();
    store->addStaleNames({});
    // An empty list must not cost a commit, which would wake the pool's commit observers for
    // nothing.
    EXPECT_EQ(*commits, 0);
    // The item id of `releasing` has its top bit set, which puts it above the int64_t range.
    const StaleName old{"d", "old", 1}, young{"d", "young", 2}, releasing{"d", "R\xC3\xA9sum\xC3\xA9", 0x8000'0000'0000'0003ull};
    store->addStaleNames({old});
    clock.advance(seconds(2));
    store->addStaleNames({young, releasing, StaleName{"d", "old", 9}});  // "old" keeps its first row
    EXPECT_TRUE(store->startReleasing(releasing));
    EXPECT_FALSE(store->startReleasing(releasing));
    const NameRule folding = NameRule::foldingCase(), keeping = NameRule::keepingCase();
    // Written with combining accents and other case, this still matches the stored name, and no
    // folder given means the folder is not compared.
    EXPECT_TRUE(store->isReleasing("re\xCC\x81SUME\xCC\x81", std::nullopt, folding));
    EXPECT_TRUE(store->isReleasing("résumé", std::string("d"), folding));
    EXPECT_FALSE(store->isReleasing("résumé", std::string("elsewhere"), folding));
    // "young" is recorded, but no release was started for it, so its name is not held.
    EXPECT_FALSE(store->isReleasing("young", std::nullopt, folding));
    // Where the cloud keeps case, only the same name (any composition) is held.
    EXPECT_TRUE(store->isReleasing("Re\xCC\x81sume\xCC\x81", std::string("d"), keeping));
    EXPECT_FALSE(store->isReleasing("résumé", std::string("d"), keeping));

    clock.advance(seconds(599));  // old: 601 s, young: 599 s, release started 599 s ago
    std::vector<StaleName> left = store->staleNames();
    // Recorded names end between 599 s and 601 s of age. A started release ends sooner: 599 s is
    // too old here, and the steps below narrow that to between 59 s and 61 s.
    EXPECT_EQ(left, (std::vector<StaleName>{young}));
    EXPECT_FALSE(store->isReleasing("résumé", std::nullopt, folding));

    store->addStaleNames({releasing});
    EXPECT_TRUE(store->startReleasing(releasing));
    clock.advance(seconds(59));
    store->dropStaleName(releasing);  // a release in progress stays
    left = store->staleNames();
    ASSERT_EQ(left.size(), 1u);  // young expired, the release is 59 s old
    EXPECT_EQ(left[0].itemId, releasing.itemId);
    clock.advance(seconds(2));
    EXPECT_TRUE(store->staleNames().empty());

    // The two ways out of the table: dropping removes a name that is not being released, finishing
    // removes one that is.
    store->addStaleNames({old});
    store->dropStaleName(old);
    store->addStaleNames({young});
    store->startReleasing(young);
    store->finishReleasing(young);
    EXPECT_TRUE(store->staleNames().empty());
}

TEST_F(SideTablesTest, RecentFoldersNewestFirst) {
    for (int i = 0; i < 8; ++i)
        store->touchRecentFolder("f" + std::to_string(i), "Folder " + std::to_string(i), SystemTime(seconds(100 + i)));
    // A second touch moves "f1" to the front under its new name instead of adding a ninth row.
    store->touchRecentFolder("f1", "Renamed", SystemTime(seconds(200)));
    std::vector<RecentFolder> recent = store->recentFolders(5);
    std::vector<std::string> ids;
    for (const auto& r : recent) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"f1", "f7", "f6", "f5", "f4"}));
    EXPECT_EQ(recent[0], (RecentFolder{"f1", "Renamed", SystemTime(seconds(200))}));
    // The limit of 5 cuts the reading, not the table: all eight folders are still stored.
    EXPECT_EQ(count("SELECT COUNT(*) FROM recentFolders"), 8);
}

TEST_F(SideTablesTest, ItemNumbersAndBlocks) {
    const int64_t limit = MetadataStore::kFileIdLimit;
    put({fileItem("f", "root", "f")});
    struct Case {
        int64_t next;
        bool single;               // newFileId, else reserveFileIds
        std::optional<int64_t> first;  // none: "no item number left"
    };
    // The limit itself is never handed out, so limit - 1 is the last single number. A block takes
    // 64 numbers: from limit - 64 it ends exactly at the limit and fits, from limit - 63 it would
    // run one past and is refused.
    const Case cases[] = {
        {limit - 1, true, limit - 1},
        {limit, true, std::nullopt},
        {limit - 64, false, limit - 64},
        {limit - 63, false, std::nullopt},
        {17, false, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.next);
        exec("UPDATE fileIds SET next = " + std::to_string(c.next));
        if (!c.first) {
            try {
                // The casts to void give both arms of the conditional the same type. Reaching the
                // next line means that nothing was thrown.
                c.single ? (void)store->newFileId("f") : (void)store->reserveFileIds();
                ADD_FAILURE() << "no error";
            } catch (const db::DatabaseError& e) {
                EXPECT_EQ(e.primaryCode(), SQLITE_ERROR);
                EXPECT_NE(std::string(e.what()).find("no item number left"), std::string::npos);
            }
            // A refused request must leave the counter where it was.
            EXPECT_EQ(count("SELECT next FROM fileIds"), c.next);
        } else if (c.single) {
            EXPECT_EQ(store->newFileId("f"), *c.first);
            EXPECT_EQ(store->item("f")->fileId, *c.first);
        } else {
            // The pair is half open: starting from 17 it is 17 and 81, and 81 is not part of the
            // block.
            EXPECT_EQ(store->reserveFileIds(), std::make_pair(*c.first, *c.first + 64));
        }
    }
    store->setFileId("f", 5);
    EXPECT_EQ(store->item("f")->fileId, 5);
    // An exhausted counter fails the whole merge.
    exec("UPDATE fileIds SET next = " + std::to_string(limit));
    EXPECT_THROW(store->upsert({fileItem("a", "root", "a"), fileItem("b", "root", "b")}, false), db::DatabaseError);
    EXPECT_FALSE(store->item("a"));
    // With the counter's row gone, a request fails rather than starting again from some default
    // number.
    exec("DELETE FROM fileIds");
    EXPECT_THROW(store->newFileId("f"), db::DatabaseError);
}

}  // namespace
}  // namespace tarvel

/*
 * Checks the tracking of names that were handed out and may since have gone out of date: whether a
 * name still binds to its node id, which held names are stale, which ids are renewed after a size
 * change, and where a formerly absent name now resolves. The tests list a folder through the
 * volume, then change rows directly in the store and ask again. Stale names and refreshes are also
 * read back as rows from the store.
 */
#include "VolumeFixture.h"

#include <gtest/gtest.h>

namespace tarvel::testing {
namespace {

class NameBookkeeping : public VolumeFixture {
protected:
    // Takes a name shown in the root, not a cloud id; a name that does not resolve throws.
    uint64_t idOf(const std::string& name) { return volume->lookup(name, DriveVolume::rootID).id; }
};

TEST_F(NameBookkeeping, BindingFollowsTheShownName) {
    Item junk = row("junk", "._x");
    putRows({row("a", "caf\xC3\xA9"), row("b", "b.txt"), junk});
    store->markListed("root");
    open();
    volume->list(2);
    uint64_t a = idOf("caf\xC3\xA9");
    EXPECT_TRUE(volume->checkBinding(a, "cafe\xCC\x81", 2));  // composition does not matter
    EXPECT_FALSE(volume->checkBinding(a, "CAF\xC3\x89", 2));  // letter case does: the kernel holds the exact name
    EXPECT_FALSE(volume->checkBinding(999999, "x", 2));        // never handed out
    uint64_t b = idOf("b.txt");
    Item renamed = *store->item("b");
    renamed.name = "c.txt";
    store->upsert({renamed}, false);
    EXPECT_FALSE(volume->checkBinding(b, "b.txt", 2));
    auto l = volume->lock();
    // A junk name cannot be looked up, so its number is taken by key, under the lock.
    uint64_t j = volume->id(l, "junk");
    l.unlock();
    EXPECT_FALSE(volume->checkBinding(j, "._x", 2));
}

TEST_F(NameBookkeeping, StaleNamesAreRecordedOnceAndUnderTheRootsCloudId) {
    putRows({row("a", "a.txt"), row("b", "b.txt")});
    store->markListed("root");
    open();
    volume->list(2);
    uint64_t a = idOf("a.txt");
    uint64_t b = idOf("b.txt");
    Item gone = *store->item("b");
    gone.name = "renamed.txt";
    store->upsert({gone}, false);
    // Node numbers stay below 2^46, so a tag from bit 48 upwards can be combined with one without
    // overlap.
    const uint64_t tag = uint64_t(7) << 48;
    // The stale name given twice is returned twice but recorded once; the entry for an unknown
    // folder is skipped.
    auto stale = volume->recordStaleNames({{a, "a.txt", 2}, {b, "b.txt", 2}, {b, "b.txt", 2}, {b, "x", 424242}}, tag);
    EXPECT_EQ(stale, (std::vector<DriveVolume::HeldName>{{b, "b.txt", 2}, {b, "b.txt", 2}}));
    std::vector<StaleName> rows = store->staleNames();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].dir, "root");
    EXPECT_EQ(rows[0].itemId, b | tag);
}

TEST_F(NameBookkeeping, SizeChangesAndRenewedIdsCountAsStale) {
    putRows({row("a", "a.txt"), row("d", "d", "root", true)});
    store->markListed("root");
    open();
    volume->list(2);
    uint64_t a = idOf("a.txt");
    uint64_t d = idOf("d");
    // The size 10 matches the file's row, a folder's size is not compared, and an unknown number
    // is ignored.
    EXPECT_TRUE(volume->renewChanged({{a, 10}, {d, 99}, {123456, 1}}).empty());
    std::set<uint64_t> changed = volume->renewChanged({{a, 11}, {d, 99}});
    EXPECT_EQ(changed, std::set<uint64_t>{a});
    // A renewed id is stale even though its name still resolves to it.
    EXPECT_EQ(volume->recordStaleNames({{a, "a.txt", 2}}, 0).size(), 1u);
}

TEST_F(NameBookkeeping, FoldersWhereAnAbsentNameNowResolves) {
    putRows({row("d", "d", "root", true)});
    store->markListed("root");
    store->markListed("d");
    open();
    uint64_t d = idOf("d");
    volume->list(d);
    EXPECT_TRUE(volume->recordAppeared({{d, {"new.txt"}}, {2, {"other"}}}).empty());
    putRows({row("n", "new.txt", "d")});
    // One resolving name is enough to report the folder, despite "zzz" still being absent.
    EXPECT_EQ(volume->recordAppeared({{d, {"zzz", "new.txt"}}, {2, {"other"}}, {999999, {"x"}}}),
              std::vector<uint64_t>{d});
    std::vector<StaleName> rows = store->staleNames();
    ASSERT_EQ(rows.size(), 1u);
    // The row asks for a refresh of the whole folder, so it names no item and its number is 0.
    EXPECT_EQ(rows[0].name, DriveVolume::refreshName);
    EXPECT_EQ(rows[0].dir, "d");
    EXPECT_EQ(rows[0].itemId, 0u);
}

}  // namespace
}  // namespace tarvel::testing

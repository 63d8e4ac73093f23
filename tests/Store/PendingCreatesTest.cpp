/*
 * Exercises the queue of items created locally and not yet known to the cloud, from queueCreate to
 * landing, renaming or refusal, and the pool of ids kept for new items. Each test drives the store
 * directly, then reads back items, queue rows and log rows. Order in the queue follows the store's
 * clock, so tests advance it between calls to make the expected order certain. A child waits until
 * its folder has landed, and a refused folder takes its queued contents with it.
 */
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

using testing::fileItem;
using testing::folderItem;
using namespace std::chrono;

class PendingCreatesTest : public testing::StoreTest {
protected:
    // Runs f in one write transaction, so several queue changes take effect together, and passes
    // on what f returns.
    template <typename F>
    auto inWrite(F&& f) {
        return store->pool().write([&](db::WriteTx& tx) { return f(tx); });
    }
};

TEST_F(PendingCreatesTest, QueueingAndChoosingWhatIsDue) {
    store->queueCreate(folderItem("dir", "root", "dir"));
    clock.advance(seconds(1));
    store->queueCreate(fileItem("inside", "dir", "inside"));
    store->queueCreate(fileItem("orphan", std::nullopt, "orphan"));
    // Each file is queued 10 ms after the one before, so the order is certain. With dir that makes
    // 121 items that could be due, and nextCreates cuts the list at 100.
    for (int i = 0; i < 120; ++i) {
        clock.advance(milliseconds(10));
        store->queueCreate(fileItem("f" + std::to_string(i), "root", "f" + std::to_string(i)));
    }
    EXPECT_TRUE(store->isPendingCreate("dir"));
    EXPECT_TRUE(store->changedLocally(clock.now() - seconds(60)).count("inside"));
    EXPECT_TRUE(store->item("inside")->fileId);

    std::vector<std::string> due = store->nextCreates();
    ASSERT_EQ(due.size(), 100u);
    EXPECT_EQ(due[0], "dir");
    EXPECT_EQ(due[1], "f0");
    EXPECT_EQ(std::count(due.begin(), due.end(), "inside"), 0);  // its folder waits
    EXPECT_EQ(std::count(due.begin(), due.end(), "orphan"), 0);  // no parent, never due

    // A retry time 30 seconds ahead takes dir out of the due list while its row stays queued.
    inWrite([&](db::WriteTx& tx) {
        store->bumpCreateAttempts(tx, "dir");
        store->setCreateRetry(tx, "dir", clock.now() + seconds(30));
        return 0;
    });
    EXPECT_NE(store->nextCreates()[0], "dir");
    store->pool().read([&](db::ReadTx& tx) {
        EXPECT_EQ(store->createAttempts(tx, "dir"), 1);
        EXPECT_FALSE(store->createAttempts(tx, "root"));
        EXPECT_FALSE(store->mayCreate(tx, "dir", false));
        // The flag makes mayCreate overlook the retry time. It does not replace the queue row:
        // root has none and is refused even with true.
        EXPECT_TRUE(store->mayCreate(tx, "dir", true));
        // Only the item's own row counts here. The folder that still waits keeps inside out of
        // nextCreates, but not out of mayCreate.
        EXPECT_TRUE(store->mayCreate(tx, "inside", false));
        EXPECT_FALSE(store->mayCreate(tx, "root", true));
        // The chain runs from the topmost pending folder down to the item, the order in which they
        // have to be created. It ends below root, which is not pending.
        EXPECT_EQ(store->pendingCreateChain(tx, "inside"), (std::vector<std::string>{"dir", "inside"}));
    });
    inWrite([&](db::WriteTx& tx) {
        store->clearCreateRetries(tx);
        return 0;
    });
    // With the retry time gone, dir is first again because it was queued earliest.
    EXPECT_EQ(store->nextCreates()[0], "dir");

    // Queueing again restarts the count.
    store->queueCreate(folderItem("dir", "root", "dir"));
    store->pool().read([&](db::ReadTx& tx) { EXPECT_EQ(store->createAttempts(tx, "dir"), 0); });
    EXPECT_EQ(count("SELECT COUNT(*) FROM pendingCreates WHERE driveId = 'dir'"), 1);
}

TEST_F(PendingCreatesTest, ChainsStopAfter64LevelsAndOnCycles) {
    put(testing::folderChain("root", 70));
    // Every item becomes pending, so only the depth limit can end the walk up from d69.
    exec("INSERT INTO pendingCreates (driveId, at) SELECT driveId, 1 FROM items");
    store->pool().read([&](db::ReadTx& tx) {
        std::vector<std::string> ids = store->pendingCreateChain(tx, "d69");
        // The item itself plus 64 ancestors: 69 - 64 = 5, so the topmost one is d5.
        ASSERT_EQ(ids.size(), 65u);
        EXPECT_EQ(ids.front(), "d5");
        EXPECT_EQ(ids.back(), "d69");
    });
    // Each folder is the other's parent. The walk from x reaches y, meets x again and stops, which
    // leaves y before x.
    put({folderItem("x", "y", "x"), folderItem("y", "x", "y")});
    exec("INSERT INTO pendingCreates (driveId, at) VALUES ('x', 1), ('y', 1)");
    store->pool().read([&](db::ReadTx& tx) {
        EXPECT_EQ(store->pendingCreateChain(tx, "x"), (std::vector<std::string>{"y", "x"}));
    });
}

TEST_F(PendingCreatesTest, LandingRenamingAndRefusing) {
    store->queueCreate(folderItem("/.td-new-a", "root", "a"));
    store->queueCreate(fileItem("kid", "/.td-new-a", "kid.txt"));
    EXPECT_TRUE(store->addAlias("/.td-new-a", "real-a"));
    // With an alias the item already has a real id, so it must not be created again, even when
    // retry times are overlooked.
    store->pool().read([&](db::ReadTx& tx) { EXPECT_FALSE(store->mayCreate(tx, "/.td-new-a", true)); });

    // The cloud's answer under the real id is stored under the alias.
    Item created = folderItem("real-a", "root", "a");
    created.version = 3;
    store->landCreate("/.td-new-a", created);
    EXPECT_FALSE(store->isPendingCreate("/.td-new-a"));
    EXPECT_EQ(store->item("/.td-new-a")->version, 3);
    // A second row under the real id would show the same folder twice.
    EXPECT_FALSE(store->item("real-a"));

    // A shown name belongs to the old name, so the rename below has to clear it.
    store->setShownAs({{"kid", "kid 2.txt"}});
    EXPECT_TRUE(store->renamePendingCreate("kid", "Kid Renamed.txt", "sealed", "root"));
    Item renamed = *store->item("kid");
    // The folded name is derived from the new name, here by lowering its case, and must change
    // together with it.
    EXPECT_EQ(renamed.folded, "kid renamed.txt");
    EXPECT_EQ(renamed.parentId, "root");
    EXPECT_EQ(renamed.encName, "sealed");
    EXPECT_FALSE(renamed.shownAs);
    // Without a queue row the rename returns false and leaves the item untouched, so the caller
    // can tell that it was not applied.
    EXPECT_FALSE(store->renamePendingCreate("/.td-new-a", "b", std::nullopt, "root"));  // already landed
    EXPECT_EQ(store->item("/.td-new-a")->name, "a");

    // Deleted here meanwhile: the landing does not bring it back.
    store->queueCreate(fileItem("doomed", "root", "doomed"));
    store->remove("doomed");
    store->landCreate("doomed", fileItem("doomed", "root", "doomed"));
    EXPECT_FALSE(store->item("doomed"));
}

TEST_F(PendingCreatesTest, RefusedCreatesAreLoggedUnderTheirOwnKind) {
    Item link = fileItem("link", "root", "shortcut");
    // The mime type alone sets this item apart from a file, and it decides the logged kind.
    link.mime = Item::linkMime;
    store->queueCreate(folderItem("dir", "root", "Photos"));
    store->queueCreate(fileItem("in-dir", "dir", "in.txt"));
    store->queueCreate(fileItem("file", "root", "notes.txt"));
    store->queueCreate(link);
    store->queueCreate(fileItem("quiet", "root", "quiet.txt"));
    struct Case {
        const char* id;
        std::optional<std::string> reason;
        const char* kind;  // none logged when null
        const char* name;
    };
    // The order matters: dir goes first and must take in-dir along, since no case names in-dir
    // itself. For missing there is no item to take a kind or name from, so the log uses folder and
    // a general name.
    const Case cases[] = {
        {"dir", "refused by the cloud", "folder", "Photos"},
        {"file", "refused by the cloud", "file", "notes.txt"},
        {"link", "folder deleted elsewhere", "link", "shortcut"},
        {"quiet", std::nullopt, nullptr, nullptr},
        {"missing", "refused by the cloud", "folder", "a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Emptied on each pass, so the queries below can read the single row without a WHERE
        // clause.
        exec("DELETE FROM refusedChanges");
        // A null reason drops the item and its queue row without a log entry.
        store->dropRefusedCreate(c.id, c.reason);
        EXPECT_FALSE(store->item(c.id));
        if (!c.kind) {
            EXPECT_EQ(count("SELECT COUNT(*) FROM refusedChanges"), 0);
            continue;
        }
        EXPECT_EQ(text("SELECT kind FROM refusedChanges"), c.kind);
        EXPECT_EQ(text("SELECT name FROM refusedChanges"), c.name);
        EXPECT_EQ(text("SELECT reason FROM refusedChanges"), c.reason);
    }
    EXPECT_FALSE(store->item("in-dir"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM pendingCreates"), 0);
}

TEST_F(PendingCreatesTest, IdPoolHandsOutFreshIdsOnce) {
    const double now = StoreDate::seconds(clock.now());
    store->pool().write([&](db::WriteTx& tx) {
        // Seven days are 604800 seconds, so this id is one second too old to be handed out.
        store->addPoolIds(tx, {"stale"}, now - 604801);
        store->addPoolIds(tx, {"b", "a"}, now - 10);
        store->addPoolIds(tx, {"c"}, now - 20);
        store->addPoolIds(tx, {"c"}, now);  // kept with its old time
    });
    EXPECT_EQ(store->countPoolIds(), 3);
    std::vector<std::string> taken;
    while (auto id = store->takeId()) taken.push_back(*id);
    ASSERT_EQ(taken.size(), 3u);
    // The oldest id goes first. Had the second insert renewed its time, c would have come last.
    EXPECT_EQ(taken[0], "c");
    // The ids a and b share one time, so their order is left open.
    EXPECT_EQ(std::set<std::string>(taken.begin() + 1, taken.end()), (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM idPool"), 0);  // the stale one was deleted

    store->pool().write([&](db::WriteTx& tx) { store->addPoolIds(tx, {"old"}, now); });
    clock.advance(seconds(604801));
    EXPECT_EQ(store->countPoolIds(), 0);
    // Finding nothing usable still clears out the expired row, as the count below shows.
    EXPECT_FALSE(store->takeId());
    EXPECT_EQ(count("SELECT COUNT(*) FROM idPool"), 0);
}

}  // namespace
}  // namespace tarvel

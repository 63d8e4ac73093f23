/*
 * Exercises deletes and metadata changes that wait to be sent to the cloud. Queueing a delete
 * marks the item as trashed and writes a row with the version it was based on; the row then ends
 * by landing, being taken back or being refused. Trash marks and rows have to agree, and most
 * tests check both sides after each step. Metadata rows carry a generation, so that a finished
 * push can be told from one overtaken by a newer change.
 */
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

using testing::fileItem;
using testing::folderItem;
using namespace std::chrono;

class PendingDeletesTest : public testing::StoreTest {
protected:
    // The base fixture sets up before the account is added. The account matters to the purge test,
    // which changes it at its end.
    void SetUp() override {
        StoreTest::SetUp();
        addAccount();
    }
    // Each call reads the row afresh in its own transaction and gives nothing when no delete is
    // queued.
    std::optional<PendingDelete> pending(const std::string& id) {
        return store->pool().read([&](db::ReadTx& tx) { return store->pendingDelete(tx, id); });
    }
    std::optional<PendingMeta> meta(const std::string& id) {
        return store->pool().read([&](db::ReadTx& tx) { return store->pendingMeta(tx, id); });
    }
};

TEST_F(PendingDeletesTest, QueueingDeletesMarksAndChains) {
    Item f = fileItem("f", "dir", "f");
    f.version = 4;
    f.md5 = "h";
    put({folderItem("top", "root", "top"), folderItem("dir", "top", "dir"), f, fileItem("sub", "dir", "sub")});
    // An unknown id gives an empty result and leaves no row behind.
    EXPECT_FALSE(store->queueDelete("missing", false));
    EXPECT_EQ(count("SELECT COUNT(*) FROM pendingDeletes"), 0);

    auto chain = store->queueDelete("f", false);
    // Ancestors come nearest first and the item itself is not among them.
    EXPECT_EQ(chain, (std::vector<std::string>{"dir", "top", "root"}));
    PendingDelete row = *pending("f");
    // The row copies version and md5 from the item, so it records which state of the file the
    // delete was meant for.
    EXPECT_EQ(row.version, 4);
    EXPECT_EQ(row.md5, "h");
    EXPECT_FALSE(row.verify);
    EXPECT_EQ(store->item("f")->trashedAt, clock.now());
    // The lower bound is inclusive: f changed at exactly this time and still counts.
    EXPECT_TRUE(store->changedLocally(clock.now()).count("f"));

    // Again: one row, a fresh count and the newer time.
    store->pool().write([&](db::WriteTx& tx) {
        store->bumpDeleteAttempts(tx, "f");
        store->setDeleteRetry(tx, "f", clock.now() + seconds(60));
    });
    clock.advance(seconds(5));
    store->queueDelete("f", false);
    row = *pending("f");
    // Queueing again wipes the attempt and the 60 second wait set above, so the delete is due at
    // once.
    EXPECT_EQ(row.attempts, 0);
    EXPECT_FALSE(row.retryAt);
    EXPECT_EQ(row.at, StoreDate::seconds(clock.now()));

    // A folder whose descendant's delete needs verifying needs it too.
    store->markVerify("f");
    EXPECT_TRUE(pending("f")->verify);
    store->queueDelete("top", false);
    // The flag is found two levels down, on f below dir, although dir has no delete of its own.
    EXPECT_TRUE(pending("top")->verify);
    EXPECT_TRUE(pending("f")->verify);

    // queueDeletes leaves an existing delete and trash mark alone.
    const SystemTime earlier = *store->item("f")->trashedAt;
    // Moved on so that a rewritten trash mark would differ from the earlier one.
    clock.advance(seconds(5));
    Item cloud = f;
    cloud.version = 9;
    EXPECT_TRUE(store->queueDeletes(cloud));
    // The row keeps version 4, which the delete was based on, and does not take the 9 that the
    // cloud's item brings.
    EXPECT_EQ(pending("f")->version, 4);
    EXPECT_EQ(store->item("f")->trashedAt, earlier);
    // ... and writes a cloud file it did not know.
    auto fresh = store->queueDeletes(fileItem("new", "dir", "new"));
    EXPECT_EQ(fresh, (std::vector<std::string>{"dir", "top", "root"}));
    EXPECT_EQ(store->item("new")->trashedAt, clock.now());
}

TEST_F(PendingDeletesTest, AncestorChainsAreCutAt64AndEndOnCycles) {
    std::vector<Item> chain = testing::folderChain("root", 70);
    chain.push_back(fileItem("f", "d69", "f"));
    put(chain);
    auto ids = store->queueDelete("f", false);
    // The file's parent d69 is the first of 64 ids, so the last is 69 - 63 = d6. The levels above
    // are left out.
    ASSERT_EQ(ids->size(), 64u);
    EXPECT_EQ(ids->front(), "d69");
    EXPECT_EQ(ids->back(), "d6");
    put({folderItem("x", "y", "x"), folderItem("y", "x", "y"), fileItem("in", "x", "in")});
    // From x the walk goes to y and would return to x, which ends the chain with each folder
    // listed once.
    EXPECT_EQ(store->queueDelete("in", false), (std::vector<std::string>{"x", "y"}));
}

TEST_F(PendingDeletesTest, TakingBackAndRefusingRestoreTrashMarks) {
    // Three surroundings decide what is restored: a trashed folder without a queued delete, a
    // trashed folder whose own delete is queued, and the trash folder itself.
    Item trashedDir = folderItem("tdir", "root", "tdir");
    trashedDir.trashedAt = SystemTime(seconds(100));
    Item inTrashDir = fileItem("a", "tdir", "a");
    Item ownDeleteDir = folderItem("odir", "root", "odir");
    ownDeleteDir.trashedAt = SystemTime(seconds(200));
    put({trashedDir, inTrashDir, ownDeleteDir, fileItem("b", "odir", "b"), fileItem("c", "trash", "c")});
    // Written directly, so odir has a queued delete that did not pass through queueDelete.
    exec("INSERT INTO pendingDeletes (driveId, at) VALUES ('odir', 1)");

    store->queueDelete("a", false);
    // Queueing had dated the mark with the current time. Taking it back gives the item the date of
    // tdir, which is still in the trash.
    store->unqueueDelete("a");
    EXPECT_FALSE(pending("a"));
    EXPECT_EQ(store->item("a")->trashedAt, SystemTime(seconds(100)));  // the folder's date

    store->queueDelete("b", false);
    store->unqueueDelete("b");
    EXPECT_FALSE(store->item("b")->trashedAt);  // its folder's own delete does not count
    EXPECT_TRUE(pending("odir")->verify);       // and its folder's delete must be verified

    const SystemTime cTime = clock.now() - seconds(50);
    // The column holds text, so the time has to be written in the store's own format to be read
    // back.
    exec("UPDATE items SET trashedAt = '" + StoreDate::format(cTime) + "' WHERE driveId = 'c'");
    store->queueDelete("c", false);
    store->unqueueDelete("c");
    EXPECT_TRUE(store->item("c")->trashedAt);  // directly in the trash folder: left as it is
    store->unqueueDelete("c");                 // no row: nothing happens

    // Refusal: restored, the cloud's file written, logged.
    store->queueDelete("b", false);
    Item cloudB = fileItem("b", "odir", "b");
    cloudB.version = 12;
    // Version 12 below shows that the cloud's item replaced the stored one, and the missing row
    // shows that the delete will not be tried again.
    store->refuseDelete("b", cloudB, "delete", "refused by the cloud");
    EXPECT_FALSE(pending("b"));
    EXPECT_EQ(store->item("b")->version, 12);
    EXPECT_EQ(text("SELECT name FROM refusedChanges"), "b");
    EXPECT_EQ(text("SELECT kind FROM refusedChanges"), "delete");
}

TEST_F(PendingDeletesTest, LandedDeletesForgetTheirTree) {
    put({folderItem("d", "root", "d"), fileItem("x", "d", "x"), fileItem("y", "d", "y")});
    store->queueDelete("d", false);
    store->queueDelete("x", false);
    // A queued metadata change inside the tree, to show that forgetting the tree clears this queue
    // too.
    store->queueMeta("y", 0600, std::nullopt, std::nullopt, true);
    std::vector<std::string> removed = store->forgetTree("d", std::nullopt);
    // Sorted so that the comparison does not depend on the order in which the tree is walked.
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::string>{"d", "x", "y"}));
    // The delete of x and the metadata change of y go with d. A row left behind would wait for an
    // item that no longer exists.
    EXPECT_EQ(store->pendingWorkCounts(), (PendingWorkCounts{0, 0, 0, 0}));

    put({fileItem("k", "root", "k")});
    store->queueDelete("k", false);
    Item answer = fileItem("k", "trash", "k");
    // With an answer from the cloud the item stays and is stored as answered, now below the trash.
    // Nothing was removed, so the list is empty.
    EXPECT_TRUE(store->forgetTree("k", answer).empty());
    EXPECT_EQ(store->item("k")->parentId, "trash");
    EXPECT_FALSE(pending("k"));

    put({fileItem("r1", "root", "r1"), fileItem("r2", "root", "r2")});
    store->queueDelete("r1", false);
    store->queueDelete("r2", false);
    store->pool().write([&](db::WriteTx& tx) {
        store->setDeleteRetry(tx, "r1", clock.now());
        store->setDeleteRetry(tx, "r2", clock.now());
        // The delete moves to a newer version of the file without being queued again.
        store->rebaseDelete(tx, "r1", 7, std::string("h7"));
    });
    EXPECT_EQ(pending("r1")->version, 7);
    // An empty list clears nothing, while a null one further down clears every retry time. That r2
    // still has its time after both of these calls shows the difference.
    store->clearDeleteRetries(std::vector<std::string>{});
    store->clearDeleteRetries(std::vector<std::string>{"r1"});
    EXPECT_FALSE(pending("r1")->retryAt);
    EXPECT_TRUE(pending("r2")->retryAt);
    store->clearDeleteRetries(std::nullopt);
    EXPECT_FALSE(pending("r2")->retryAt);
    store->pool().write([&](db::WriteTx& tx) { store->dropPendingDelete(tx, "r2"); });
    EXPECT_FALSE(store->isPendingDelete("r2"));
}

// The row can be gone already (a change page removed it first); the id still comes
// back so the delete queue can keep the item from reappearing.
TEST_F(PendingDeletesTest, ForgettingATreeWhoseRowIsGoneStillReturnsItsId) {
    put({fileItem("gone", "root", "gone")});
    store->queueDelete("gone", false);
    exec("DELETE FROM items WHERE driveId = 'gone'");
    EXPECT_EQ(store->forgetTree("gone", std::nullopt), std::vector<std::string>{"gone"});
    EXPECT_FALSE(pending("gone"));
    // Neither an item nor a queued delete exists here, and the id is returned all the same.
    EXPECT_EQ(store->forgetTree("never-known", std::nullopt), std::vector<std::string>{"never-known"});
}

TEST_F(PendingDeletesTest, TrashFolderPurgeAndRepair) {
    // The items cover what the repair tells apart: undated contents deep in the trash, a mark with
    // nothing behind it, a mark with a queued delete, and items directly in the trash.
    Item old = folderItem("old", "trash", "old");
    old.trashedAt = SystemTime(seconds(100));
    Item young = fileItem("young", "trash", "young");
    young.trashedAt = clock.now();
    Item stale = fileItem("stale", "root", "stale");
    stale.trashedAt = SystemTime(seconds(5));
    Item waiting = fileItem("waiting", "root", "waiting");
    waiting.trashedAt = SystemTime(seconds(6));
    put({old, folderItem("inner", "old", "inner"), fileItem("deepest", "inner", "deepest"), young, stale, waiting,
         fileItem("live", "root", "live"), folderItem("undated", "trash", "undated")});
    exec("INSERT INTO pendingDeletes (driveId, at) VALUES ('waiting', 1)");

    store->pool().read([&](db::ReadTx& tx) {
        // The walk goes from deepest through inner and old up to the trash folder. Only items at
        // least one folder down count, so old itself does not.
        EXPECT_TRUE(store->inTrashFolder(tx, "deepest"));
        EXPECT_FALSE(store->inTrashFolder(tx, "old"));  // directly in the trash folder
        EXPECT_TRUE(store->inDeletedTree(tx, "deepest"));
        // Its own trash mark is enough, even outside the trash and without a queued delete.
        EXPECT_TRUE(store->inDeletedTree(tx, "stale"));
        EXPECT_FALSE(store->inDeletedTree(tx, "live"));
        EXPECT_FALSE(store->inDeletedTree(tx, "missing"));
    });
    store->pool().write([&](db::WriteTx& tx) { store->repairTrashMarks(tx); });
    // Contents of a trashed folder carried no mark. They get the current time, not the date 100 of
    // old above them.
    EXPECT_EQ(store->item("deepest")->trashedAt, clock.now());
    EXPECT_EQ(store->item("inner")->trashedAt, clock.now());
    // Outside the trash a mark needs a queued delete to stand for it. None exists for stale, so
    // its mark goes, while waiting keeps its own.
    EXPECT_FALSE(store->item("stale")->trashedAt);
    EXPECT_EQ(store->item("waiting")->trashedAt, SystemTime(seconds(6)));
    EXPECT_EQ(store->item("young")->trashedAt, clock.now());
    // Directly in the trash the cloud's time is left as it is, even none.
    EXPECT_FALSE(store->item("undated")->trashedAt);

    // Only old is dated before the cutoff. Its contents were dated just now by the repair and
    // still go with it, yet the result is 1, not 3. The mark on young is a second too new.
    EXPECT_EQ(store->purgeTrashed(clock.now() - seconds(1)), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE driveId IN ('old', 'inner', 'deepest')"), 0);
    EXPECT_TRUE(store->item("young"));

    store->pool().write([&](db::WriteTx& tx) {
        // The result is the number of items changed, so an unknown id gives 0 and no error.
        EXPECT_EQ(store->setLocalModified(tx, "live", SystemTime(seconds(8))), 1);
        EXPECT_EQ(store->setLocalModified(tx, "missing", SystemTime(seconds(8))), 0);
    });
    addAccount(false);
    // The date of young lies before this cutoff, so it is the changed account that keeps the purge
    // from removing it.
    EXPECT_EQ(store->purgeTrashed(clock.now() + seconds(10)), 0);
}

TEST_F(PendingDeletesTest, MetadataChangesAndTheirGenerations) {
    Item f = fileItem("f", "root", "f");
    f.linkForeign = true;
    f.version = 5;
    put({f});
    store->queueMeta("missing", 0600, std::nullopt, std::nullopt, true);
    // An unknown item gets no row, which could never be pushed.
    EXPECT_EQ(count("SELECT COUNT(*) FROM pendingMeta"), 0);

    store->queueMeta("f", 0700, std::nullopt, std::nullopt, true);
    // Only the quarantine, set to empty: the item is vouched for; the unpushed mode stays.
    store->queueMeta("f", std::nullopt, std::string(), SystemTime(seconds(77)), true);
    PendingMeta row = *meta("f");
    EXPECT_EQ(row.mode, 0700);
    // Empty text is a value to be sent and differs from null, which means that this part did not
    // change.
    EXPECT_EQ(row.quarantine, "");
    EXPECT_EQ(row.modified, 77.0);
    // Each of the two queued changes raised the generation by one, while both share a single row.
    EXPECT_EQ(row.gen, 2);
    Item item = *store->item("f");
    EXPECT_FALSE(item.linkForeign);
    EXPECT_EQ(item.mode, 0700);
    EXPECT_EQ(item.modifiedTime, SystemTime(seconds(77)));

    // Without push the item changes but no row is written.
    store->queueMeta("f", 0644, std::nullopt, std::nullopt, false);
    EXPECT_EQ(store->item("f")->mode, 0644);
    EXPECT_EQ(meta("f")->gen, 2);

    store->pool().read([&](db::ReadTx& tx) { EXPECT_EQ(store->nextMeta(tx, 10), std::vector<std::string>{"f"}); });
    store->pool().write([&](db::WriteTx& tx) {
        store->bumpMetaAttempts(tx, "f");
        store->setMetaRetry(tx, "f", clock.now() + seconds(30));
    });
    // The retry time 30 seconds ahead holds the row back until it is cleared below.
    store->pool().read([&](db::ReadTx& tx) { EXPECT_TRUE(store->nextMeta(tx, 10).empty()); });
    store->pool().write([&](db::WriteTx& tx) { store->clearMetaRetries(tx); });

    // A push of an older generation keeps the row with a fresh count.
    store->finishMeta("f", 1, std::nullopt);
    EXPECT_EQ(meta("f")->attempts, 0);
    // The cloud's answer does not replace a newer stored version.
    Item olderAnswer = fileItem("f", "root", "older");
    olderAnswer.version = 4;
    // The generation matches, so the row goes even though the answer, version 4 against the stored
    // 5, is not used.
    store->finishMeta("f", 2, olderAnswer);
    EXPECT_FALSE(meta("f"));
    EXPECT_EQ(store->item("f")->name, "f");
    Item newerAnswer = fileItem("f", "root", "newer");
    newerAnswer.version = 6;
    // No row is left at this point. Version 6 is above 5, so the answer is stored all the same.
    store->finishMeta("f", 3, newerAnswer);
    EXPECT_EQ(store->item("f")->name, "newer");

    // An item waiting for its delete or creation is not pushed; a finished push of
    // an item with a pending delete drops the row.
    store->queueMeta("f", 0600, std::nullopt, std::nullopt, true);
    store->queueDelete("f", false);
    store->pool().read([&](db::ReadTx& tx) { EXPECT_TRUE(store->nextMeta(tx, 10).empty()); });
    // An outdated generation would keep the row, as it did above; here the queued delete makes
    // further pushes pointless.
    store->finishMeta("f", 0, std::nullopt);
    EXPECT_FALSE(meta("f"));

    store->queueMeta("f", 0600, std::nullopt, std::nullopt, true);
    // No item from the cloud is given, so the log entry uses the stored name, newer, from the last
    // accepted answer.
    store->dropRefusedMeta("f", std::nullopt, "gone from the cloud");
    EXPECT_FALSE(meta("f"));
    EXPECT_EQ(text("SELECT kind || '/' || name || '/' || reason FROM refusedChanges"), "change/newer/gone from the cloud");
}

}  // namespace
}  // namespace tarvel

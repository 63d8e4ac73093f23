/*
 * Checks what happens when cloud listings meet changes still waiting locally. Items made here
 * carry a provisional id until the real one is known; addAlias() links the two, and upsertRemote()
 * uses that link to land listed rows on the local ones. The same call decides whether queued
 * metadata survives a listing or is dropped and written to refusedChanges. Tests queue local work
 * first and then feed in a listing, since the outcome depends on that order.
 */
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

using testing::fileItem;
using testing::folderItem;
using namespace std::chrono;

class MergeHooksTest : public testing::StoreTest {
protected:
    void SetUp() override {
        // The base set-up runs first so that the fixture is complete before addAccount() uses it.
        StoreTest::SetUp();
        addAccount();
    }
};

TEST_F(MergeHooksTest, AliasesAreRecordedOnceAndOnlyForNewRealIds) {
    put({folderItem("/.td-new-1", "root", "a"), folderItem("/.td-new-2", "root", "b"), folderItem("taken", "root", "c")});
    // An id without a row cannot be given an alias.
    EXPECT_FALSE(store->addAlias("missing", "r"));
    EXPECT_FALSE(store->addAlias("/.td-new-1", "taken"));  // the real id already has a row
    EXPECT_EQ(count("SELECT COUNT(*) FROM idAlias"), 0);
    EXPECT_TRUE(store->addAlias("/.td-new-1", "r1"));
    // Recording the same pair again counts as success, so a repeated call does no harm.
    EXPECT_TRUE(store->addAlias("/.td-new-1", "r1"));
    EXPECT_FALSE(store->addAlias("/.td-new-1", "other"));  // already mapped elsewhere
    EXPECT_FALSE(store->addAlias("/.td-new-2", "r1"));     // r1 belongs to another item
    EXPECT_EQ(store->realId("/.td-new-1"), "r1");
    EXPECT_FALSE(store->realId("/.td-new-2"));

    std::vector<std::string> reals;
    for (int i = 0; i < 1100; ++i) reals.push_back("x" + std::to_string(i));
    // r1 follows 1100 unknown ids and is given twice: a long list must be read to its end, and a
    // duplicate must yield one entry. The result leads from real id to provisional id.
    reals.push_back("r1");
    reals.push_back("r1");
    EXPECT_EQ(store->aliases(reals), (std::map<std::string, std::string>{{"r1", "/.td-new-1"}}));
}

TEST_F(MergeHooksTest, ListedFolderFindsItsWaitingProvisionalTwin) {
    store->queueCreate(folderItem("/.td-new-9", "root", "Photos"));
    store->queueCreate(fileItem("/.td-new-10", "/.td-new-9", "local.jpg"));
    // The cloud lists the folder under its real id, with a file inside, before the
    // creation landed here.
    Item realFolder = folderItem("real-folder", "root", "PHOTOS");
    Item realFile = fileItem("real-file", "real-folder", "cloud.jpg");
    // "PHOTOS" matches "Photos" by folded name under the same parent, so the listing gets no row
    // of its own. The file in the same batch names real-folder as its parent, which has to be
    // rewritten to the provisional id, or the file would hang under an id with no row.
    store->upsertRemote({realFolder, realFile});
    EXPECT_FALSE(store->item("real-folder"));
    EXPECT_EQ(store->realId("/.td-new-9"), "real-folder");
    EXPECT_EQ(store->item("real-file")->parentId, "/.td-new-9");
    // local.jpg, still waiting to be created, and cloud.jpg from the listing now sit side by side.
    EXPECT_EQ(store->children("/.td-new-9").size(), 2u);
    // A later listing under the real ids keeps landing on the provisional row.
    realFolder.version = 2;
    store->upsertRemote({realFolder});
    EXPECT_EQ(store->item("/.td-new-9")->version, 2);
    // Files never take a twin, and neither does a folder somewhere else.
    store->queueCreate(folderItem("/.td-new-11", "root", "Docs"));
    // The first has the right name but another parent, the second the right parent but is a file,
    // so both get rows of their own.
    store->upsertRemote({folderItem("docs-elsewhere", "other", "Docs"), fileItem("docs-file", "root", "Docs")});
    EXPECT_TRUE(store->item("docs-elsewhere"));
    EXPECT_TRUE(store->item("docs-file"));
    EXPECT_FALSE(store->realId("/.td-new-11"));
}

TEST_F(MergeHooksTest, PendingMetadataOverListings) {
    Item f = fileItem("f", "root", "f");
    f.md5 = "h1";
    // f is foreign like k below, but its listing brings the same md5, so its queued values must
    // survive.
    f.linkForeign = true;
    put({f, fileItem("g", "root", "g"), fileItem("h", "root", "h"), fileItem("k", "root", "k")});
    for (const char* id : {"f", "g", "h", "k"})
        store->queueMeta(id, 0640, std::string("q"), SystemTime(seconds(1234)), true);
    exec("UPDATE items SET linkForeign = 1 WHERE driveId = 'k'");

    // Unchanged in the cloud: the pending values win and the row stays.
    Item listed = fileItem("f", "root", "f");
    listed.md5 = "h1";
    listed.mode = 0777;
    listed.quarantine = "cloud";
    store->upsertRemote({listed});
    Item row = *store->item("f");
    EXPECT_EQ(row.mode, 0640);
    EXPECT_EQ(row.quarantine, "q");
    EXPECT_EQ(row.modifiedTime, SystemTime(seconds(1234)));
    // Only the queued fields resist the listing; the foreign mark is taken from it and goes away.
    EXPECT_FALSE(row.linkForeign);
    EXPECT_TRUE(store->pool().read([](db::ReadTx& tx) { return tx.db.scalar("SELECT 1 FROM pendingMeta WHERE driveId = 'f'"); }));

    // In the trash folder: dropped and logged, unless deleted here too.
    store->upsertRemote({fileItem("g", "trash", "g")});
    // h is being deleted here as well, so its queued metadata is dropped without an entry in the
    // log.
    store->queueDelete("h", false);
    store->upsertRemote({fileItem("h", "trash", "h")});
    // Changed elsewhere (foreign content with another version): dropped and logged.
    Item changed = fileItem("k", "root", "k");
    changed.linkForeign = true;
    changed.md5 = "other";
    store->upsertRemote({changed});
    // Only the entry for f is left: those for g, h and k are gone, but the log names just g and k,
    // in that order.
    EXPECT_EQ(count("SELECT COUNT(*) FROM pendingMeta"), 1);
    EXPECT_EQ(text("SELECT group_concat(name || ':' || reason, ',') FROM (SELECT * FROM refusedChanges ORDER BY n)"),
              "g:deleted elsewhere,k:changed elsewhere");
}

TEST_F(MergeHooksTest, RefusalLogShowsSafeNamesAndKeepsTheNewest200) {
    Item sealed = fileItem("s", "root", "sealed:x");
    sealed.isEncrypted = true;
    // When the name equals the encrypted name, there is no readable name to show, so the log uses
    // a general phrase. The second item has a name of its own and is shown by it; an id without a
    // row becomes "an item".
    sealed.encName = "sealed:x";
    Item opened = sealed;
    opened.driveId = "o";
    opened.name = "x";
    put({sealed, opened});
    for (const char* id : {"s", "o", "gone"}) store->dropRefusedMeta(id, std::nullopt, "r");
    EXPECT_EQ(text("SELECT group_concat(name, '|') FROM (SELECT name FROM refusedChanges ORDER BY n)"),
              "an encrypted item|x|an item");
    // The three entries above and these 197 reach exactly 200. One more pushes out the oldest, so
    // the lowest number moves from 1 to 2 and the count stays.
    for (int i = 0; i < 197; ++i) store->dropRefusedMeta("gone", std::nullopt, "r" + std::to_string(i));
    EXPECT_EQ(count("SELECT COUNT(*) FROM refusedChanges"), 200);
    store->dropRefusedMeta("gone", std::nullopt, "last");
    EXPECT_EQ(count("SELECT COUNT(*) FROM refusedChanges"), 200);
    EXPECT_EQ(count("SELECT MIN(n) FROM refusedChanges"), 2);
    EXPECT_EQ(store->pendingWorkCounts().refused, 200);
}

}  // namespace
}  // namespace tarvel

#include "Platform/Log.h"
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

namespace tarvel {
namespace {

using testing::fileItem;
using testing::folderItem;
using namespace std::chrono;

std::atomic<int> cryptoErrors{0};

void countCryptoErrors(LogLevel level, const std::string&, const std::string& category, const std::string& text) {
    if (level == LogLevel::error && category == "crypto" && text.find("<private>") != std::string::npos) ++cryptoErrors;
}

class ItemMergeTest : public testing::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        addAccount();
    }
    Item encrypted(const std::string& id, const std::string& name) {
        Item i = fileItem(id, "root", name);
        i.isEncrypted = true;
        i.encName = "sealed:" + name;
        i.size = 50;
        return i;
    }
};

TEST_F(ItemMergeTest, LostEncryptionTagIsRefusedAndLoggedOnce) {
    Logger::setSinkForTesting(countCryptoErrors);
    cryptoErrors = 0;
    store->upsert({encrypted("e", "secret.txt")}, true);
    Item listed = fileItem("e", "root", "sealed:secret.txt");
    listed.size = 150;
    listed.version = 2;
    store->upsertRemote({listed});
    Item row = *store->item("e");
    EXPECT_TRUE(row.isEncrypted);
    EXPECT_TRUE(row.tampered);
    EXPECT_EQ(row.name, "secret.txt");
    EXPECT_EQ(row.encName, "sealed:secret.txt");
    EXPECT_EQ(row.size, 50);
    EXPECT_EQ(row.version, 2);  // the rest is taken as listed
    store->upsertRemote({listed});
    EXPECT_EQ(cryptoErrors.load(), 1);
    Logger::setSinkForTesting(nullptr);
    // A change made here may drop the flag.
    store->upsert({listed}, true);
    EXPECT_FALSE(store->item("e")->isEncrypted);
}

TEST_F(ItemMergeTest, WhatOnlyThisMachineKnowsSurvivesAListing) {
    Item stored = fileItem("f", "root", "a.txt");
    stored.pinned = true;
    stored.lastOpenedAt = SystemTime(seconds(10));
    stored.lastOpenedBy = "mpv";
    stored.mode = 0600;
    stored.quarantine = "q";
    stored.shownAs = "a 2.txt";
    stored.localModified = SystemTime(seconds(20));
    stored.accessedAt = SystemTime(seconds(30));
    stored.md5 = "h1";
    store->upsert({stored}, true);
    const int64_t number = *store->item("f")->fileId;
    EXPECT_GE(number, 17);

    Item listed = fileItem("f", "root", "a.txt");
    listed.md5 = "h1";
    listed.fileId = 999;  // a listing's number never replaces the stored one
    store->upsertRemote({listed});
    Item row = *store->item("f");
    EXPECT_TRUE(row.pinned);
    EXPECT_EQ(row.lastOpenedAt, SystemTime(seconds(10)));
    EXPECT_EQ(row.lastOpenedBy, "mpv");
    EXPECT_EQ(row.fileId, number);
    EXPECT_EQ(row.mode, 0600);
    EXPECT_EQ(row.quarantine, "q");
    EXPECT_EQ(row.shownAs, "a 2.txt");
    EXPECT_EQ(row.localModified, SystemTime(seconds(20)));
    EXPECT_EQ(row.accessedAt, SystemTime(seconds(30)));

    // New name: the shown name goes; new content: the local time goes.
    listed.name = "b.txt";
    listed.md5 = "h2";
    store->upsertRemote({listed});
    row = *store->item("f");
    EXPECT_FALSE(row.shownAs);
    EXPECT_FALSE(row.localModified);
    EXPECT_EQ(row.accessedAt, SystemTime(seconds(30)));  // a read is a read, whatever the content
    EXPECT_EQ(row.folded, "b.txt");
    EXPECT_EQ(row.fileId, number);

    // A new item takes the next number from the counter.
    const int64_t next = count("SELECT next FROM fileIds");
    store->upsertRemote({fileItem("n", "root", "n")});
    EXPECT_EQ(store->item("n")->fileId, next);
}

// A move's answer names the item's new place, but its content may be older than a
// version that landed meanwhile: that content stays; with nothing landed, the answer
// is taken whole (a cloud's move may give the item a new version of its own).
TEST_F(ItemMergeTest, AMovesAnswerKeepsContentThatLandedSinceTheMoveBegan) {
    struct Case {
        const char* what;
        bool landed;
        int64_t size;
        std::optional<int64_t> version;
        std::optional<std::string> md5;
    } cases[] = {
        {"a version landed during the move", true, 9, 7, "new"},
        {"nothing landed", false, 5, 4, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Item before = fileItem("f", "root", "a.txt");
        before.size = 5;
        before.version = 3;
        before.md5 = "old";
        store->upsert({before}, false);
        if (c.landed) {
            Item landed = before;
            landed.size = 9;
            landed.version = 7;
            landed.md5 = "new";
            store->upsert({landed}, true);
        }
        Item answer = before;
        answer.name = "b.txt";
        answer.version = 4;  // the move's own version of the older content
        store->upsertMoved(answer, before);
        const Item row = *store->item("f");
        EXPECT_EQ(row.name, "b.txt");
        EXPECT_EQ(row.size, c.size);
        EXPECT_EQ(row.version, c.version);
        EXPECT_EQ(row.md5, c.md5);
    }
}

// A shown name belongs to one place: moved to another folder under the same name, the
// item is shown as the cloud names it.
TEST_F(ItemMergeTest, ShownNameStaysOnlyInTheSameFolder) {
    put({folderItem("other", "root", "other")});
    Item stored = fileItem("f", "root", "a.txt");
    stored.shownAs = "a 2.txt";
    store->upsert({stored}, true);
    store->upsertRemote({fileItem("f", "root", "a.txt")});
    EXPECT_EQ(store->item("f")->shownAs, "a 2.txt");
    store->upsertRemote({fileItem("f", "other", "a.txt")});
    EXPECT_FALSE(store->item("f")->shownAs);
}

TEST_F(ItemMergeTest, ForeignFlagsAndLinkTargetsHoldWhileContentIsUnchanged) {
    Item foreign = fileItem("f", "root", "x");
    foreign.linkForeign = true;
    foreign.md5 = "h";
    foreign.quarantine = "q";
    store->upsert({foreign}, true);
    Item listed = fileItem("f", "root", "x");
    listed.md5 = "h";
    listed.mode = 0755;
    store->upsertRemote({listed});
    Item row = *store->item("f");
    EXPECT_TRUE(row.linkForeign);
    EXPECT_EQ(row.mode, 0644);
    // Changed content that is foreign loses the stored quarantine.
    listed.md5 = "h2";
    listed.linkForeign = true;
    listed.mode.reset();
    store->upsertRemote({listed});
    EXPECT_FALSE(store->item("f")->quarantine);

    Item link = fileItem("l", "root", "l");
    link.mime = Item::linkMime;
    link.linkTarget = "/t";
    link.version = 1;
    store->upsert({link}, true);
    Item listedLink = link;
    listedLink.linkTarget.reset();
    store->upsertRemote({listedLink});
    EXPECT_EQ(store->item("l")->linkTarget, "/t");
    listedLink.version = 2;
    store->upsertRemote({listedLink});
    EXPECT_FALSE(store->item("l")->linkTarget);
}

TEST_F(ItemMergeTest, TrashTimesFollowFoldersAndPendingDeletes) {
    const SystemTime t1 = SystemTime(seconds(1000));
    Item trashedFolder = folderItem("tf", "trash", "old");
    trashedFolder.trashedAt = t1;
    store->upsertRemote({trashedFolder, folderItem("live", "root", "live")});
    EXPECT_EQ(store->item("tf")->trashedAt, t1);  // directly in the trash keeps its time

    // Listed with a trash time outside the trash: the time goes, unless inherited.
    Item child = fileItem("c", "tf", "c");
    child.trashedAt = SystemTime(seconds(5));
    Item outside = fileItem("o", "live", "o");
    outside.trashedAt = SystemTime(seconds(5));
    store->upsertRemote({child, outside});
    EXPECT_EQ(store->item("c")->trashedAt, t1);
    EXPECT_FALSE(store->item("o")->trashedAt);

    // Moving a folder into the trash marks what is below it; out again clears it.
    Item deep = fileItem("deep", "live", "deep");
    Item early = fileItem("early", "live", "early");
    early.trashedAt = SystemTime(seconds(7));
    Item marked = fileItem("marked", "live", "marked");
    put({deep, early, marked});
    exec("INSERT INTO pendingDeletes (driveId, at) VALUES ('marked', 1)");
    Item moved = folderItem("live", "trash", "live");
    moved.trashedAt = SystemTime(seconds(3000));
    store->upsertRemote({moved});
    EXPECT_EQ(store->item("deep")->trashedAt, SystemTime(seconds(3000)));
    EXPECT_EQ(store->item("early")->trashedAt, SystemTime(seconds(7)));
    store->upsertRemote({folderItem("live", "root", "live")});
    EXPECT_FALSE(store->item("deep")->trashedAt);
    EXPECT_EQ(store->item("marked")->trashedAt, SystemTime(seconds(3000)));

    // An item with a pending delete keeps its earlier time, or gets now.
    store->upsertRemote({fileItem("marked", "root", "marked")});
    EXPECT_EQ(store->item("marked")->trashedAt, SystemTime(seconds(3000)));
    put({fileItem("fresh", "root", "fresh")});
    exec("INSERT INTO pendingDeletes (driveId, at) VALUES ('fresh', 1)");
    store->upsertRemote({fileItem("fresh", "root", "fresh")});
    EXPECT_EQ(store->item("fresh")->trashedAt, clock.now());
}

// What a new listing under a folder takes from it: the folder's trash time, unless
// the folder only waits for its delete; now, for a folder in the trash without one.
TEST_F(ItemMergeTest, NewItemsTakeTheTrashTimeOfTheirFolder) {
    const SystemTime t1 = SystemTime(seconds(1000));
    Item dated = folderItem("dated", "trash", "dated");
    dated.trashedAt = t1;
    store->upsertRemote({dated, folderItem("undated", "trash", "undated"), folderItem("inner", "dated", "inner"),
                         folderItem("waiting", "root", "waiting")});
    ASSERT_EQ(store->item("inner")->trashedAt, t1);
    store->queueDelete("waiting", false);
    ASSERT_TRUE(store->item("waiting")->trashedAt);
    clock.advance(seconds(50));
    store->upsertRemote({fileItem("a", "dated", "a"), fileItem("b", "undated", "b"), fileItem("c", "inner", "c"),
                         fileItem("d", "waiting", "d")});
    EXPECT_EQ(store->item("a")->trashedAt, t1);
    EXPECT_EQ(store->item("b")->trashedAt, clock.now());
    EXPECT_EQ(store->item("c")->trashedAt, t1);
    EXPECT_FALSE(store->item("d")->trashedAt);
}

// One merge of many items: new ones take consecutive numbers, stored ones keep theirs,
// and the counter ends past all of them (a later number is never one already given).
// A folder that changes within the batch passes its new trash time to the children
// merged after it.
TEST_F(ItemMergeTest, ABatchNumbersItsNewItemsOnceAndFollowsAFolderThatMovesInIt) {
    store->upsertRemote({folderItem("f", "root", "f"), fileItem("kept", "f", "kept")});
    const int64_t keptNumber = *store->item("kept")->fileId;
    const int64_t next = count("SELECT next FROM fileIds");
    Item moved = folderItem("f", "trash", "f");
    moved.trashedAt = SystemTime(seconds(2000));
    store->upsertRemote({fileItem("a", "f", "a"), fileItem("kept", "f", "kept"), fileItem("b", "f", "b"), moved,
                         fileItem("c", "f", "c")});
    EXPECT_EQ(store->item("a")->fileId, next);
    EXPECT_EQ(store->item("kept")->fileId, keptNumber);
    EXPECT_EQ(store->item("b")->fileId, next + 1);
    EXPECT_EQ(store->item("c")->fileId, next + 2);
    EXPECT_EQ(count("SELECT next FROM fileIds"), next + 3);
    EXPECT_EQ(store->newFileId("a"), next + 3);
    EXPECT_EQ(store->item("a")->trashedAt, SystemTime(seconds(2000)));  // marked below the folder
    EXPECT_EQ(store->item("c")->trashedAt, SystemTime(seconds(2000)));  // inherited after the move
}

// Entering the trash folder marks what is below a folder even when the folder
// already counted as trashed through its parent (rows left unmarked by an
// interrupted walk get their time then).
TEST_F(ItemMergeTest, AFolderEnteringTheTrashMarksWhatIsBelowIt) {
    const SystemTime t1 = SystemTime(seconds(1000));
    Item parent = folderItem("p", "trash", "p");
    parent.trashedAt = t1;
    Item folder = folderItem("f", "p", "f");
    folder.trashedAt = t1;
    put({parent, folder, fileItem("c", "f", "c")});
    Item moved = folderItem("f", "trash", "f");
    moved.trashedAt = SystemTime(seconds(2000));
    store->upsertRemote({moved});
    EXPECT_EQ(store->item("c")->trashedAt, SystemTime(seconds(2000)));
}

// Without checksums (Google Docs and the like) a new version is what tells
// a changed item from an unchanged one.
TEST_F(ItemMergeTest, AVersionChangeMarksAPendingDeleteForVerification) {
    Item f = fileItem("f", "root", "f");
    f.version = 3;
    put({f});
    exec("INSERT INTO pendingDeletes (driveId, at) VALUES ('f', 1)");
    store->upsertRemote({f});
    EXPECT_EQ(count("SELECT verify FROM pendingDeletes WHERE driveId = 'f'"), 0);
    f.version = 4;
    store->upsertRemote({f});
    EXPECT_EQ(count("SELECT verify FROM pendingDeletes WHERE driveId = 'f'"), 1);
}

TEST_F(ItemMergeTest, ListingsMarkPendingDeletesOfChangedItemsForVerification) {
    // A chain root > d0 > d1 > ... > d69 > f, every one with a pending delete.
    std::vector<Item> chain = testing::folderChain("root", 70);
    Item file = fileItem("f", "d69", "f");
    file.md5 = "h1";
    chain.push_back(file);
    put(chain);
    exec("INSERT INTO pendingDeletes (driveId, at) SELECT driveId, 1 FROM items");
    auto verified = [&] { return count("SELECT COUNT(*) FROM pendingDeletes WHERE verify = 1"); };

    store->upsertRemote({file});  // unchanged
    EXPECT_EQ(verified(), 0);
    file.md5 = "h2";
    store->upsertRemote({file});
    // The file, its folder and 64 folders above it.
    EXPECT_EQ(verified(), 1 + 65);
    EXPECT_EQ(count("SELECT verify FROM pendingDeletes WHERE driveId = 'd69'"), 1);
    EXPECT_EQ(count("SELECT verify FROM pendingDeletes WHERE driveId = 'd5'"), 1);
    EXPECT_EQ(count("SELECT verify FROM pendingDeletes WHERE driveId = 'd4'"), 0);
}

TEST_F(ItemMergeTest, ChangeBatchesRunInTransactionsOf1000AndRecentLocalChangesWin) {
    std::vector<Item> updated;
    for (int i = 0; i < 2500; ++i) updated.push_back(fileItem("u" + std::to_string(i), "root", "u" + std::to_string(i)));
    auto commits = countCommits();
    EXPECT_TRUE(store->applyChanges(updated, {}, clock.now() - seconds(60)).empty());
    EXPECT_EQ(*commits, 3 + 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 2500);

    // Local changes from the cut-off up to 300 s ahead of now win; further ahead they
    // count as none and are trimmed, as are those older than an hour.
    put({fileItem("gone", "root", "gone"), fileItem("kept", "root", "kept")});
    store->markLocalChange({"u1", "kept"});
    const double now = StoreDate::seconds(clock.now());
    exec("INSERT INTO localChanges VALUES ('u2', " + std::to_string(now + 299) + "), ('u3', " +
         std::to_string(now + 301) + "), ('old', " + std::to_string(now - 3601) + ")");
    Item u1 = updated[1], u2 = updated[2], u3 = updated[3];
    u1.name = u2.name = u3.name = "renamed";
    std::set<std::string> kept = store->applyChanges({u1, u2, u3}, {"gone", "kept"}, clock.now() - seconds(60));
    EXPECT_EQ(kept, (std::set<std::string>{"u1", "u2", "kept"}));
    EXPECT_EQ(store->item("u1")->name, "u1");
    EXPECT_EQ(store->item("u3")->name, "renamed");
    EXPECT_FALSE(store->item("gone"));
    EXPECT_TRUE(store->item("kept"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM localChanges WHERE driveId IN ('u3', 'old')"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM localChanges"), 3);
    // Changes before the cut-off do not count.
    EXPECT_TRUE(store->applyChanges({u1}, {}, clock.now() + seconds(1)).empty());
    EXPECT_EQ(store->item("u1")->name, "renamed");
}

TEST_F(ItemMergeTest, RemovedIdsFollowAliasesAndTakeTheirSubtree) {
    put({folderItem("/.td-new-1", "root", "made here"), fileItem("inside", "/.td-new-1", "inside")});
    ASSERT_TRUE(store->addAlias("/.td-new-1", "real-1"));
    store->applyChanges({}, {"real-1"}, clock.now());
    EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 0);
}

TEST_F(ItemMergeTest, RemovedFolderKeepsWorkThatExistsOnlyHere) {
    // shared > sub > new.txt (pending create), shared > edit.txt (unfinished upload),
    // shared > plain.txt, shared > empty (folder), other > x.
    put({folderItem("shared", "root", "Shared"), folderItem("sub", "shared", "sub"), fileItem("new", "sub", "new.txt"),
         fileItem("edit", "shared", "edit.txt"), fileItem("plain", "shared", "plain.txt"),
         folderItem("empty", "shared", "empty"), folderItem("up", "shared", "uploads here"),
         folderItem("other", "root", "other"), fileItem("x", "other", "x")});
    exec("INSERT INTO pendingCreates (driveId, at) VALUES ('new', 1)");
    auto upload = [&](const char* id, const char* parent, std::optional<std::string> target, UploadState state) {
        Upload u("/s", parent, std::move(target), id, 1, std::nullopt, std::nullopt, false, id, SystemTime(seconds(1)));
        u.state = state;
        store->enqueue(u);
    };
    upload("u-edit", "shared", "edit", UploadState::uploading);
    upload("u-new", "up", std::nullopt, UploadState::queued);
    upload("u-done", "empty", std::nullopt, UploadState::done);

    store->applyChanges({}, {"shared", "other"}, clock.now());
    auto ids = [&] {
        return store->pool().read([](db::ReadTx& tx) {
            std::set<std::string> out;
            auto s = tx.db.prepare("SELECT driveId FROM items");
            while (s->step()) out.insert(s->text(0));
            return out;
        });
    };
    EXPECT_EQ(ids(), (std::set<std::string>{"shared", "sub", "new", "edit", "up"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM refusedChanges WHERE kind = 'delete' AND name = 'Shared'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM refusedChanges"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pendingCreates"), 1);
}

TEST_F(ItemMergeTest, ListedFoldersAndLocalChanges) {
    put({folderItem("a", "root", "a"), folderItem("b", "a", "b"), folderItem("c", "root", "c")});
    for (const char* id : {"a", "b", "c"}) store->markListed(id);
    EXPECT_EQ(store->listedAt("a"), clock.now());
    EXPECT_FALSE(store->listedAt("missing"));
    auto commits = countCommits();
    store->forgetListed({});
    EXPECT_EQ(*commits, 0);
    store->forgetListed({"a"});
    EXPECT_FALSE(store->listedAt("b"));
    EXPECT_TRUE(store->listedAt("c"));
    store->clearListed();
    EXPECT_FALSE(store->listedAt("c"));

    store->markLocalChange({"x"});
    clock.advance(seconds(10));
    EXPECT_TRUE(store->changedLocally(clock.now() - seconds(20)).count("x"));
    EXPECT_FALSE(store->changedLocally(clock.now() - seconds(5)).count("x"));
}

TEST_F(ItemMergeTest, ScrambledNamesAreDecryptedLater) {
    Item scrambled = encrypted("s", "x");
    scrambled.name = *scrambled.encName;  // stored before the key was known
    Item unreadable = encrypted("u", "x");
    unreadable.encName = "junk";
    unreadable.name = "junk";
    Item notText = encrypted("t", "x");
    notText.encName = "sealed:\xFF";
    notText.name = *notText.encName;
    store->upsert({scrambled, unreadable, notText}, true);
    store->decryptScrambledNames(testing::FakeCipher(true));
    EXPECT_EQ(store->item("s")->name, "x");
    EXPECT_EQ(store->item("s")->folded, "x");
    EXPECT_EQ(store->item("u")->name, "junk");
    EXPECT_EQ(store->item("t")->name, "sealed:\xFF");
    auto commits = countCommits();
    store->decryptScrambledNames(testing::FakeCipher(true));
    EXPECT_EQ(*commits, 0);
}

}  // namespace
}  // namespace tarvel

/*
 * Runs DriveVolume::rename against a cloud and an upload engine that log what was asked of them. A
 * test seeds rows and cloud files, opens the volume, renames, and then checks the errno or
 * exception, the logged calls and the rows and scratch copies left behind. A plain rename of an
 * item the cloud already has costs one "update" call, while an item still waiting for its upload
 * changes only locally. Seeding mostly comes before openOps; what is added later stands for news
 * the open volume has not been told.
 */
#include "CloudAccess/DriveError.h"
#include "OpsFixture.h"

#include "CloudAccess/EngineError.h"
#include "Store/StoreDate.h"

#include <gtest/gtest.h>

namespace tarvel::testing {
namespace {

class Rename : public OpsFixture {
protected:
    // Stores the ids in one write transaction, stamped with the test clock in whole seconds. A
    // folder created afterwards takes its key from this pool.
    void poolIds(const std::vector<std::string>& ids) {
        store->pool().write([&](db::WriteTx& tx) { store->addPoolIds(tx, ids, StoreDate::seconds(clock.now())); });
    }
    // Marks an upload as finished with the given cloud id, behind the volume's back. The upload
    // must already be in the store, since the lookup is dereferenced at once, and the caller
    // supplies the row and cloud file for that id.
    void land(const std::string& uploadId, const std::string& result) {
        Upload u = *store->upload(uploadId);
        u.state = UploadState::done;
        u.resultDriveId = result;
        store->saveUpload(u);
    }
};

TEST_F(Rename, APendingFolderCannotMoveIntoItsOwnSubtree) {
    poolIds({"p1"});
    openOps();
    DriveVolume::Node a = volume->createFolder("A", DriveVolume::rootID);
    // Pooled only after A has taken p1, so B's key can be predicted as p2.
    poolIds({"p2"});
    DriveVolume::Node b = volume->createFolder("B", a.id);
    ASSERT_EQ(keyOf(b.id), "p2");
    // B lies inside A, so this move would tie the two into a loop with no way up to the root. The
    // zero count below shows it is refused before the engine hears of it.
    EXPECT_EQ(errnoOf([&] { volume->rename(a.id, "A", b.id, std::nullopt, false); }), EINVAL);
    EXPECT_EQ(count("renamePending"), 0);
    // Elsewhere is fine: only the pending row changes.
    volume->rename(b.id, "B2", DriveVolume::rootID, std::nullopt, false);
    EXPECT_EQ(count("renamePending p2"), 1);
    EXPECT_EQ(ops->count("update"), 0);
}

// The way editors save: write a temporary file, then rename it over the document. The bytes must
// become a new version of f1, so the upload staged by close is cancelled and another is staged
// with f1 as its target and the stored version as its base. No delete is queued, because f1 lives
// on under the temporary file's node.
TEST_F(Rename, SaveByRenameKeepsTheCloudIdWithANewVersion) {
    cloud("f1", "old content", "doc.txt");
    openOps();
    const uint64_t original = idOf("f1");
    DriveVolume::Node tmp = volume->createFile("doc.txt.tmp", DriveVolume::rootID);
    volume->write(tmp.id, std::string_view("new content"), 0);
    volume->close(tmp.id);
    // Read before the rename, which stages a second request and so changes what back() returns.
    const std::string firstUpload = engine->staged().back().id;
    volume->rename(tmp.id, "doc.txt", DriveVolume::rootID, original, false);
    EXPECT_EQ(keyOf(tmp.id), "f1");
    EXPECT_EQ(count("cancel " + firstUpload), 1);
    const VolumeEngine::StageRequest last = engine->staged().back();
    EXPECT_EQ(last.targetDriveId, "f1");
    EXPECT_EQ(last.name, "doc.txt");
    EXPECT_EQ(last.baseVersion, store->item("f1")->version);
    EXPECT_EQ(fileText(last.contents), "new content");
    EXPECT_TRUE(engine->deletes().empty());
    EXPECT_EQ(ops->count("update"), 0);
    EXPECT_EQ(errnoOf([&] { keyOf(original); }), ENOENT);  // the old node lost its key
}

// The three refusals run first, so the empty delete list proves that none of them queued a delete
// before failing.
TEST_F(Rename, ReplacingTable) {
    cloud("f1", "x", "a.txt");
    cloud("f2", "x", "b.txt");
    folder("d1", "Folder");
    folder("d2", "Full");
    ops->put("d2", "", "root", "Full");
    ops->put("c1", "x", "d2", "in.txt");
    store->upsert({row("c1", "in.txt", "d2")}, false);
    // Marked as listed with c1 inside, Full is known to hold something; Empty is listed without a
    // child.
    store->markListed("d2");
    folder("d3", "Empty");
    ops->put("d3", "", "root", "Empty");
    store->markListed("d3");
    openOps();
    EXPECT_EQ(errnoOf([&] { volume->rename(idOf("f1"), "Folder", 2, idOf("d1"), false); }), EISDIR);
    EXPECT_EQ(errnoOf([&] { volume->rename(idOf("d1"), "b.txt", 2, idOf("f2"), false); }), ENOTDIR);
    // Both are folders, so the kinds agree and only the child in Full stands in the way.
    EXPECT_EQ(errnoOf([&] { volume->rename(idOf("d3"), "Full", 2, idOf("d2"), false); }), ENOTEMPTY);
    EXPECT_TRUE(engine->deletes().empty());
    // Onto a file: the file goes, the source takes its name.
    volume->rename(idOf("f1"), "b.txt", 2, idOf("f2"), false);
    EXPECT_EQ(engine->deletes(), std::vector<std::string>{"f2 verify=0 hold=1"});
    EXPECT_EQ(store->item("f1")->name, "b.txt");
}

TEST_F(Rename, AFailedMoveBringsTheReplacedFileBack) {
    Item ghost = row("f1", "a.txt");  // the cloud no longer knows it: the move fails
    store->upsert({ghost}, false);
    cloud("f2", "0123456789", "b.txt");
    openOps();
    // Looked up while b.txt still has its own name and key; the node number is needed again after
    // the failure.
    const uint64_t replaced = idOf("f2");
    // Written but never closed, so the scratch copy holds the only bytes of this edit. They are
    // what a failed rename could lose.
    volume->write(replaced, std::string_view("unsaved"), 0);
    EXPECT_THROW(volume->rename(idOf("f1"), "b.txt", 2, replaced, false), DriveError);
    EXPECT_EQ(count("unqueueDelete f2"), 1);
    EXPECT_FALSE(store->item("f2")->trashedAt);
    ASSERT_TRUE(copyOf("f2"));
    EXPECT_FALSE(copyOf("f2")->unlinked);
    EXPECT_TRUE(copyOf("f2")->dirty);
    auto l = volume->lock();
    // The rename had taken the file away, so its unsaved bytes need another try at closing. The
    // node must be queued for that, or the edit would stay in the scratch copy.
    EXPECT_EQ(volume->closeRetryPending(l), std::set<uint64_t>{replaced});
}

// A new version that lands while the cloud renames its file is newer than the
// rename's answer: the name shows the landed size, not the one from before, whether
// the cloud answers again or not.
TEST_F(Rename, AVersionLandingDuringTheCloudMoveKeepsItsSize) {
    // 33 bytes, against 5 for "short". The third case lands 33 bytes as well, so comparing sizes
    // cannot reveal it and version 9 has to.
    const std::string before = "the renamed file's longer content";
    struct Case {
        std::string id;
        bool cloudAnswers;
        std::string landed;  // the new version's content
    } cases[] = {
        {"f1", true, "short"},
        {"f2", false, "short"},
        // The same length: only the version tells the landing apart.
        {"f3", false, std::string(before.size(), 'x')},
    };
    for (const Case& c : cases) cloud(c.id, before, c.id + "-old");
    openOps();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id + (c.cloudAnswers ? ": the cloud answers again" : ": the cloud fails to answer"));
        const std::string& id = c.id;
        const uint64_t node = idOf(id);
        // Runs inside the rename, between the cloud's update and the volume's handling of the
        // answer. It puts the landed version into the cloud and the store, so the rename comes
        // back to a row newer than the one it started from.
        ops->afterUpdate = [&](const std::string& moved) {
            DriveFile landed = ops->put(moved, c.landed, "root", id + "-new");
            ops->setRecord(moved, [](DriveFile& f) { f.version = 9; });
            landed.version = 9;
            landed.name = id + "-old";  // as the upload saw it, before the move
            store->upsert({Item::fromDrive(landed, DriveNameCipher())}, true);
            if (!c.cloudAnswers) ops->failNextGet(moved);
        };
        volume->rename(node, id + "-new", DriveVolume::rootID, std::nullopt, false);
        const int64_t size = static_cast<int64_t>(c.landed.size());
        EXPECT_EQ(store->item(id)->size, size);
        EXPECT_EQ(store->item(id)->version, 9);
        // The landed row carried the old name, so the rename must still write its own name while
        // leaving size and version alone.
        EXPECT_EQ(store->item(id)->name, id + "-new");
        EXPECT_EQ(volume->attributes(node).size, size);
    }
}

// The item is encrypted and no key is at hand. A new name is refused before the cloud is called; a
// move that keeps "s.txt" changes only the parent and goes through.
TEST_F(Rename, ALockedItemMayMoveButNotBeRenamed) {
    Item secret = cloud("f1", "x", "s.txt");
    secret.isEncrypted = true;
    store->upsert({secret}, false);
    folder("d1", "Other");
    ops->put("d1", "", "root", "Other");
    store->setAccount(Account("me@example.com", "root", "trash", std::nullopt, "feed-token", true, std::nullopt, true));
    openOps();
    const uint64_t id = idOf("f1");
    EXPECT_THROW(volume->rename(id, "t.txt", 2, std::nullopt, false), EngineError);
    EXPECT_EQ(ops->count("update"), 0);
    volume->rename(id, "s.txt", idOf("d1"), std::nullopt, false);
    EXPECT_EQ(ops->count("update f1"), 1);
    EXPECT_EQ(store->item("f1")->parentId, "d1");
}

TEST_F(Rename, PendingUploadsTakeTheNewName) {
    folder("d1", "Other");
    ops->put("d1", "", "root", "Other");
    openOps();
    DriveVolume::Node queued = volume->createFile("q.txt", DriveVolume::rootID);
    volume->close(queued.id);
    const std::string q = engine->staged().back().id;
    // The upload is still queued, so its stored row and the scratch copy take the new name and
    // parent.
    volume->rename(queued.id, "q2.txt", idOf("d1"), std::nullopt, false);
    EXPECT_EQ(store->upload(q)->name, "q2.txt");
    EXPECT_EQ(store->upload(q)->parentId, "d1");
    EXPECT_EQ(copyOf(keyOf(queued.id))->name, "q2.txt");

    // One that landed before the rename reached it moves in the cloud.
    DriveVolume::Node landed = volume->createFile("l.txt", DriveVolume::rootID);
    volume->close(landed.id);
    // The upload's result is placed in the cloud and the store before land() marks it done. The
    // node still has its old key, so the rename has to find c9 through the finished upload and
    // then move that file.
    ops->put("c9", "", "root", "l.txt");
    store->upsert({Item::fromDrive(ops->get("c9", {}), DriveNameCipher())}, false);
    land(engine->staged().back().id, "c9");
    volume->rename(landed.id, "l2.txt", DriveVolume::rootID, std::nullopt, false);
    EXPECT_EQ(keyOf(landed.id), "c9");
    EXPECT_EQ(ops->count("update c9"), 1);
    EXPECT_EQ(store->item("c9")->name, "l2.txt");
}

TEST_F(Rename, RefusedNamesAndSameName) {
    cloud("f1", "x", "a.txt");
    openOps();
    for (const char* bad : {"._a", ".td-x", ".DS_Store"})
        EXPECT_EQ(errnoOf([&] { volume->rename(idOf("f1"), bad, 2, std::nullopt, false); }), EACCES) << bad;
    // Name and parent are unchanged, so this succeeds without a call; the zero below covers the
    // refused names too.
    volume->rename(idOf("f1"), "a.txt", 2, std::nullopt, false);
    EXPECT_EQ(ops->count("update"), 0);
}

}  // namespace
}  // namespace tarvel::testing

/*
 * Checks how a DriveVolume creates files and folders: which names it refuses, what it leaves in
 * the store and among the scratch files, and when it goes to the cloud. The drive kind, rows and
 * pool ids are set before openOps, so that the volume opens with them. ops and engine record their
 * calls as text, and the counts tell a folder made locally from one made directly in the cloud.
 * The two parallel tests hold the cloud call open so that a second thread meets the first one's
 * claim on the name.
 */
#include "OpsFixture.h"

#include "CloudAccess/EngineError.h"
#include "Store/StoreDate.h"

#include <gtest/gtest.h>

#include <future>

namespace tarvel::testing {
namespace {

class Create : public OpsFixture {
protected:
    // The id put here becomes the key of the next folder created, so a test knows that key in
    // advance.
    void poolId(const std::string& id) {
        store->pool().write([&](db::WriteTx& tx) { store->addPoolIds(tx, {id}, StoreDate::seconds(clock.now())); });
    }
};

TEST_F(Create, RefusedNamesTable) {
    folder("d1", "Docs");
    openOps();
    const uint64_t docs = idOf("d1");
    struct Case {
        std::string name;
        uint64_t in;
        int want;
    };
    // The readme name is refused at the root in another case too, yet allowed inside Docs, while
    // .DS_Store and .td-marker are refused even there.
    const Case cases[] = {
        {"._x", DriveVolume::rootID, EACCES},
        {".DS_Store", docs, EACCES},
        {".td-marker", docs, EACCES},
        {"tarvel drive readme.TXT", DriveVolume::rootID, EACCES},
        {"Tarvel Drive README.txt", docs, 0},
        {"Tarvel Drive Trash", DriveVolume::rootID, 0},  // reserved on SFTP only
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errnoOf([&] { volume->createFile(c.name, c.in); }), c.want) << c.name;
        // An accepted name is now taken by the file just created, so the folder needs another one
        // to avoid EEXIST. A refused name left nothing behind and can be tried again as it is.
        const std::string folderName = c.want == 0 ? c.name + "-dir" : c.name;
        EXPECT_EQ(errnoOf([&] { volume->createFolder(folderName, c.in); }), c.want) << folderName;
    }
}

TEST_F(Create, SftpReservesItsTrashAndKeyNamesAtTheRoot) {
    kind = DriveVolume::DriveKind::sftp;
    openOps();
    EXPECT_EQ(errnoOf([&] { volume->createFile("Tarvel Drive Trash", DriveVolume::rootID); }), EACCES);
    EXPECT_EQ(errnoOf([&] { volume->createFile("Tarvel Drive Key", DriveVolume::rootID); }), EACCES);
    // Unlike the readme name, this one is reserved only in its exact spelling.
    EXPECT_EQ(errnoOf([&] { volume->createFile("tarvel drive trash", DriveVolume::rootID); }), 0);
}

TEST_F(Create, ANewFileIsOnlyAScratchCopy) {
    openOps();
    DriveVolume::Node n = volume->createFile("new.txt", DriveVolume::rootID);
    EXPECT_EQ(n.size, 0);
    EXPECT_EQ(n.name, "new.txt");
    // No cloud id exists yet, so the key is a local one: the prefix "new:" and 36 more characters.
    // The store has no row under it, and the dirty scratch copy alone holds the file.
    const std::string k = keyOf(n.id);
    EXPECT_EQ(k.rfind("new:", 0), 0u);
    EXPECT_EQ(k.size(), 4u + 36u);
    EXPECT_FALSE(store->item(k));
    ASSERT_TRUE(copyOf(k));
    EXPECT_TRUE(copyOf(k)->dirty);
    EXPECT_EQ(errnoOf([&] { volume->createFile("new.txt", DriveVolume::rootID); }), EEXIST);
    EXPECT_EQ(scratchFiles().size(), 2u) << "the refused create left a file of its own";
}

TEST_F(Create, OnAPathAddressedCloudANewFileWaitsForThePendingDeleteOfItsName) {
    ops->pathAddr = true;
    openOps();
    volume->createFile("again.txt", DriveVolume::rootID);
    // Where the path is the address, an older delete landing late would hit the new file of the
    // same name, so the create waits for it first.
    EXPECT_EQ(count("landDeletes root again.txt"), 1);
    // A delete that does not land in time refuses the create and leaves nothing.
    engine->failLandDeletes(std::make_exception_ptr(EngineError(EngineError::Kind::busy)));
    EXPECT_EQ(errnoOf([&] { volume->createFile("other.txt", DriveVolume::rootID); }), EBUSY);
    EXPECT_EQ(scratchFiles().size(), 2u);  // the first file's copy and sidecar only
}

TEST_F(Create, AFolderWithAPoolIdIsMadeLocallyFirst) {
    poolId("pool1");
    openOps();
    DriveVolume::Node n = volume->createFolder("Photos", DriveVolume::rootID);
    // The folder has its final key before the cloud knows of it. The row is only marked pending
    // and the engine is kicked to create it later, hence no createFolder call here.
    EXPECT_EQ(keyOf(n.id), "pool1");
    EXPECT_TRUE(store->isPendingCreate("pool1"));
    EXPECT_EQ(count("kickCreates"), 1);
    EXPECT_EQ(ops->count("createFolder"), 0);
    EXPECT_TRUE(volume->list(n.id).empty());
}

TEST_F(Create, AnEmptyIdPoolMakesTheFolderDirectlyInTheCloud) {
    openOps();
    DriveVolume::Node n = volume->createFolder("Photos", DriveVolume::rootID);
    EXPECT_EQ(ops->count("createFolder Photos"), 1);
    // With no pool id to use, the key comes from the cloud's answer, and the row is stored as an
    // ordinary one, not as a pending create.
    const std::string k = keyOf(n.id);
    EXPECT_FALSE(store->isPendingCreate(k));
    ASSERT_TRUE(store->item(k));
    EXPECT_TRUE(store->item(k)->isFolder);
    EXPECT_EQ(count("ensureCreated root"), 1);
    EXPECT_EQ(count("landDeletes root Photos"), 1);
}

TEST_F(Create, ADirectCreateWaitsForItsParentAndGivesEBUSY) {
    folder("d1", "Docs");
    openOps();
    const uint64_t docs = idOf("d1");
    volume->list(docs);
    engine->failEnsureCreated(std::make_exception_ptr(EngineError(EngineError::Kind::busy)));
    EXPECT_EQ(errnoOf([&] { volume->createFolder("Inner", docs); }), EBUSY);
    // The wait for the parent failed before the cloud was asked, so no folder can be left there.
    EXPECT_EQ(ops->count("createFolder"), 0);
}

TEST_F(Create, ParallelFoldersDifferingInCaseLeaveOneEEXIST) {
    kind = DriveVolume::DriveKind::dropbox;  // folds case: "A" and "a" are one name
    openOps();
    volume->list(DriveVolume::rootID);
    ops->holdCreates();
    auto first = std::async(std::launch::async, [&] { return errnoOf([&] { volume->createFolder("A", 2); }); });
    // The first thread must be inside its cloud call, holding the claim on the name, before the
    // second starts. claimWaiters then confirms that the second is blocked on that claim. Without
    // both waits the two could simply run one after the other.
    ASSERT_TRUE(ops->waitCreates(1));
    auto second = std::async(std::launch::async, [&] { return errnoOf([&] { volume->createFolder("a", 2); }); });
    ASSERT_TRUE(claimWaiters(1));
    ops->openCreates();
    EXPECT_EQ(first.get(), 0);
    EXPECT_EQ(second.get(), EEXIST);
    // The waiter wakes, finds the name taken and gives up without a cloud call of its own.
    EXPECT_EQ(ops->count("createFolder"), 1);
}

TEST_F(Create, AFailedFolderCreateLetsTheWaiterProceed) {
    kind = DriveVolume::DriveKind::dropbox;  // folds case: "a" waits for "A"
    openOps();
    volume->list(DriveVolume::rootID);
    ops->holdCreates();
    // Only one create is set to fail, and "A" is the one already waiting in the cloud call, so "a"
    // meets no error.
    ops->failNextCreate(std::make_exception_ptr(std::runtime_error("cloud down")));
    auto first = std::async(std::launch::async, [&] { volume->createFolder("A", 2); });
    ASSERT_TRUE(ops->waitCreates(1));
    auto second = std::async(std::launch::async, [&] { return errnoOf([&] { volume->createFolder("a", 2); }); });
    ASSERT_TRUE(claimWaiters(1));
    ops->openCreates();
    EXPECT_THROW(first.get(), std::runtime_error);
    // A failed create has to release its claim and leave no row, or "a" would hang or get EEXIST.
    EXPECT_EQ(second.get(), 0);
    EXPECT_EQ(ops->count("createFolder a"), 1);
}

}  // namespace
}  // namespace tarvel::testing

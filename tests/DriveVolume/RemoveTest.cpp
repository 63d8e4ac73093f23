/*
 * Checks what removing a node does to the store's row, to the scratch copies on disk and to the
 * deletes handed to the engine. The engine here is a recorder that notes each queued delete with
 * its verify and hold flags and then trashes the item in the store, so outcomes are read from
 * engine->deletes(). remove() takes the node, optionally the name and parent it was reached by,
 * whether it is still open, and whether this is part of a move. A file removed while open keeps
 * its copy, marked unlinked, until released() is called.
 */
#include "OpsFixture.h"

#include <gtest/gtest.h>

namespace tarvel::testing {
namespace {

class Remove : public OpsFixture {
protected:
    // A folder whose stored listing the change feed vouches for.
    void listedFolder(const std::string& id, const std::string& name) {
        folder(id, name);
        // Without this mark, remove() would first list the folder in the cloud before it judges it
        // empty.
        store->markListed(id);
    }
};

TEST_F(Remove, AFolderHoldingOnlyHiddenOrTrashedChildrenGoes) {
    listedFolder("d1", "Docs");
    // None of the four counts as content: t1 is trashed below, and the other three have names the
    // volume hides. If one of them counted, the user would be told that a folder which looks empty
    // is not.
    store->upsert({row("t1", "old.txt", "d1"), row("m1", ".td-marker", "d1"), row("j1", "._x", "d1"),
                   row("j2", ".DS_Store", "d1")},
                  false);
    store->queueDelete("t1", false);  // trashed here, its delete still pending
    openOps();
    volume->remove(idOf("d1"), std::string("Docs"), DriveVolume::rootID, false, false);
    EXPECT_EQ(engine->deletes(), std::vector<std::string>{"d1 verify=0 hold=0"});
    EXPECT_TRUE(store->item("d1")->trashedAt);
}

TEST_F(Remove, FoldersWithLiveContentAreNotEmpty) {
    listedFolder("d1", "Docs");
    listedFolder("d2", "More");
    store->upsert({row("c1", "kept.txt", "d2")}, false);
    openOps();
    // The draft exists only as a local copy, while d2's child is a row in the store; a check that
    // looked at just one of the two places would let a folder with content go.
    volume->createFile("draft.txt", idOf("d1"));
    EXPECT_EQ(errnoOf([&] { volume->remove(idOf("d1"), std::nullopt, std::nullopt, false, false); }), ENOTEMPTY);
    EXPECT_EQ(errnoOf([&] { volume->remove(idOf("d2"), std::nullopt, std::nullopt, false, false); }), ENOTEMPTY);
    EXPECT_TRUE(engine->deletes().empty());
}

TEST_F(Remove, AnUnlistedFolderIsListedFirstAndACloudChildKeepsIt) {
    ops->put("d1", "", "root", "Docs");
    ops->setRecord("d1", [](DriveFile& f) { f.mimeType = std::string(DriveFile::folderMimeType); });
    folder("d1", "Docs");
    // Put in the cloud only, with no row in the store, so the store alone would take the folder
    // for empty.
    ops->put("c1", "only in the cloud", "d1", "cloud.txt");
    openOps();
    EXPECT_EQ(errnoOf([&] { volume->remove(idOf("d1"), std::nullopt, std::nullopt, false, false); }), ENOTEMPTY);
    // The child's row can have come only from the listing that remove() made.
    EXPECT_TRUE(store->item("c1"));
}

TEST_F(Remove, AFolderWithOnlyAnUnlinkedCopyGoes) {
    listedFolder("d1", "Docs");
    openOps();
    DriveVolume::Node n = volume->createFile("open.txt", idOf("d1"));
    // The copy stays on disk for whoever has it open, but it no longer has a name in the folder
    // and must not keep the folder alive.
    volume->remove(n.id, std::nullopt, std::nullopt, true, false);  // still open
    volume->remove(idOf("d1"), std::nullopt, std::nullopt, false, false);
    // Only the folder is deleted in the cloud: the file was never uploaded, so its own removal
    // queued nothing.
    EXPECT_EQ(engine->deletes(), std::vector<std::string>{"d1 verify=0 hold=0"});
}

TEST_F(Remove, ANeverUploadedFileGoesWithoutTheCloud) {
    openOps();
    DriveVolume::Node n = volume->createFile("new.txt", DriveVolume::rootID);
    volume->write(n.id, std::string_view("x"), 0);
    // Drops the calls made so far, so that the empty list below speaks for the remove.
    ops->clearCalls();
    volume->remove(n.id, std::string("new.txt"), DriveVolume::rootID, false, false);
    EXPECT_TRUE(scratchFiles().empty());
    EXPECT_TRUE(engine->deletes().empty());
    EXPECT_TRUE(ops->calls().empty());
    EXPECT_EQ(errnoOf([&] { volume->lookup("new.txt", DriveVolume::rootID); }), ENOENT);
}

TEST_F(Remove, ANewFileWhoseUploadLandedIsDeletedInTheCloud) {
    openOps();
    DriveVolume::Node n = volume->createFile("new.txt", DriveVolume::rootID);
    // Closing stages the copy and so creates the upload row, which is then finished by hand with
    // c9 as its result. The volume is not told; remove() has to find the cloud id through that
    // row, or the uploaded file would stay in the cloud.
    volume->close(n.id);
    cloud("c9", "", "new.txt");
    Upload landed = *store->upload(engine->staged().back().id);
    landed.state = UploadState::done;
    landed.resultDriveId = "c9";
    store->saveUpload(landed);
    volume->remove(n.id, std::nullopt, std::nullopt, false, false);
    EXPECT_EQ(engine->deletes(), std::vector<std::string>{"c9 verify=0 hold=0"});
}

TEST_F(Remove, HeldDeletesTable) {
    struct Case {
        bool forReal;
        bool open;
        bool forMove;
        std::string want;
    };
    // A delete is held in two cases: a final one of a file still open, or one that is part of a
    // move. Being open is not enough without forReal, as the second row shows.
    const Case cases[] = {
        {false, false, false, "hold=0"},
        {false, true, false, "hold=0"},  // the trash can take it back
        {true, true, false, "hold=1"},   // final deletes wait for the release
        {true, false, false, "hold=0"},
        {false, false, true, "hold=1"},
    };
    int i = 0;
    for (const Case& c : cases) {
        const std::string id = "f" + std::to_string(i++);
        cloud(id, "x", id + ".txt");
        ops->forReal = c.forReal;
        openOps();
        volume->remove(idOf(id), std::nullopt, std::nullopt, c.open, c.forMove);
        EXPECT_EQ(engine->deletes().back(), id + " verify=0 " + c.want) << id;
        auto l = volume->lock();
        // This set follows the open flag alone, not the hold: the second case is queued with
        // hold=0 and is still listed.
        EXPECT_EQ(volume->unlinkedOpen(l).count(id) != 0, c.open) << id;
    }
}

TEST_F(Remove, ANameThatNoLongerLeadsToTheNodeIsNotReportedRemoved) {
    cloud("f1", "x", "a.txt");
    openOps();
    volume->list(DriveVolume::rootID);
    const uint64_t id = idOf("f1");
    // The node is alive, but b.txt is not its name. The mismatch must be found before anything is
    // changed: no delete is queued and the row is not trashed, so the remove with the right name
    // still works.
    EXPECT_EQ(errnoOf([&] { volume->remove(id, std::string("b.txt"), DriveVolume::rootID, false, false); }), ENOENT);
    EXPECT_TRUE(engine->deletes().empty());
    EXPECT_FALSE(store->item("f1")->trashedAt);
    volume->remove(id, std::string("a.txt"), DriveVolume::rootID, false, false);
    EXPECT_EQ(engine->deletes().size(), 1u);
    // Gone now: a second remove is refused.
    EXPECT_EQ(errnoOf([&] { volume->remove(id, std::nullopt, std::nullopt, false, false); }), ENOENT);
}

TEST_F(Remove, ARefusedDeleteGivesBackTheUploadsOfTheCopies) {
    cloud("f1", "x", "a.txt");
    openOps();
    const uint64_t id = idOf("f1");
    volume->write(id, std::string_view("y"), 0);
    volume->close(id);
    // The recorder throws this before it touches the store, so the item is not trashed and the
    // file lives on.
    engine->failQueueDelete(std::make_exception_ptr(std::system_error(EIO, std::generic_category())));
    EXPECT_EQ(errnoOf([&] { volume->remove(id, std::nullopt, std::nullopt, false, false); }), EIO);
    // The edit must not be lost with the failed remove: the copy stays dirty, and the file is
    // listed for another try at its close, so its upload can still happen.
    EXPECT_TRUE(copyOf("f1")->dirty);
    auto l = volume->lock();
    EXPECT_TRUE(volume->closeRetryPending(l).count(id));
}

TEST_F(Remove, AReleasedOpenFileLosesItsCopyAndLetsTheDeleteLand) {
    cloud("f1", "x", "a.txt");
    // Together with the open flag below this gives a held delete, the kind that waits for the
    // release.
    ops->forReal = true;
    openOps();
    const uint64_t id = idOf("f1");
    volume->write(id, std::string_view("y"), 0);
    volume->remove(id, std::nullopt, std::nullopt, true, false);
    ASSERT_TRUE(copyOf("f1"));
    EXPECT_TRUE(copyOf("f1")->unlinked);
    // The data file and its .json companion, both kept while the file is open.
    EXPECT_EQ(scratchFiles().size(), 2u);
    // The release has two effects: the copy goes with both its files, and the engine is told that
    // the held delete may go on.
    volume->released(id);
    EXPECT_TRUE(scratchFiles().empty());
    EXPECT_EQ(count("releaseOpen f1"), 1);
}


TEST_F(Remove, TheNameOfAFileRemovedWhileOpenIsFreeForANewOne) {
    openOps();
    DriveVolume::Node gone = volume->createFile("a.txt", DriveVolume::rootID);
    volume->write(gone.id, std::string_view("old"), 0);
    volume->remove(gone.id, std::string("a.txt"), DriveVolume::rootID, true, false);
    // The node still exists for its open readers, but the name no longer leads to it.
    EXPECT_FALSE(volume->checkBinding(gone.id, "a.txt", DriveVolume::rootID));
    // The kernel may still hand the old node in as the one being replaced.
    DriveVolume::Node next = volume->createFile("b.txt", DriveVolume::rootID);
    // The node given as replaced has already lost this name, so the rename must not remove it
    // again: its copy and its text have to outlast the call.
    volume->rename(next.id, "a.txt", DriveVolume::rootID, gone.id, false);
    EXPECT_EQ(copyOf(keyOf(next.id))->name, "a.txt");
    EXPECT_EQ(volume->lookup("a.txt", DriveVolume::rootID).id, next.id);
    ASSERT_TRUE(copyOf(keyOf(gone.id)));
    EXPECT_TRUE(copyOf(keyOf(gone.id))->unlinked);  // still there for its open readers
    EXPECT_EQ(readAll(gone.id), "old");
    EXPECT_TRUE(engine->deletes().empty());
    // And a create of the same name.
    volume->rename(next.id, "c.txt", DriveVolume::rootID, std::nullopt, false);
    DriveVolume::Node again = volume->createFile("a.txt", DriveVolume::rootID);
    // With the old number, the readers of the removed file would end up in the new one.
    EXPECT_NE(again.id, gone.id);
    EXPECT_FALSE(volume->checkBinding(gone.id, "a.txt", DriveVolume::rootID));
    EXPECT_TRUE(volume->checkBinding(again.id, "a.txt", DriveVolume::rootID));
}

TEST_F(Remove, AWithdrawnRemovalBringsTheCopyBackWhenItsNameIsChecked) {
    cloud("f1", "x", "a.txt");
    openOps();
    const uint64_t id = idOf("f1");
    volume->write(id, std::string_view("edited"), 0);
    volume->remove(id, std::string("a.txt"), DriveVolume::rootID, true, false);
    ASSERT_TRUE(copyOf("f1")->unlinked);
    // Done in the store, past the volume, so the copy is still marked unlinked until the volume
    // looks at the item again.
    store->unqueueDelete("f1");  // the delete was taken back: the item lives
    // More than a question: on finding the item alive, the check also brings the copy back under
    // its name, still dirty, so that the edit made before the remove is not lost.
    EXPECT_TRUE(volume->checkBinding(id, "a.txt", DriveVolume::rootID));
    std::optional<Scratch> copy = copyOf("f1");
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->unlinked);
    EXPECT_TRUE(copy->dirty);
    EXPECT_EQ(fileText(copy->url), "edited");
    auto l = volume->lock();
    EXPECT_TRUE(volume->unlinkedOpen(l).count("f1"));  // only the release takes it out
}

}  // namespace
}  // namespace tarvel::testing

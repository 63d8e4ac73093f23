// The metadata an upload starts with, landing with late renames, and their retries.
#include "EngineFixture.h"

#include "Encryption/TDKeys.h"
#include "Encryption/TDNames.h"
#include "Platform/FileOps.h"

#include <system_error>

namespace tarvel::testing {
namespace {

using Landing = EngineTest;

// Nothing is sent here: make() builds the engine without starting it, and the test asks
// uploadProperties directly what an upload would carry. An overwrite leaves out name, parents and
// app properties, so whatever the cloud file has stays as it is, and it passes on the base version
// it was staged with.
TEST_F(Landing, UploadPropertiesByKindOfUpload) {
    make();
    Upload over = stageOver("o", "t", "x", 4);
    FileOps::setModified(*over.localPath, clock.now() - std::chrono::hours(1));
    DriveMetadata m = engine->uploadProperties(row("o"), 1);
    EXPECT_FALSE(m.name);
    EXPECT_FALSE(m.parents);
    EXPECT_FALSE(m.appProperties);
    EXPECT_EQ(m.baseVersion, 4);
    EXPECT_TRUE(m.modifiedTime);

    Upload fresh = engine->stage(local("n", "x"), "f", "n.txt", std::nullopt, std::nullopt, std::nullopt, false,
                                 std::map<std::string, std::string>{{"tdLink", "1"}}, std::nullopt, "n");
    // Only the staged file's own time changes between the two rounds, so uploadProperties must
    // read it from disk on each call. An hour in the past is sent; 25 hours ahead of the test
    // clock is left out, while name, parent and properties still go.
    for (auto [offset, sent] : std::vector<std::pair<std::chrono::hours, bool>>{
             {std::chrono::hours(-1), true}, {std::chrono::hours(25), false}}) {
        FileOps::setModified(*fresh.localPath, clock.now() + offset);
        DriveMetadata n = engine->uploadProperties(row("n"), 1);
        EXPECT_EQ(n.modifiedTime.has_value(), sent);
        EXPECT_EQ(n.name, "n.txt");
        EXPECT_EQ(n.parents, std::vector<std::string>{"f"});
        EXPECT_EQ(n.appProperties->at("tdLink"), "1");
    }
    // A default SystemTime is the epoch itself, which counts as no known time rather than as a
    // date in 1970.
    FileOps::setModified(*fresh.localPath, SystemTime{});
    EXPECT_FALSE(engine->uploadProperties(row("n"), 1).modifiedTime) << "at the epoch";
}

TEST_F(Landing, EncryptedPropertiesWinOverStoredOnesAndNameTheOverwriteOnlyWhenNeeded) {
    setKey(SymmetricKey::random());
    make();
    // The stored tdEnc of "0" contradicts what an encrypted upload writes for itself, and must
    // lose. The key k clashes with nothing and has to survive the merge.
    Upload n = engine->stage(local("n", "x"), "root", "n.txt", std::nullopt, std::nullopt, std::nullopt, true,
                             std::map<std::string, std::string>{{"tdEnc", "0"}, {"k", "v"}}, std::nullopt, "n");
    DriveMetadata m = engine->uploadProperties(n, 1);
    EXPECT_EQ(m.appProperties->at("tdEnc"), "1");
    EXPECT_EQ(m.appProperties->at("k"), "v");
    // Name and size are sealed under a key derived from the content key, not under the content key
    // itself. The staged text "x" is one byte long, and that plain size is what tdSize must give
    // back.
    SymmetricKey nk = TDKeys::nameKey(*key());
    EXPECT_EQ(TDNames::decName(*m.name, nk), "n.txt");
    EXPECT_EQ(TDNames::decSize(*m.appProperties->at("tdSize"), nk), 1u);

    struct Case {
        std::optional<bool> encrypted;  // none: no store row
        bool tampered;
        bool named;
    };
    // A name goes along only when the stored row shows that the cloud's name needs replacing: the
    // row is marked tampered, or the target is still plain and so bears a readable name. With no
    // row nothing is known about the target, and no name is sent.
    for (const Case& c : std::vector<Case>{{true, false, false}, {true, true, true}, {false, false, true},
                                           {std::nullopt, false, false}}) {
        // The row of the previous case goes first; otherwise the last case, which wants no row,
        // would find the plain one before it.
        store->remove("t");
        if (c.encrypted) {
            Item item("t", "root", "t.txt", std::string("enc"), false, 1, "text/plain", std::nullopt, std::nullopt,
                      std::nullopt, *c.encrypted, false, std::nullopt, std::nullopt);
            item.tampered = c.tampered;
            store->upsert({item}, true);
        }
        // Setting a target on a copy turns the new-file upload into an overwrite. The copy is
        // passed in directly, so the stored row "n" does not change.
        Upload over = n;
        over.targetDriveId = "t";
        EXPECT_EQ(engine->uploadProperties(over, 1).name.has_value(), c.named);
    }
}

TEST_F(Landing, ANewFileMovedWhileInFlightLandsThenTakesItsNewNameAndFolder) {
    drive.folder("f");
    store->upsert({Item("f", "root", "f", std::nullopt, true, 0, std::string(DriveFile::folderMimeType),
                        std::nullopt, std::nullopt, std::nullopt, false, false, std::nullopt, std::nullopt)},
                  false);
    started();
    drive.hold("chunk");
    stageNew("m", "old.txt", "x");
    ASSERT_TRUE(drive.waitHeld("chunk", 1));
    // The upload is already sending bytes under its old name and folder, so the change can reach
    // the cloud only as a separate update after landing. Name and folder must travel in that one
    // call, as the count of one update below checks.
    engine->updatePending("m", std::string("new.txt"), std::string("f"));
    drive.release("chunk");
    settle();
    Upload r = row("m");
    EXPECT_FALSE(r.renamedLate);
    DriveFile f = drive.get(*r.resultDriveId);
    EXPECT_EQ(f.name, "new.txt");
    EXPECT_EQ(f.parents, std::vector<std::string>{"f"});
    EXPECT_EQ(drive.logged("update"), 1);
}

TEST_F(Landing, AFailedLateRenameStaysAskedForAndTheTickRetriesIt) {
    started();
    // The start's own late-rename pass must be over, or it could retry the rename
    // that is meant to fail until the tick.
    settle();
    drive.hold("chunk");
    stageNew("l", "a.txt", "x");
    ASSERT_TRUE(drive.waitHeld("chunk", 1));
    engine->updatePending("l", std::string("b.txt"), std::nullopt);
    // The failure has to be set before the chunk is released, because landing goes straight on to
    // the rename and could otherwise get through.
    drive.failNextCall("update", std::make_exception_ptr(DriveError::http(503)));
    drive.release("chunk");
    settle();
    Upload r = row("l");
    // The bytes are in the cloud, so the upload counts as done even though its rename failed. Only
    // the renamedLate flag keeps the rename alive, without sending the content again.
    EXPECT_EQ(r.state, UploadState::done);
    EXPECT_TRUE(r.renamedLate) << "cleared only once the cloud has the name";
    EXPECT_EQ(drive.get(*r.resultDriveId).name, "a.txt");
    // Only one call was set to fail, so the rename that the tick retries goes through. The store's
    // item must take the new name along with the cloud file.
    engine->tick();
    settle();
    EXPECT_FALSE(row("l").renamedLate);
    EXPECT_EQ(drive.get(*r.resultDriveId).name, "b.txt");
    EXPECT_EQ(store->item(*r.resultDriveId)->name, "b.txt");
}

TEST_F(Landing, AMoveTheCloudCannotMakeStillRenamesInPlaceAndIsGivenUp) {
    drive.folder("f");
    store->upsert({Item("f", "root", "f", std::nullopt, true, 0, std::string(DriveFile::folderMimeType),
                        std::nullopt, std::nullopt, std::nullopt, false, false, std::nullopt, std::nullopt)},
                  false);
    started();
    drive.hold("chunk");
    stageNew("x", "a.txt", "x");
    ASSERT_TRUE(drive.waitHeld("chunk", 1));
    engine->updatePending("x", std::string("b.txt"), std::string("f"));
    // EXDEV is the system's error for a move across file systems. It hits the first update, which
    // asks for name and folder together; the next one is let through and can carry the name alone.
    drive.failNextCall("update", std::make_exception_ptr(std::system_error(EXDEV, std::generic_category())));
    drive.release("chunk");
    settle();
    Upload r = row("x");
    DriveFile f = drive.get(*r.resultDriveId);
    EXPECT_EQ(f.name, "b.txt");
    EXPECT_EQ(f.parents, std::vector<std::string>{"root"});
    // The flag is cleared although the file is still in root. Left set, it would have each later
    // retry ask again for a move that cannot succeed.
    EXPECT_FALSE(r.renamedLate);
}

TEST_F(Landing, ARowRemovedWhileItsUploadRanQueuesTheNewCloudFileForDeletion) {
    started();
    drive.hold("chunk");
    stageNew("g", "g.txt", "x");
    ASSERT_TRUE(drive.waitHeld("chunk", 1));
    // With the row gone there is nowhere to record the id of the file about to be created, so the
    // landing itself must queue that file for deletion or it would stay in the cloud unowned.
    store->removeUpload("g");
    drive.release("chunk");
    settle();
    ASSERT_EQ(drive.finished().size(), 1u);
    EXPECT_TRUE(store->isPendingDelete(drive.finished()[0]));
}

TEST_F(Landing, CompletingAnOverwriteRetiresOlderEditsAndTheirFiles) {
    drive.put("t", "v1");
    make();
    stageOver("a", "t", "v2", std::nullopt);
    // An older edit of the same file left behind (as after a crash) that is not the one to run.
    Upload aRow = row("a");
    // The row is taken out and put back behind "older", so that the stale edit comes first in the
    // store.
    store->removeUpload("a");
    Upload older = aRow;
    older.id = "older";
    // The stale edit needs a path of its own: the copied row still points at the staged file of
    // "a", and retiring it would then delete the bytes of the newer edit.
    older.localPath = (staging() / "older").string();
    std::ofstream(*older.localPath) << "stale";
    std::ofstream(*older.localPath + ".hdr") << "h";
    store->enqueue(older);
    store->enqueue(aRow);
    store->transition("older", UploadState::failed);  // failed without a retry: not the first open edit
    engine->start(false);
    settle();
    EXPECT_EQ(row("a").state, UploadState::done);
    EXPECT_EQ(row("older").lastError, "superseded by a newer edit");
    EXPECT_FALSE(std::filesystem::exists(*older.localPath));
    EXPECT_FALSE(std::filesystem::exists(*older.localPath + ".hdr"));
}

}  // namespace
}  // namespace tarvel::testing

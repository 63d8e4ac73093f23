/*
 * Checks what becomes of scratch copies, the local files that hold written bytes, when a volume
 * starts after a crash or an unfinished upload. loadLeftovers sorts the folder into dirty copies
 * to recover and live ones bound to an upload, and deletes the rest. recover then stages a dirty
 * copy as an upload, and settleFinishedUploads retires live copies that are no longer needed. Many
 * tests call recover directly with the volume's lock held; others open a volume over a prepared
 * folder and wait for its own recovery. In both, bytes that may be incomplete must never replace a
 * good version.
 */
#include "CloudAccess/DriveError.h"
#include "support/Eventually.h"
#include "Platform/FileOps.h"
#include "VolumeFixture.h"

#include <gtest/gtest.h>

#include <functional>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace tarvel::testing {
namespace {

namespace fs = std::filesystem;

class ScratchRecovery : public VolumeFixture {
protected:
    // The folder has to exist before put() runs, because an ofstream does not create missing
    // directories.
    void SetUp() override {
        VolumeFixture::SetUp();
        fs::create_directories(scratchDir);
    }
    // A data file with content and, unless `sidecar` is empty, its sidecar text.
    fs::path put(const std::string& uuid, const std::string& content, const std::optional<std::string>& sidecar) {
        // The sidecar text is written as given, so a test can pass broken JSON. The data path is
        // returned, which lets a caller delete the data file and leave only its sidecar.
        fs::path data = scratchDir / uuid;
        std::ofstream(data) << content;
        if (sidecar) std::ofstream(scratchDir / (uuid + ".json")) << *sidecar;
        return data;
    }
    // Builds a fixed name in UUID form, the number padded to twelve digits: 7 ends in
    // 000000000007. The 36 characters and the closing zero fit the buffer.
    static std::string uuid(int n) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n);
        return buf;
    }
    // A dirty copy of a new file: no target, no upload. The caller must set url to a data file
    // before handing it to recover.
    Scratch leftover(const std::string& parent, const std::string& name) {
        Scratch s;
        s.parent = parent;
        s.name = name;
        s.dirty = true;
        s.root = "root";
        return s;
    }
    // Stores an upload that has already finished; the result is the cloud id it produced.
    void doneUpload(const std::string& id, const std::optional<std::string>& result) {
        Upload u(std::nullopt, "root", std::nullopt, "x", 1, std::nullopt, std::nullopt, false, id, clock.now());
        u.state = UploadState::done;
        u.resultDriveId = result;
        store->saveUpload(u);
    }
    // Stores an upload that is still waiting, so a copy bound to it must be kept.
    void queuedUpload(const std::string& id) {
        store->enqueue(Upload(std::nullopt, "root", std::nullopt, "x", 1, std::nullopt, std::nullopt, false, id,
                              clock.now()));
    }
    bool exists(const fs::path& p) { return fs::exists(p); }
};

// Each number is one state a crash can leave. Copies 1, 3 and 4 hold bytes that no upload has, so
// they count as dirty even where the sidecar is missing or unreadable. Copies 7 and 8 are clean
// but tied to an upload. Copy 5 was deleted by its user, and 9 is clean with no upload, so both
// go.
TEST_F(ScratchRecovery, StartUpScanTable) {
    doneUpload("Udone", std::string("c1"));
    queuedUpload("Uq");
    put(uuid(1), "dirty", R"({"parent":"root","name":"a.txt","dirty":true})");
    fs::remove(put(uuid(2), "", R"({"parent":"root","name":"b","dirty":true})"));  // sidecar without data
    put(uuid(3), "orphan edit", std::nullopt);                                      // data without sidecar
    put(uuid(4), "x", std::string("{not json"));
    put(uuid(5), "x", R"({"parent":"root","name":"u","dirty":true,"unlinked":true})");
    // Copies 6 and 7 share the finished upload. With a target, 6 was an edit of a known cloud file
    // and can go at once; 7 was a new file and stays live until it is settled.
    put(uuid(6), "x", R"({"parent":"root","name":"t","dirty":false,"target":"c9","upload":"Udone"})");
    put(uuid(7), "x", R"({"parent":"root","name":"n","dirty":false,"upload":"Udone"})");
    put(uuid(8), "x", R"({"parent":"root","name":"q","dirty":false,"target":"c8","upload":"Uq"})");
    put(uuid(9), "x", R"({"parent":"root","name":"none","dirty":false})");
    put(uuid(10), "", std::nullopt);  // an empty data file without sidecar: nothing to keep
    // A new copy's first sidecar cut short by a crash, before its data file existed.
    fs::remove(put(uuid(11), "", std::string(R"({"parent":"ro)")));
    std::ofstream(scratchDir / "tmp.tde1") << "x";
    std::ofstream(scratchDir / "reads-waiting") << "{}";
    // Sidecars' spares, holding an older sidecar or nothing: never needed at a start.
    std::ofstream(scratchDir / (uuid(1) + ".json.spare")) << R"({"parent":"root","name":"old","dirty":true})";
    std::ofstream(scratchDir / (uuid(12) + ".json.spare")) << "";
    // Works from the folder and the store alone, with no volume open, and does the deleting
    // checked below as part of the scan.
    DriveVolume::Leftovers found = DriveVolume::loadLeftovers(scratchDir, *store);
    std::set<std::string> dirty, live;
    for (const Scratch& s : found.dirty) dirty.insert(s.url.filename().string());
    for (const Scratch& s : found.live) live.insert(s.url.filename().string());
    EXPECT_EQ(dirty, (std::set<std::string>{uuid(1), uuid(3), uuid(4)}));
    EXPECT_EQ(live, (std::set<std::string>{uuid(7), uuid(8)}));
    EXPECT_FALSE(exists(scratchDir / (uuid(2) + ".json")));
    EXPECT_TRUE(exists(scratchDir / (uuid(4) + ".json")));  // an unreadable sidecar stays
    EXPECT_FALSE(exists(scratchDir / (uuid(11) + ".json")));  // unless it has no data file
    for (int gone : {5, 6, 9}) {
        EXPECT_FALSE(exists(scratchDir / uuid(gone))) << gone;
        EXPECT_FALSE(exists(scratchDir / (uuid(gone) + ".json"))) << gone;
    }
    EXPECT_FALSE(exists(scratchDir / uuid(10)));
    EXPECT_FALSE(exists(scratchDir / "tmp.tde1"));
    EXPECT_TRUE(exists(scratchDir / "reads-waiting"));
    EXPECT_FALSE(exists(scratchDir / (uuid(1) + ".json.spare")));
    EXPECT_FALSE(exists(scratchDir / (uuid(12) + ".json.spare")));
}

// Settling needs both halves: the upload is done and the row of its result, c1, is in the store.
// The copy bound to Uq meets neither and stays.
TEST_F(ScratchRecovery, FinishedNewFilesSettleRightAfterConstruction) {
    putRows({row("c1", "n")});
    doneUpload("Udone", std::string("c1"));
    queuedUpload("Uq");
    fs::path done = put(uuid(7), "x", R"({"parent":"root","name":"n","dirty":false,"upload":"Udone"})");
    fs::path waiting = put(uuid(8), "x", R"({"parent":"root","name":"q","dirty":false,"upload":"Uq"})");
    open();
    // The settle task runs on its own; destroying the volume waits for it.
    volume.reset();
    EXPECT_FALSE(exists(done));
    EXPECT_TRUE(exists(waiting));
    // Later settles: a queued upload keeps its copy, a vanished row retires it.
    open();
    // Created after the volume has scanned the folder; during the scan, a data file without a
    // sidecar would have counted as an unsaved edit.
    fs::path vanished = put(uuid(9), "x", std::nullopt);
    {
        auto l = volume->lock();
        Scratch s = leftover("root", "v");
        s.dirty = false;
        // No upload with this id is in the store, so nothing is left that could still need the
        // copy.
        s.upload = "Ugone";
        s.url = vanished;
        volume->saveSidecar(l, s);
        volume->scratch(l).set(s, "new:V");
    }
    volume->settleFinishedUploads();
    EXPECT_TRUE(exists(waiting));
    EXPECT_FALSE(exists(vanished));
    auto l = volume->lock();
    EXPECT_FALSE(volume->scratch(l).contains("new:V"));
    // The one left is the copy waiting for Uq.
    EXPECT_EQ(volume->scratch(l).size(), 1u);
}

TEST_F(ScratchRecovery, AnEmptyScratchFolderStartsNoTask) {
    open();
    EXPECT_EQ(volume->tasks().running(), 0);
}

TEST_F(ScratchRecovery, EditsOfCloudFilesComeBackAsRecoveredCopies) {
    putRows({row("notes", "notes.txt")});
    open();
    auto l = volume->lock();
    Scratch s = leftover("root", "notes.txt");
    s.url = put(uuid(1), "edited", std::nullopt);
    s.target = "notes";
    s.base = 3;
    // The edit was based on version 3, yet the staged request must carry no base: it becomes a new
    // file beside the original and not a version of it.
    ASSERT_TRUE(volume->recover(l, s, {}));
    // With a row of this name in place, the second recovery finds "notes (recovered).txt" taken
    // and has to count on to 2.
    putRows({row("rec", "notes (recovered).txt")});
    Scratch s2 = s;
    s2.url = put(uuid(2), "edited again", std::nullopt);
    ASSERT_TRUE(volume->recover(l, s2, {}));
    std::vector<VolumeEngine::StageRequest> staged = engine->staged();
    ASSERT_EQ(staged.size(), 2u);
    EXPECT_EQ(staged[0].name, "notes (recovered).txt");
    EXPECT_EQ(staged[1].name, "notes (recovered 2).txt");
    for (const auto& r : staged) {
        EXPECT_EQ(r.targetDriveId, std::nullopt);  // the cloud file stays as it is
        EXPECT_EQ(r.baseVersion, std::nullopt);
        EXPECT_EQ(r.parentId, "root");
    }
    // Each copy is now clean and bound to its upload, with a sidecar that says so.
    int bound = 0;
    for (const auto& [k, c] : volume->scratch(l))
        if (!c.dirty && c.upload) ++bound;
    EXPECT_EQ(bound, 2);
    // The clean state must be on disk too. If the sidecar still said dirty, the next start would
    // recover the same bytes again.
    EXPECT_FALSE(Scratch::fromSidecar(*FileOps::readAll(s.sidecarURL()))->dirty);
}

TEST_F(ScratchRecovery, AStagedUploadThatStillExistsIsAdopted) {
    open();
    queuedUpload("STAGED");
    auto l = volume->lock();
    Scratch s = leftover("root", "new.txt");
    s.url = put(uuid(1), "x", std::nullopt);
    // The copy names an upload the store still has, so recovery binds the copy to it; staging once
    // more would send the file twice.
    s.staging = "STAGED";
    ASSERT_TRUE(volume->recover(l, s, {}));
    EXPECT_TRUE(engine->staged().empty());
    ASSERT_EQ(volume->scratch(l).size(), 1u);
    EXPECT_EQ(volume->scratch(l).begin()->second.upload, "STAGED");
    // Written again after that staging and never closed: the staged upload stays the
    // file's version, the later bytes come back beside it.
    Scratch r = s;
    r.url = put(uuid(2), "y", std::nullopt);
    // The copy still names STAGED, but its bytes changed after that staging, so the upload no
    // longer stands for them.
    r.rewritten = true;
    ASSERT_TRUE(volume->recover(l, r, {}));
    ASSERT_EQ(engine->staged().size(), 1u);
    // Not superseding matters: otherwise the recovered bytes would push out the version that was
    // properly staged.
    EXPECT_EQ(engine->staged()[0].supersedes, std::nullopt);
    EXPECT_EQ(engine->staged()[0].name, "new (recovered).txt");
    EXPECT_TRUE(store->upload("STAGED"));
}

// A new file whose close returned before its closer had staged it (or while the
// stage ran), or that was not written since its last fsync, is whole: it comes back
// under its own name. Anything else about it
// that recovery cannot vouch for still brings it back beside that name.
TEST_F(ScratchRecovery, ANewFileClosedBeforeItsStageKeepsItsName) {
    // Each case starts from a closed new file called new.txt, and shape changes only what the case
    // is about.
    struct Case {
        const char* what;
        std::function<void(Scratch&)> shape;
        std::string want;
    };
    const Case cases[] = {
        {"closed, no stage begun", [](Scratch&) {}, "new.txt"},
        {"closed, its stage begun and lost", [](Scratch& s) { s.staging = "LOST"; }, "new.txt"},
        {"closed, then written during its stage",
         [](Scratch& s) {
             s.staging = "LOST";
             s.rewritten = true;
         },
         "new (recovered).txt"},
        {"never closed", [](Scratch& s) { s.closed = false; }, "new (recovered).txt"},
        {"never closed, not written since its fsync",
         [](Scratch& s) {
             s.closed = false;
             s.synced = true;
         },
         "new.txt"},
        {"not written since its fsync, but an edit of a cloud file",
         [](Scratch& s) {
             s.closed = false;
             s.synced = true;
             s.target = "cloud-file";
         },
         "new (recovered).txt"},
        {"closed, but an edit of a cloud file", [](Scratch& s) { s.target = "cloud-file"; }, "new (recovered).txt"},
        {"closed, its folder gone", [](Scratch& s) { s.parent = "gone-folder"; }, "new (recovered).txt"},
    };
    // Trashed in the cloud, so the last case cannot go back to its folder and lands in the root
    // under a recovered name.
    drive->put("gone-folder", "", "trash", "Old");
    drive->setRecord("gone-folder", [](DriveFile& f) { f.trashed = true; });
    open();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto l = volume->lock();
        Scratch s = leftover("root", "new.txt");
        s.closed = true;
        c.shape(s);
        s.url = put(uuid(++n), "whole", std::nullopt);
        // The engine keeps the requests of earlier cases, so the check is for one more and not for
        // a total.
        const size_t before = engine->staged().size();
        ASSERT_TRUE(volume->recover(l, s, {}));
        ASSERT_EQ(engine->staged().size(), before + 1);
        // The same names are expected again and again: copies staged by earlier cases have no rows
        // in the store, so they do not make a name count as taken.
        EXPECT_EQ(engine->staged().back().name, c.want);
        EXPECT_EQ(engine->staged().back().parentId, "root");
        EXPECT_EQ(engine->staged().back().targetDriveId, std::nullopt);
        // A lost stage is begun again under the id the sidecar already names, unless later writes
        // changed the bytes that id stood for.
        if (s.staging && !s.rewritten) EXPECT_EQ(engine->staged().back().id, "LOST");
        // The closed mark has done its work once the copy is staged, so no copy in the map may
        // still carry it.
        for (const auto& [k, copy] : volume->scratch(l)) EXPECT_FALSE(copy.closed);
    }
}

TEST_F(ScratchRecovery, LeftoversWaitForTheEncryptionChoiceAndTheKey) {
    Account a = *store->account();
    // Until the user has chosen, recovery cannot know whether to encrypt, so the copy must stay a
    // leftover, dirty on disk, with nothing staged.
    a.encryptionChosen = false;
    store->setAccount(a);
    fs::path kept = put(uuid(1), "x", R"({"parent":"root","name":"a.txt","dirty":true,"root":"root"})");
    open();
    ASSERT_TRUE(recoverySettled());
    {
        auto l = volume->lock();
        EXPECT_EQ(volume->leftovers(l).size(), 1u);
    }
    volume.reset();
    EXPECT_TRUE(engine->staged().empty());
    EXPECT_TRUE(Scratch::fromSidecar(*FileOps::readAll(scratchDir / (uuid(1) + ".json")))->dirty);
    // Removes the first leftover with its sidecar, so the second volume starts empty and only the
    // copy passed to recover below is in play.
    fs::remove(kept);
    fs::remove(scratchDir / (uuid(1) + ".json"));
    open();
    auto l = volume->lock();
    Scratch s = leftover("root", "a.txt");
    s.url = put(uuid(2), "x", std::nullopt);
    a.encryptionChosen = true;
    a.encryptionEnabled = true;
    store->setAccount(a);
    // Encryption is now chosen and enabled but there is no key. Recovery returns false and leaves
    // the copy for a later try; it must not stage the bytes in the clear.
    EXPECT_FALSE(volume->recover(l, s, {}));  // locked
    masterKey = SymmetricKey::random();
    EXPECT_TRUE(volume->recover(l, s, {}));
    ASSERT_EQ(engine->staged().size(), 1u);
    EXPECT_TRUE(engine->staged()[0].encrypt);
}

TEST_F(ScratchRecovery, ANewFileWhoseFolderWasTrashedGoesToTheRoot) {
    cloudFile("dir", "dir", "root", true);
    // The name changes along with the place: a file that could not return to its folder is marked
    // as recovered in the root.
    drive->setRecord("dir", [](DriveFile& f) { f.trashed = true; });
    open();
    auto l = volume->lock();
    Scratch s = leftover("dir", "a.txt");
    s.url = put(uuid(1), "x", std::nullopt);
    ASSERT_TRUE(volume->recover(l, s, {}));
    ASSERT_EQ(engine->staged().size(), 1u);
    EXPECT_EQ(engine->staged()[0].parentId, "root");
    EXPECT_EQ(engine->staged()[0].name, "a (recovered).txt");
}

TEST_F(ScratchRecovery, AFolderMissingUnderAnotherRootNeverLingers) {
    open();
    auto l = volume->lock();
    Scratch s = leftover("oldFolder", "a.txt");
    // The copy was made under another root, so its folder is given up without asking the cloud,
    // and the bytes go to this drive's root.
    s.root = "oldRoot";
    s.url = put(uuid(1), "x", std::nullopt);
    ASSERT_TRUE(volume->recover(l, s, {}));
    EXPECT_EQ(drive->count("get"), 0);  // no probe: that root is not this drive's
    ASSERT_EQ(engine->staged().size(), 1u);
    EXPECT_EQ(engine->staged()[0].parentId, "root");
    EXPECT_EQ(engine->staged()[0].name, "a (recovered).txt");
}

TEST_F(ScratchRecovery, TheTrashProbeGivesUpAfter10SecondsAndHoldsOffFor60) {
    drive->stallGets(true);
    open();
    Scratch s = leftover("dir", "a.txt");
    s.url = put(uuid(1), "x", std::nullopt);
    // Starts as true, so the false checked after the join must come from recover itself.
    bool result = true;
    // recover blocks on the stalled lookup, so it needs a thread of its own while the test moves
    // the clock.
    std::thread recovering([&] {
        auto l = volume->lock();
        result = volume->recover(l, s, {});
    });
    ASSERT_TRUE(drive->waitStalled(1));
    // The probe's timer must be asleep before the clock moves; a timer started after the advance
    // would count its ten seconds from a later time.
    ASSERT_TRUE(waitSleepers(1));
    clock.advance(std::chrono::milliseconds(9900));
    EXPECT_EQ(clock.sleepers(), 1);  // still waiting
    // 9900 + 100 ms makes exactly the 10 seconds at which the probe gives up.
    clock.advance(std::chrono::milliseconds(100));
    recovering.join();
    EXPECT_FALSE(result);
    EXPECT_TRUE(engine->staged().empty());
    drive->stallGets(false);
    auto l = volume->lock();
    // The lookup would answer now, but 59 seconds after giving up recovery must still refuse
    // without asking. One more second reaches 60 and allows a new probe.
    clock.advance(std::chrono::seconds(59));
    EXPECT_FALSE(volume->recover(l, s, {}));
    EXPECT_EQ(drive->count("get"), 0);  // held off: the stalled lookup never reached the drive's log
    clock.advance(std::chrono::seconds(1));
    cloudFile("dir", "dir", "trash", true);  // the folder now answers: it is in the drive's trash
    EXPECT_TRUE(volume->recover(l, s, {}));
    EXPECT_EQ(drive->count("get dir"), 1);
    EXPECT_EQ(engine->staged().at(0).parentId, "root");
}

TEST_F(ScratchRecovery, SidecarsRecreateTheFolderAndFlushInBatches) {
    open();
    auto l = volume->lock();
    Scratch s = leftover("root", "a");
    // Replacing a sidecar, and writing the first one of a new copy.
    for (bool first : {false, true}) {
        // Takes the whole folder away, so both ways of writing a sidecar must create it again,
        // open to the owner alone, with a sidecar only the owner can read and write.
        fs::remove_all(scratchDir);
        s.url = scratchDir / uuid(first ? 2 : 1);
        if (first)
            volume->createSidecar(l, s);
        else
            volume->saveSidecar(l, s);
        ASSERT_TRUE(exists(s.sidecarURL())) << first;
        EXPECT_EQ(Scratch::fromSidecar(*FileOps::readAll(s.sidecarURL()))->name, "a") << first;
        EXPECT_EQ(fs::status(scratchDir).permissions() & fs::perms::all, fs::perms::owner_all) << first;
        EXPECT_EQ(fs::status(s.sidecarURL()).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << first;
    }
    // 19,999 paths stay noted and the 20,000th sets off the flush within the call. None of these
    // files exists, so the flush must also clear paths it cannot open.
    for (int i = 0; i < 19999; ++i) volume->noteUnsynced(l, scratchDir / std::to_string(i));
    EXPECT_EQ(volume->unsynced(l).size(), 19999u);
    volume->noteUnsynced(l, scratchDir / "last");
    EXPECT_TRUE(volume->unsynced(l).empty());
}

TEST_F(ScratchRecovery, WrittenFilesAreFlushedEveryFewSeconds) {
    open();
    {
        auto l = volume->lock();
        // A single path is far below the batch size, so only the timer can flush it.
        volume->noteUnsynced(l, scratchDir / "a");
    }
    // Waits until the flush task sleeps, so the five seconds are counted from its start.
    ASSERT_TRUE(waitSleepers(1));
    clock.advance(std::chrono::seconds(5));
    // Takes the lock anew on each try, which gives the flush task a chance to take it in between.
    eventually([&] {
        auto l = volume->lock();
        return volume->unsynced(l).empty();
    });
    auto l = volume->lock();
    EXPECT_TRUE(volume->unsynced(l).empty());
}

TEST_F(ScratchRecovery, ADataFileThatLostItsSidecarIsRecoveredNotLeftBehind) {
    put(uuid(3), "orphan edit", std::string("{broken"));
    open();
    ASSERT_TRUE(recoverySettled());
    ASSERT_EQ(engine->staged().size(), 1u);
    // The real name was in the unreadable sidecar, so the copy gets a general one and goes to the
    // root.
    EXPECT_EQ(engine->staged()[0].name, "Unsaved edit (recovered)");
    EXPECT_EQ(engine->staged()[0].parentId, "root");
    EXPECT_EQ(*FileOps::readAll(engine->staged()[0].contents), "orphan edit");
    // Its new sidecar binds it to the upload, so the next start keeps it as live.
    EXPECT_FALSE(Scratch::fromSidecar(*FileOps::readAll(scratchDir / (uuid(3) + ".json")))->dirty);
}

// Lists names for display straight from the folder, with no volume open. Deleted and clean copies
// are left out, and a missing folder gives an empty list. The slash in a/b is shown as U+2215, a
// look-alike, so the name cannot be taken for a path.
TEST_F(ScratchRecovery, UnsavedEditsForTheApplication) {
    EXPECT_TRUE(DriveVolume::unsavedEdits(dir.path() / "missing").empty());
    put(uuid(1), "x", R"({"parent":"root","name":"a/b","dirty":true})");
    put(uuid(2), "x", R"({"parent":"root","name":"gone","dirty":true,"unlinked":true})");
    put(uuid(3), "x", R"({"parent":"root","name":"clean","dirty":false,"upload":"U"})");
    EXPECT_EQ(DriveVolume::unsavedEdits(scratchDir),
              std::vector<std::string>{"a" + std::string("\xE2\x88\x95") + "b"});
    put(uuid(4), "lost its sidecar", std::nullopt);
    put(uuid(5), "", std::nullopt);
    // The copy without a sidecar joins a/b, since its bytes may be an edit; the empty file holds
    // nothing to save. That makes two.
    EXPECT_EQ(DriveVolume::unsavedEdits(scratchDir).size(), 2u);
}

// A new file killed mid-write, before any close succeeded, or after one close and
// more writes: the process dies with the write's bytes only in the scratch copy. A new
// volume brings them back under a name that says so, never the file's own name, and
// never in place of the version that did close.
TEST_F(ScratchRecovery, AFileKilledMidWriteComesBackRecoveredNeverUnderItsName) {
    struct Case {
        const char* name;
        bool closedOnce;
        bool metaWhileWritten;  // chmod and utimensat on the open file, as untar does
    } cases[] = {{"never closed", false, false},
                 {"closed then written again", true, false},
                 {"mode and times changed while written", false, true},
                 {"closed, written again, mode and times changed", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(scratchDir);
        fs::create_directories(scratchDir);
        // Clears what the previous case left in the store, because the count of pending uploads
        // below must be 1 or 0 for this case alone.
        for (const Upload& u : store->pendingUploads()) store->removeUpload(u.id);
        engine = std::make_shared<RecordingEngine>(store);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Connections of its own: a database is not carried across a fork.
            auto own = std::make_shared<MetadataStore>(dir.path() / "db.sqlite", clock);
            DriveVolume::Setup s = setup();
            // The child drops the pull it got from setup() and works through its own store and
            // engine, so it does not share the parent's.
            s.pull.reset();
            s.store = own;
            s.uploads = std::make_shared<RecordingEngine>(own);
            DriveVolume v(std::move(s));
            uint64_t id = v.createFile("report.txt", DriveVolume::rootID).id;
            v.write(id, std::string_view("closed head"), 0);
            // Stages the first content through the child's engine, which saves the upload in the
            // database file; the parent reads it from there after the child's death.
            if (c.closedOnce) v.close(id);
            // 15 bytes written from offset 0 cover all 11 of "closed head", so the scratch copy
            // holds only the new text.
            v.write(id, std::string_view("half of the new"), 0);
            if (c.metaWhileWritten) {
                v.setMode(id, 0700);
                v.setAccessed(id, SystemTime(std::chrono::seconds(1600000000)));
                v.setModified(id, SystemTime(std::chrono::seconds(1600000000)));
            }
            ::kill(::getpid(), SIGKILL);
            // Reached only if the kill failed; the parent's check for death by signal would then
            // fail. SIGKILL lets no destructor run, so the volume gets no chance to stage or flush
            // on its way out.
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        // Taken before the new volume opens, so these are the uploads the child left behind and
        // not ones that recovery adds.
        const std::vector<Upload> before = store->pendingUploads();
        ASSERT_EQ(before.size(), c.closedOnce ? 1u : 0u);
        open();
        ASSERT_TRUE(recoverySettled());
        ASSERT_EQ(engine->staged().size(), 1u);
        EXPECT_EQ(engine->staged()[0].name, "report (recovered).txt");
        // Recovery must not supersede the closed version: both uploads go ahead, the closed one as
        // report.txt and the half-written one beside it.
        EXPECT_EQ(engine->staged()[0].supersedes, std::nullopt);
        EXPECT_EQ(engine->staged()[0].baseVersion, std::nullopt);
        EXPECT_EQ(*FileOps::readAll(engine->staged()[0].contents), "half of the new");
        // The version that did close is still on its way under the file's own name.
        for (const Upload& u : before) EXPECT_TRUE(store->upload(u.id)) << u.name;
        // Closes the volume before the next case wipes the scratch folder and replaces the engine
        // it uses.
        volume.reset();
    }
}

}  // namespace
}  // namespace tarvel::testing

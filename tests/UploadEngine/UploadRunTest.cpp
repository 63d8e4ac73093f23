// Upload runs end to end against the session cloud: chunking, resuming, landing,
// conflict copies, recovered names and the progress guard.
#include "EngineFixture.h"

#include "Store/ConflictNames.h"
#include "Store/StoreError.h"

namespace tarvel::testing {
namespace {

using UploadRun = EngineTest;
constexpr int64_t MiB = 1048576;

TEST_F(UploadRun, ChunkCountsFollowTheThirtyTwoMebibyteLimit) {
    // The calls expected in the drive's log, each written as "chunk <offset> <length>".
    struct Case {
        int64_t size;
        std::vector<std::string> chunks;
    };
    // An empty file still needs one chunk of no bytes to complete its session. Exactly 32 MiB fits
    // in one chunk, and a single byte more goes in a second one at offset 33554432.
    const std::vector<Case> cases = {
        {0, {"chunk 0 0"}},
        {32 * MiB, {"chunk 0 33554432"}},
        {32 * MiB + 1, {"chunk 0 33554432", "chunk 33554432 1"}},
    };
    started();
    int n = 0;
    for (const Case& c : cases) {
        // The drive and the store are shared by all cases, so the log is emptied and the id is new
        // each time.
        drive.clearLog();
        const std::string id = "u" + std::to_string(n++);
        std::string content = bytes(size_t(c.size));
        stageNew(id, id + ".bin", content);
        settle();
        std::vector<std::string> chunks;
        for (const std::string& call : drive.log())
            if (call.starts_with("chunk")) chunks.push_back(call);
        EXPECT_EQ(chunks, c.chunks) << c.size;
        Upload u = row(id);
        ASSERT_EQ(u.state, UploadState::done) << c.size;
        ASSERT_TRUE(u.resultDriveId);
        EXPECT_EQ(drive.content(*u.resultDriveId), content);
        EXPECT_FALSE(std::filesystem::exists(staging() / id)) << "staged copy left after landing";
        EXPECT_TRUE(store->item(*u.resultDriveId)) << "landed file not in the store";
    }
}

// The file has 52428800 bytes and the cloud holds the first 10485760. The run asks for the status,
// sends a full 33554432 from there, which reaches 44040192, and then the last 8388608. No "start"
// appears, as the old session is used again.
TEST_F(UploadRun, AResumedSessionGoesOnWhereTheCloudStopped) {
    const std::string content = bytes(50 * MiB);
    make();
    Upload u = stageNew("r1", "big.bin", content);
    // A previous run opened the session and got 10 MiB in before the process ended.
    DriveMetadata m;
    m.name = "big.bin";
    m.parents = std::vector<std::string>{"root"};
    std::string session = drive.startResumableUpload(m, int64_t(content.size()), "application/octet-stream", {});
    drive.uploadChunk(session, content.substr(0, 10 * MiB), 0, int64_t(content.size()));
    UploadTransition t;
    t.sessionURL = session;
    // The row knows less than the cloud does. Going by this offset would send the first 10 MiB
    // again; the log below shows that the cloud's answer counts.
    t.offset = 0;
    store->transition("r1", UploadState::uploading, t);
    drive.clearLog();
    // Holding the second chunk stops the run between the two, where the offset saved after the
    // first can be read from the row. It must be released before settle, since the run cannot end
    // while held.
    drive.hold("chunk 44040192");
    engine->start(false);
    ASSERT_TRUE(drive.waitHeld("chunk 44040192", 1));
    EXPECT_EQ(row("r1").offset, 44040192) << "offset after the first chunk";
    drive.release("chunk 44040192");
    settle();
    std::vector<std::string> expected = {"status", "chunk 10485760 33554432", "chunk 44040192 8388608"};
    EXPECT_EQ(drive.log(), expected);
    Upload done = row("r1");
    EXPECT_EQ(done.state, UploadState::done);
    EXPECT_EQ(drive.content(*done.resultDriveId), content);
}

// Here the process ended after the last byte arrived but before the row learned of it. The row is
// still uploading, and the run must find the finished file through the session. Starting afresh
// would leave a second file in the cloud.
TEST_F(UploadRun, ASessionTheCloudAlreadyCompletedLandsWithoutSendingBytes) {
    const std::string content = bytes(5000);
    make();
    stageNew("c1", "done.txt", content);
    DriveMetadata m;
    m.name = "done.txt";
    m.parents = std::vector<std::string>{"root"};
    std::string session = drive.startResumableUpload(m, int64_t(content.size()), "text/plain", {});
    drive.uploadChunk(session, content, 0, int64_t(content.size()));
    UploadTransition t;
    t.sessionURL = session;
    store->transition("c1", UploadState::uploading, t);
    drive.clearLog();
    engine->start(false);
    settle();
    EXPECT_EQ(drive.logged("chunk"), 0);
    EXPECT_EQ(drive.logged("start"), 0);
    EXPECT_EQ(row("c1").state, UploadState::done);
    EXPECT_EQ(drive.finished().size(), 1u) << "one cloud file, not two";
}

TEST_F(UploadRun, AnOverwriteWhoseTargetChangedBecomesAConflictCopy) {
    drive.put("t1", "old", "root", "Report.docx");
    // The stage below is based on version 1, so the version found at upload time no longer
    // matches.
    drive.setRecord("t1", [](DriveFile& f) { f.version = 2; });  // changed elsewhere
    // The conflict name is made from the time, so the clock is set to let the test build the same
    // name.
    clock.setNow(SystemTime(std::chrono::seconds(1714555800)));  // 2024-05-01 09:30 UTC
    started();
    stageOver("o1", "t1", "mine", 1, "Report.docx");
    settle();
    Upload u = row("o1");
    ASSERT_EQ(u.state, UploadState::done);
    // The row has let go of its target and lands as a new file, with an id other than t1.
    EXPECT_FALSE(u.targetDriveId);
    EXPECT_EQ(u.name, ConflictName::make("Report.docx", "Studio", clock.now()));
    EXPECT_NE(*u.resultDriveId, "t1");
    EXPECT_EQ(drive.content("t1"), "old") << "the file changed elsewhere stays untouched";
    EXPECT_EQ(drive.content(*u.resultDriveId), "mine");
}

// Nothing was put under "missing". With no other version to keep apart from, the file gets its
// plain name and not a conflict name.
TEST_F(UploadRun, AnOverwriteWhoseTargetIsGoneIsSentAsANewFileUnderItsName) {
    started();
    stageOver("o2", "missing", "mine", 1, "gone.txt");
    settle();
    Upload u = row("o2");
    ASSERT_EQ(u.state, UploadState::done);
    EXPECT_EQ(u.name, "gone.txt");
    EXPECT_EQ(drive.content(*u.resultDriveId), "mine");
}

// The base version 1 matches the file's, so the session is opened over t3 itself: the id stays and
// the content changes.
TEST_F(UploadRun, AnOverwriteOnTheExpectedVersionReplacesTheFile) {
    drive.put("t3", "old", "root", "a.txt");
    started();
    stageOver("o3", "t3", "new", 1, "a.txt");
    settle();
    EXPECT_EQ(row("o3").resultDriveId, "t3");
    EXPECT_EQ(drive.content("t3"), "new");
    EXPECT_EQ(drive.logged("start over t3"), 1);
}

TEST_F(UploadRun, ANewFileWhoseFolderWasTrashedLandsInTheRootUnderARecoveredName) {
    drive.folder("f1", "root", "docs");
    // The trashing is set in the cloud's record, while the store gets its own item for the folder
    // below.
    drive.setRecord("f1", [](DriveFile& f) { f.trashed = true; });
    store->upsert({Item("f1", "root", "docs", std::nullopt, true, 0, std::string(DriveFile::folderMimeType),
                        std::nullopt, std::nullopt, std::nullopt, false, false, std::nullopt, std::nullopt)},
                  false);
    started();
    stageNew("n1", "notes.txt", "one", "f1");
    // The first upload must land before the second is staged. That way "notes (recovered).txt" is
    // already taken and the second has to move on to "(recovered 2)".
    settle();
    stageNew("n2", "notes.txt", "two", "f1");
    settle();
    EXPECT_EQ(row("n1").name, "notes (recovered).txt");
    EXPECT_EQ(row("n1").parentId, "root");
    EXPECT_EQ(row("n2").name, "notes (recovered 2).txt");
    EXPECT_EQ(drive.content(*row("n2").resultDriveId), "two");
}

// The lookups of f2 are counted over three uploads: the first asks, the second relies on that
// answer 5 seconds later, and the third asks again because of the pull between them.
TEST_F(UploadRun, AFolderConfirmedMomentsAgoCostsNoLookupUntilAPull) {
    drive.folder("f2", "root", "docs");
    started();
    stageNew("a1", "a.txt", "a", "f2");
    settle();
    EXPECT_EQ(drive.logged("get f2"), 1);
    clock.advance(std::chrono::seconds(5));
    stageNew("a2", "b.txt", "b", "f2");
    settle();
    EXPECT_EQ(drive.logged("get f2"), 1) << "confirmed 5 s ago";
    UploadEngine::pulled();
    stageNew("a3", "c.txt", "c", "f2");
    settle();
    EXPECT_EQ(drive.logged("get f2"), 2) << "a pull empties the cache";
}

TEST_F(UploadRun, AnswersThatDoNotMoveForwardEndTheRunInsteadOfSendingForever) {
    started();
    // Far more stalled answers than the run will put up with, so it is the guard that ends it,
    // after three sends, and not the cloud giving way.
    drive.stallChunks(1000);
    stageNew("s1", "stuck.bin", bytes(100));
    settle();
    Upload u = row("s1");
    EXPECT_EQ(u.state, UploadState::failed);
    EXPECT_TRUE(u.retryAt) << "retried later on the back-off";
    EXPECT_EQ(drive.logged("chunk"), 3);
}

TEST_F(UploadRun, AChunkTakenInPartsGoesOnFromTheCloudsOffset) {
    started();
    // The cloud keeps at most 40 bytes of what it is sent. Of 100 bytes it takes 0 to 40, then 40
    // to 80, then the last 20, so the run offers 100, 60 and 20. Going on from the end of what was
    // sent would lose the bytes not taken.
    drive.takeAtMost(40);
    const std::string content = bytes(100);
    stageNew("p1", "parts.bin", content);
    settle();
    EXPECT_EQ(drive.log().size() >= 3, true);
    EXPECT_EQ(drive.logged("chunk 0 100"), 1);
    EXPECT_EQ(drive.logged("chunk 40 60"), 1);
    EXPECT_EQ(drive.logged("chunk 80 20"), 1);
    EXPECT_EQ(drive.content(*row("p1").resultDriveId), content);
}

// The engine is made but not yet started, so the copy can be removed before a run looks for it.
// The row must end as failed and not stay queued.
TEST_F(UploadRun, AMissingStagedCopyEndsTheRunWithoutACloudCall) {
    make();
    stageNew("m1", "m.txt", "x");
    std::filesystem::remove(staging() / "m1");
    drive.clearLog();
    engine->start(false);
    settle();
    EXPECT_TRUE(drive.log().empty());
    EXPECT_EQ(row("m1").state, UploadState::failed);
}

}  // namespace
}  // namespace tarvel::testing

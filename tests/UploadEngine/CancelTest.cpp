// Cancelling uploads and settling the sessions they leave behind.
#include "EngineFixture.h"

#include "CloudAccess/EngineError.h"

namespace tarvel::testing {
namespace {

using Cancelling = EngineTest;

// A row as a previous run left it: a session holding `sent` bytes of `content`.
std::string openSession(SessionDrive& drive, const std::string& name, const std::string& content, size_t sent,
                        const std::optional<std::string>& over = std::nullopt) {
    DriveMetadata m;
    m.name = name;
    if (!over) m.parents = std::vector<std::string>{"root"};
    std::string s = drive.startResumableUpload(m, int64_t(content.size()), "text/plain", over);
    if (sent) drive.uploadChunk(s, content.substr(0, sent), 0, int64_t(content.size()));
    return s;
}

TEST_F(Cancelling, CancelWithoutARowPostsAndSucceeds) {
    make();
    const int before = notices.load();
    EXPECT_NO_THROW(engine->cancel("nothing"));
    EXPECT_EQ(notices.load(), before + 1);
}

TEST_F(Cancelling, AQueuedUploadWithASessionIsAbandonedThenSettled) {
    make();
    Upload u = stageNew("q", "q.txt", "content");
    std::string s = openSession(drive, "q.txt", "content", 3);
    store->updateProgress("q", 3, s);
    drive.hold("status");
    engine->cancel("q");
    Upload abandoned = row("q");
    EXPECT_EQ(abandoned.state, UploadState::done);
    EXPECT_EQ(abandoned.lastError, "cancelled");
    EXPECT_EQ(abandoned.sessionURL, s);
    EXPECT_TRUE(std::filesystem::exists(*u.localPath)) << "files stay until the session is settled";
    drive.release("status");
    settle();
    EXPECT_FALSE(row("q").sessionURL);
    EXPECT_FALSE(std::filesystem::exists(*u.localPath));
    EXPECT_EQ(drive.logged("discard"), 1) << "a session that did not complete is given up";
}

// A running upload is stopped before the cancel returns: a removed or replaced file
// must not reach the cloud afterwards, and its session is discarded once its task ended.
TEST_F(Cancelling, ARunningUploadsSessionIsDiscardedOnlyAfterItsTaskEnded) {
    started();
    drive.hold("chunk");
    stageNew("r", "r.txt", "content");
    ASSERT_TRUE(drive.waitHeld("chunk", 1));
    engine->cancel("r");
    EXPECT_EQ(drive.held("chunk"), 0) << "the task ended before the cancel returned";
    std::optional<Upload> left = store->upload("r");
    EXPECT_TRUE(!left || left->state == UploadState::done);
    drive.release("chunk");
    settle();
    EXPECT_TRUE(drive.finished().empty()) << "the cancelled file reached the cloud";
    EXPECT_EQ(drive.logged("discard"), 1);
    std::vector<std::string> log = drive.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "discard");
    left = store->upload("r");
    EXPECT_TRUE(!left || !left->sessionURL);
}

// The same cancel when the new file lands while its run is being stopped: the landed
// file goes through the delete queue, as a removed file does.
TEST_F(Cancelling, ANewFileThatLandsWhileItsRunStopsIsQueuedForDeletion) {
    started();
    drive.hold("chunk");
    stageNew("l", "l.txt", "x");
    ASSERT_TRUE(drive.waitHeld("chunk", 1));
    engine->updatePending("l", std::string("renamed.txt"), std::nullopt);  // lands, then renames
    drive.hold("update");
    drive.release("chunk");
    ASSERT_TRUE(drive.waitHeld("update", 1));
    engine->cancel("l");
    EXPECT_FALSE(store->upload("l"));
    ASSERT_EQ(drive.finished().size(), 1u);
    EXPECT_TRUE(store->isPendingDelete(drive.finished()[0]));
}

TEST_F(Cancelling, AUserCancelOfAQueuedUploadLeavesItDoneAsCancelled) {
    make();
    Upload u = stageNew("c", "c.txt", "x");
    EXPECT_TRUE(engine->cancelByUser("c"));
    EXPECT_EQ(row("c").state, UploadState::done);
    EXPECT_EQ(row("c").lastError, "cancelled");
    EXPECT_FALSE(std::filesystem::exists(*u.localPath));
    EXPECT_FALSE(engine->cancelByUser("c")) << "already done";
    EXPECT_FALSE(engine->cancelByUser("missing"));
}

TEST_F(Cancelling, AUserCancelOfARunningUploadStopsItsTaskFirst) {
    started();
    drive.hold("chunk");
    stageNew("u", "u.txt", "x");
    ASSERT_TRUE(drive.waitHeld("chunk", 1));
    EXPECT_TRUE(engine->cancelByUser("u"));
    Upload r = row("u");
    EXPECT_EQ(r.state, UploadState::done);
    EXPECT_EQ(r.lastError, "cancelled");
    settle();
    EXPECT_FALSE(row("u").sessionURL) << "the abandoned session was settled";
    EXPECT_TRUE(drive.finished().empty());
}

TEST_F(Cancelling, AUserCancelThatLosesTheRaceToCompletionChangesNothing) {
    started();
    drive.hold("chunk");
    stageNew("w", "w.txt", "x");
    ASSERT_TRUE(drive.waitHeld("chunk", 1));
    engine->updatePending("w", std::string("renamed.txt"), std::nullopt);  // lands, then renames
    drive.hold("update");
    drive.release("chunk");
    ASSERT_TRUE(drive.waitHeld("update", 1));
    EXPECT_FALSE(engine->cancelByUser("w"));
    Upload r = row("w");
    EXPECT_EQ(r.state, UploadState::done);
    EXPECT_TRUE(r.resultDriveId);
    EXPECT_FALSE(r.lastError);
    EXPECT_TRUE(r.renamedLate) << "the rename did not happen, so it stays asked for";
}

TEST_F(Cancelling, CancelNewAnswersTheCloudIdOfALandedUpload) {
    started();
    stageNew("n", "n.txt", "x");
    settle();
    EXPECT_EQ(engine->cancelNew("n"), row("n").resultDriveId);
    make();
    stageNew("m", "m.txt", "y");
    EXPECT_EQ(engine->cancelNew("m"), std::nullopt);
    EXPECT_FALSE(store->upload("m"));
}

TEST_F(Cancelling, CancelTouchingTakesUploadsIntoAndOntoTheItems) {
    drive.folder("f");
    drive.put("t", "old", "root", "t.txt");
    make();
    stageNew("into", "a.txt", "a", "f");
    stageOver("onto", "t", "b", std::nullopt);
    stageNew("other", "c.txt", "c");
    engine->cancel(std::set<std::string>{"f", "t"});
    EXPECT_FALSE(store->upload("into"));
    EXPECT_FALSE(store->upload("onto"));
    EXPECT_TRUE(store->upload("other"));
}

TEST_F(Cancelling, AnAbandonedNewFileWhoseSessionCompletedIsQueuedForDeletion) {
    make();
    stageNew("a", "a.txt", "abc");
    std::string s = openSession(drive, "a.txt", "abc", 3);  // the cloud finished it
    store->updateProgress("a", 3, s);
    store->abandonUpload("a");
    engine->start(false);
    settle();
    Upload r = row("a");
    EXPECT_FALSE(r.sessionURL);
    ASSERT_EQ(drive.finished().size(), 1u);
    EXPECT_TRUE(store->isPendingDelete(drive.finished()[0]));
}

TEST_F(Cancelling, AnAbandonedOverwriteWhoseSessionExpiredCountsAsLandedWhenTheBytesAreThere) {
    drive.put("t", "same");
    drive.findExisting(true);
    make();
    stageOver("o", "t", "same");
    std::string s = openSession(drive, "", "same", 0, std::string("t"));
    store->updateProgress("o", 0, s);
    store->abandonUpload("o");
    drive.expireSessions();
    engine->start(false);
    settle();
    Upload r = row("o");
    EXPECT_FALSE(r.sessionURL);
    EXPECT_EQ(r.resultDriveId, "t");
}

TEST_F(Cancelling, ATransientErrorLeavesTheAbandonedSessionForTheNextTick) {
    make();
    stageNew("t", "t.txt", "abc");
    std::string s = openSession(drive, "t.txt", "abc", 1);
    store->updateProgress("t", 1, s);
    store->abandonUpload("t");
    drive.failNextCall("status", std::make_exception_ptr(DriveError::http(503)));
    engine->start(false);
    settle();
    EXPECT_EQ(row("t").sessionURL, s);
    engine->tick();
    settle();
    EXPECT_FALSE(row("t").sessionURL);
}

TEST_F(Cancelling, AnUnsettledOlderSessionOfTheSameFileHoldsTheRunBack) {
    drive.put("t", "v1");
    make();
    stageOver("old", "t", "v2", std::nullopt);
    std::string s = openSession(drive, "", "v2", 0, std::string("t"));
    store->updateProgress("old", 0, s);
    store->abandonUpload("old");
    // The settlement meets a transient error, so the older session stays open.
    drive.failNextCall("status", std::make_exception_ptr(DriveError::http(503)), 2);
    settings->setSyncPaused(true);
    engine->start(false);
    stageOver("new", "t", "v3", std::nullopt);
    settings->setSyncPaused(false);
    engine->kick(false);
    settle();
    EXPECT_EQ(row("new").state, UploadState::failed);
    EXPECT_TRUE(row("new").retryAt) << "the settlement's transient error ends the run for a later try";
    EXPECT_EQ(drive.logged("start over"), 1) << "only the abandoned session's own start";
}

}  // namespace
}  // namespace tarvel::testing

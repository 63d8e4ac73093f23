/*
 * Checks the upload queue of the store: state changes, the choice of rows to run, cancelling,
 * superseding, completions, leftover sessions, launch recovery and the live list of uploads in
 * flight. Tests put rows in with make and enqueued, often straight into a later state, then call
 * one store operation and read the rows back. Creation times carry much of the meaning, since they
 * decide which edit of a target is older and in which order rows come out. The observation tests
 * also use threads, with a mutex and condition variable guarding what the callback saw.
 */
#include "CloudRecords/DriveFile.h"
#include "Store/StoreError.h"
#include "StoreTestSupport.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

namespace tarvel {
namespace {

using testing::fileItem;
using namespace std::chrono;
using S = UploadState;

class UploadQueriesTest : public testing::StoreTest {
protected:
    // Builds an upload without storing it, so a test can change fields first. A target makes it an
    // edit of an existing file; without one it is a new file in `parent`.
    Upload make(const std::string& id, std::optional<std::string> target, SystemTime created,
                const std::string& parent = "folder") {
        return Upload("/staged/" + id, parent, std::move(target), id + ".txt", 10, "text/plain", std::nullopt, false, id,
                      created);
    }
    // Stores the row directly in `state`, without going through the transitions that would
    // normally lead there. The returned copy is what the test later compares with or saves.
    Upload enqueued(const std::string& id, std::optional<std::string> target = std::nullopt,
                    SystemTime created = SystemTime(seconds(1000)), S state = S::queued) {
        Upload u = make(id, std::move(target), created);
        u.state = state;
        store->enqueue(u);
        return u;
    }
    std::vector<std::string> ids(const std::vector<Upload>& rows) {
        std::vector<std::string> out;
        for (const Upload& u : rows) out.push_back(u.id);
        return out;
    }
    // Builds the cloud's record of a file whose upload has landed. Version and checksum are
    // optional, and some tests leave the checksum out.
    DriveFile landedFile(const std::string& id, std::optional<int64_t> version, std::optional<std::string> md5) {
        DriveFile f;
        f.id = id;
        f.name = "f.txt";
        f.mimeType = "text/plain";
        f.version = version;
        f.md5Checksum = std::move(md5);
        return f;
    }
};

TEST_F(UploadQueriesTest, TransitionsFollowTheStateTable) {
    const S all[] = {S::queued, S::uploading, S::committing, S::done, S::failed, S::paused};
    for (S from : all) {
        for (S to : all) {
            SCOPED_TRACE(rawValue(from) + " -> " + rawValue(to));
            // Clears the row of the previous pair, as a second enqueue under the same id would
            // throw. In the first round there is no row yet, and that must not be an error.
            store->removeUpload("u");
            Upload u = enqueued("u", std::nullopt, SystemTime(seconds(1)), from);
            // The expected result comes from canTransition, so this checks that the store obeys
            // the table, not what the table says.
            if (canTransition(from, to)) {
                store->transition("u", to);
                EXPECT_EQ(store->upload("u")->state, to);
            } else {
                try {
                    store->transition("u", to);
                    ADD_FAILURE() << "allowed";
                } catch (const StoreError& e) {
                    EXPECT_EQ(e, StoreError::invalidTransition(from, to));
                }
                // The whole row is compared: a refused transition must not leave part of its
                // changes behind.
                EXPECT_EQ(store->upload("u"), u);
            }
        }
    }
    try {
        store->transition("missing", S::failed);
        ADD_FAILURE();
    } catch (const StoreError& e) {
        EXPECT_EQ(e, StoreError::notFound("missing"));
    }
}

TEST_F(UploadQueriesTest, TransitionsSetTheFieldsOfTheirState) {
    const SystemTime later = SystemTime(seconds(5000));
    Upload u = make("u", "target", SystemTime(seconds(1)));
    u.sessionURL = "https://upload/old";
    store->enqueue(u);
    store->transition("u", S::uploading);
    // A transition that passes no session keeps the stored one.
    EXPECT_EQ(store->upload("u")->sessionURL, "https://upload/old");
    store->transition("u", S::failed, {.error = "boom", .retryAt = later});
    store->transition("u", S::queued);
    store->transition("u", S::uploading, {.sessionURL = "https://upload/new", .offset = 40});
    Upload up = *store->upload("u");
    EXPECT_EQ(up.sessionURL, "https://upload/new");
    EXPECT_EQ(up.offset, 40);
    // The single attempt comes from the failure; requeueing and starting again add none. The retry
    // time is gone by now as well.
    EXPECT_EQ(up.attempts, 1);
    EXPECT_EQ(up.lastError, "boom");  // a requeue keeps the last error
    EXPECT_FALSE(up.retryAt);

    // A pause for a metered network does not count as an attempt, and the error passed along is
    // not stored. The quota pause below, which carries a retry time, does count and takes attempts
    // from 1 to 2.
    store->transition("u", S::paused, {.error = "ignored", .pausedReason = PauseReason::metered});
    Upload paused = *store->upload("u");
    EXPECT_EQ(paused.attempts, 1);
    EXPECT_EQ(paused.pausedReason, PauseReason::metered);
    EXPECT_EQ(paused.lastError, "boom");
    store->transition("u", S::paused, {.retryAt = later, .pausedReason = PauseReason::quota});
    paused = *store->upload("u");
    EXPECT_EQ(paused.attempts, 2);
    EXPECT_EQ(paused.retryAt, later);

    // This failure is counted too, making three. Passing no error clears the old "boom", and
    // passing no retry time clears the stored one, while the pause reason stays.
    store->transition("u", S::failed, {.error = std::nullopt});
    Upload failed = *store->upload("u");
    EXPECT_EQ(failed.attempts, 3);
    EXPECT_FALSE(failed.lastError);
    EXPECT_FALSE(failed.retryAt);
    EXPECT_EQ(failed.pausedReason, PauseReason::quota);
    // A failure without a retry time is never picked again.
    EXPECT_TRUE(store->nextRunnable(10, 0, SystemTime(seconds(1'000'000))).empty());
}

TEST_F(UploadQueriesTest, RunnableRowsSelection) {
    const SystemTime now = SystemTime(seconds(10'000));
    store->upsert({fileItem("waiting", "root", "waiting")}, true);
    // Marks the parent as not yet created in the cloud. "in-waiting" is 600 s old, well past the
    // quiet period, so its parent is all that holds it back.
    exec("INSERT INTO pendingCreates (driveId, at) VALUES ('waiting', 1)");
    enqueued("old-new", std::nullopt, now - seconds(60));
    // Five seconds old, this new file is inside the 30 s quiet period used below. "fresh-edit" is
    // younger still but has a target, and edits do not wait.
    enqueued("fresh-new", std::nullopt, now - seconds(5));
    enqueued("fresh-edit", "target", now - seconds(4));
    Upload inWaiting = make("in-waiting", std::nullopt, now - seconds(600), "waiting");
    store->enqueue(inWaiting);
    enqueued("cancelled", "t2", now - seconds(900));
    // At 900 s this would be among the oldest rows, but a cancel request takes it out of the
    // choice.
    store->requestCancel("cancelled");
    enqueued("uploading", "t3", now - seconds(900), S::uploading);
    Upload dueFailed = enqueued("due-failed", "t4", now - seconds(1000), S::failed);
    // One retry time is a second in the past, the other a second ahead; apart from that both
    // failed rows are equally old.
    dueFailed.retryAt = now - seconds(1);
    dueFailed.lastError = "e";
    dueFailed.attempts = 2;
    store->saveUpload(dueFailed);
    Upload laterFailed = enqueued("later-failed", "t5", now - seconds(1000), S::failed);
    laterFailed.retryAt = now + seconds(1);
    store->saveUpload(laterFailed);

    struct Case {
        int limit;
        std::vector<std::string> expected;
    };
    // Oldest first; the fresh new file waits for its quiet period.
    EXPECT_EQ(ids(store->nextRunnable(0, 30, now)), std::vector<std::string>{});
    Upload requeued = *store->upload("due-failed");
    EXPECT_EQ(requeued.state, S::queued);  // requeued even with limit 0
    EXPECT_EQ(requeued.retryAt, now - seconds(1));
    EXPECT_EQ(requeued.attempts, 2);
    EXPECT_EQ(requeued.lastError, "e");
    // The limit cuts after sorting: by age the rows are 1000 s, 60 s and 4 s old, so a limit of 2
    // drops "fresh-edit".
    for (const Case& c : {Case{10, {"due-failed", "old-new", "fresh-edit"}}, Case{2, {"due-failed", "old-new"}}})
        EXPECT_EQ(ids(store->nextRunnable(c.limit, 30, now)), c.expected) << c.limit;
    EXPECT_EQ(store->upload("later-failed")->state, S::failed);
    // Without a quiet period "fresh-new" joins in, and at 5 s old it falls between the rows of 60
    // s and 4 s.
    EXPECT_EQ(ids(store->nextRunnable(10, 0, now)), (std::vector<std::string>{"due-failed", "old-new", "fresh-new", "fresh-edit"}));
}

// A new file becomes runnable the moment its quiet period is over, not a tick later.
TEST_F(UploadQueriesTest, QuietPeriodEndsExactlyOnTime) {
    const SystemTime now = SystemTime(seconds(10'000));
    // An age equal to the quiet period is enough, 30 s of 30 s; one second less is not.
    enqueued("on-time", std::nullopt, now - seconds(30));
    enqueued("too-early", std::nullopt, now - seconds(29));
    EXPECT_EQ(ids(store->nextRunnable(10, 30, now)), std::vector<std::string>{"on-time"});
}

TEST_F(UploadQueriesTest, SavingKeepsCancelRequests) {
    Upload u = enqueued("u");
    // Enqueueing is a plain insert and fails on an id already in the table, unlike saveUpload.
    EXPECT_THROW(store->enqueue(u), db::DatabaseError);
    // The result names the rows that were marked, so an unknown id is left out without an error.
    EXPECT_EQ(store->requestCancelAll({"u", "missing"}), std::set<std::string>{"u"});
    // This copy dates from before the cancel request and still says that none was made. Saving it
    // must not write that over the stored mark, or the request would be lost.
    u.name = "renamed.txt";
    store->saveUpload(u);
    EXPECT_TRUE(store->upload("u")->cancelRequested);
    EXPECT_EQ(store->upload("u")->name, "renamed.txt");
    EXPECT_EQ(ids(store->cancelRequestedUploads()), std::vector<std::string>{"u"});
    Upload fresh = make("new", std::nullopt, SystemTime(seconds(3)));
    store->saveUpload(fresh);  // a missing row is inserted
    EXPECT_EQ(store->upload("new"), fresh);

    store->abandonUpload("u");
    Upload abandoned = *store->upload("u");
    // An abandoned upload ends as done with "cancelled" as its error, and no longer shows up among
    // the cancel requests.
    EXPECT_EQ(abandoned.state, S::done);
    EXPECT_EQ(abandoned.lastError, "cancelled");
    EXPECT_FALSE(store->requestCancel("u"));  // finished rows are not marked
    EXPECT_TRUE(store->cancelRequestedUploads().empty());
}

TEST_F(UploadQueriesTest, SupersedingOlderEdits) {
    enqueued("a", "t", SystemTime(seconds(1)));
    // Older than "e", but already committing, so superseding must leave it alone.
    enqueued("b", "t", SystemTime(seconds(2)), S::committing);
    Upload c = make("c", "t", SystemTime(seconds(3)));
    c.sessionURL = "https://s/c";
    c.state = S::uploading;
    store->enqueue(c);
    enqueued("d", "t", SystemTime(seconds(4)));
    enqueued("e", "t", SystemTime(seconds(5)));
    enqueued("other", "t2", SystemTime(seconds(1)));

    // Closes the edits of "t" older than "e", apart from the ids in the set. "a" and "c" go; "b"
    // is committing, "d" is in the set and "other" has another target.
    std::vector<Upload> gone = store->supersede("t", "e", {"d"});
    EXPECT_EQ(ids(gone), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(gone[1].state, S::uploading);  // as they were
    Upload cAfter = *store->upload("c");
    EXPECT_EQ(cAfter.state, S::done);
    EXPECT_EQ(cAfter.lastError, "superseded by a newer edit");
    // Closing "c" leaves its session in place, so it can still be found and resolved later.
    EXPECT_EQ(ids(store->openSessions("t", std::nullopt, std::nullopt)), std::vector<std::string>{"c"});
    EXPECT_EQ(store->upload("b")->state, S::committing);
    EXPECT_EQ(store->upload("d")->state, S::queued);
    // With no row to be older than, nothing is closed, though "d" and "e" are still queued.
    EXPECT_TRUE(store->supersede("t", "missing", {}).empty());
}

TEST_F(UploadQueriesTest, RecordingCompletionFinishesOlderEditsAndRebasesNewer) {
    addAccount();
    store->upsert({fileItem("t", "folder", "f.txt")}, true);
    // A completion closes even an older edit that is committing, which supersede leaves alone.
    enqueued("old", "t", SystemTime(seconds(1)), S::committing);
    Upload oldSession = make("old2", "t", SystemTime(seconds(2)));
    oldSession.sessionURL = "https://s";
    store->enqueue(oldSession);
    enqueued("mine", "t", SystemTime(seconds(3)), S::committing);
    enqueued("newer", "t", SystemTime(seconds(4)));

    Item landed = fileItem("t", "folder", "f.txt");
    landed.version = 7;
    landed.md5 = "h7";
    auto result = store->recordCompletion("mine", landedFile("t", 7, "h7"), landed);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->upload.state, S::done);
    EXPECT_EQ(result->upload.resultDriveId, "t");
    EXPECT_EQ(result->upload.resultVersion, 7);
    EXPECT_EQ(result->upload.resultHash, "h7");
    // Lists the older edits closed along the way, oldest first. "newer" is not among them.
    EXPECT_EQ(ids(result->dropped), (std::vector<std::string>{"old", "old2"}));
    for (const char* id : {"old", "old2"}) {
        Upload u = *store->upload(id);
        EXPECT_EQ(u.state, S::done);
        EXPECT_EQ(u.lastError, "superseded by a newer edit");
        // Here the session goes as well, unlike in supersede, where it stays open.
        EXPECT_FALSE(u.sessionURL);
    }
    Upload newer = *store->upload("newer");
    // The later edit now starts from what was just landed, so its base moves to version 7 and hash
    // "h7".
    EXPECT_EQ(newer.baseVersion, 7);
    EXPECT_EQ(newer.baseHash, "h7");
    EXPECT_EQ(store->item("t")->version, 7);
    EXPECT_TRUE(store->changedLocally(SystemTime(seconds(0))).count("t"));
    // The id passed in is the upload that asks, and its own result does not count against it.
    // "newer" is aimed at the same file but has not landed, so it makes no claim either.
    EXPECT_TRUE(store->claimed("t", "other"));
    EXPECT_FALSE(store->claimed("t", "mine"));

    Item other = landed;
    other.version = 8;
    // "mine" is already done, so a second completion gives nothing and the item stays at version
    // 7, not 8.
    EXPECT_FALSE(store->recordCompletion("mine", landedFile("t", 8, "h8"), other));
    EXPECT_FALSE(store->recordCompletion("missing", landedFile("t", 8, "h8"), other));
    EXPECT_EQ(store->item("t")->version, 7);
}

// A save staged while the upload it replaces lands: the completion, written from
// another thread between the read of the older row and the insert of the new one,
// must still rebase the new row onto the version it landed.
TEST_F(UploadQueriesTest, ACompletionDuringAnEnqueueAfterItsOlderRowStillRebasesIt) {
    addAccount();
    Item t = fileItem("t", "folder", "f.txt");
    t.version = 3;
    store->upsert({t}, true);
    Upload running = make("running", "t", SystemTime(seconds(1)));
    running.baseVersion = 3;
    running.state = S::uploading;
    store->enqueue(running);

    Item landed = t;
    landed.version = 7;
    std::thread completion;
    // The callback gets the older row as it was read inside the write and returns the row to
    // insert.
    Upload next = store->enqueueAfter("running", [&](const std::optional<Upload>& older) {
        // The completion starts once the older row was read, and is let in only
        // once it waits for the write this read belongs to.
        if (!completion.joinable()) {
            completion = std::thread([&] { store->recordCompletion("running", landedFile("t", 7, "h7"), landed); });
            // A waiting writer shows that the completion is queued behind this write, so it cannot
            // land before the new row is inserted.
            EXPECT_TRUE(testing::eventually([&] { return store->pool().groupWaiting() > 0; }));
        }
        Upload u = make("next", "t", SystemTime(seconds(2)));
        // The older row was still uploading when read, so this takes base version 3. The 7
        // expected below can therefore come just from the completion that runs afterwards.
        u.baseVersion = older->state == S::done ? older->resultVersion : older->baseVersion;
        return u;
    });
    // The completion has to finish before the rows are checked, and a thread must be joined before
    // it is destroyed.
    completion.join();
    EXPECT_EQ(next.id, "next");
    EXPECT_EQ(store->upload("running")->state, S::done);
    EXPECT_EQ(store->upload("next")->baseVersion, 7);
    EXPECT_EQ(store->upload("next")->baseHash, "h7");
}

// The edit's file was gone and its content landed as a new file: the target's
// other edits still start from the target's version, not the new file's.
TEST_F(UploadQueriesTest, CompletionElsewhereThanTheTargetRebasesNothing) {
    addAccount();
    Item t = fileItem("t", "folder", "f.txt");
    t.version = 3;
    store->upsert({t}, true);
    enqueued("mine", "t", SystemTime(seconds(3)), S::committing);
    Upload newer = make("newer", "t", SystemTime(seconds(4)));
    newer.baseVersion = 3;
    newer.baseHash = "h3";
    store->enqueue(newer);
    // The landed id "copy" differs from the target "t". Giving "newer" the base version 1 would
    // tie it to a different file's history.
    ASSERT_TRUE(store->recordCompletion("mine", landedFile("copy", 1, "h1"), fileItem("copy", "folder", "f.txt")));
    EXPECT_EQ(store->upload("newer")->baseVersion, 3);
    EXPECT_EQ(store->upload("newer")->baseHash, "h3");
}

// Asking for a new file's session by folder and name finds no edit's session, even
// one with the same folder and name.
TEST_F(UploadQueriesTest, OpenSessionsOfANewFileLeaveEditsOut) {
    // The two rows share folder, name and state and differ in the target, so the search by folder
    // and name has nothing else to tell them apart by.
    for (std::optional<std::string> target : {std::optional<std::string>("t"), std::optional<std::string>()}) {
        Upload u = make(target ? "edit" : "new", target, SystemTime(seconds(1)));
        u.name = "same.txt";
        u.state = S::done;
        u.sessionURL = "https://s/" + u.id;
        store->enqueue(u);
    }
    EXPECT_EQ(ids(store->openSessions(std::nullopt, "folder", "same.txt")), std::vector<std::string>{"new"});
    EXPECT_EQ(ids(store->openSessions("t", std::nullopt, std::nullopt)), std::vector<std::string>{"edit"});
}

TEST_F(UploadQueriesTest, ResolvingSessions) {
    addAccount();
    Item stored = fileItem("t", "folder", "f.txt");
    stored.version = 3;
    store->upsert({stored}, true);
    // Stores a finished upload whose session is still open. The creation time follows the length
    // of the id: "a" is at 1 s, "bb" at 2 s and so on, all before "later" at 100 s.
    auto withSession = [&](const std::string& id, std::optional<std::string> target, std::optional<int64_t> base) {
        Upload u = make(id, std::move(target), SystemTime(seconds(id.size())));
        u.state = S::done;
        u.sessionURL = "https://s/" + id;
        u.baseVersion = base;
        store->enqueue(u);
    };
    // Base version 3 equals the stored version, so nothing else changed the file in between and
    // the landed version 4 may be written to the item.
    withSession("a", "t", 3);
    enqueued("later", "t", SystemTime(seconds(100)));
    Item landed = fileItem("t", "folder", "f.txt");
    landed.version = 4;
    EXPECT_TRUE(store->resolveSession("a", landedFile("t", 4, "h4"), landed));
    Upload a = *store->upload("a");
    EXPECT_FALSE(a.sessionURL);
    EXPECT_EQ(a.resultDriveId, "t");
    EXPECT_EQ(a.resultVersion, 4);
    EXPECT_EQ(store->item("t")->version, 4);
    // Resolving a session rebases later edits of the target just as a completion does.
    EXPECT_EQ(store->upload("later")->baseVersion, 4);
    EXPECT_FALSE(store->resolveSession("a", landedFile("t", 4, "h4"), landed));  // has a result

    // The file moved on since the edit began: the item is left alone.
    withSession("bb", "t", 1);
    Item stale = landed;
    stale.version = 5;
    // The edit began from version 1 but the item is at 4, so version 5 is not written. The call
    // still returns true, because the session itself was settled.
    EXPECT_TRUE(store->resolveSession("bb", landedFile("t", 5, std::nullopt), stale));
    EXPECT_EQ(store->item("t")->version, 4);

    // Landed elsewhere than the target: written only when new, no result recorded.
    withSession("ccc", "t", 3);
    EXPECT_TRUE(store->resolveSession("ccc", landedFile("copy", 1, std::nullopt), fileItem("copy", "folder", "copy")));
    EXPECT_TRUE(store->item("copy"));
    EXPECT_FALSE(store->upload("ccc")->resultDriveId);

    // Nothing landed: only the session goes.
    withSession("dddd", std::nullopt, std::nullopt);
    EXPECT_EQ(ids(store->openSessions(std::nullopt, "folder", "dddd.txt")), std::vector<std::string>{"dddd"});
    EXPECT_TRUE(store->resolveSession("dddd", std::nullopt, std::nullopt));
    EXPECT_TRUE(store->openSessions(std::nullopt, std::nullopt, std::nullopt).empty());
    enqueued("plain");
    // A row without a session has nothing to resolve, and neither does an unknown id; both give
    // false rather than an error.
    EXPECT_FALSE(store->resolveSession("plain", std::nullopt, std::nullopt));
    EXPECT_FALSE(store->resolveSession("missing", std::nullopt, std::nullopt));
}

TEST_F(UploadQueriesTest, LaunchRecoveryRenamesAndPurging) {
    Upload withSession = make("s", "t", SystemTime(seconds(2)));
    withSession.state = S::uploading;
    withSession.sessionURL = "https://s";
    store->enqueue(withSession);
    enqueued("nosession", "t", SystemTime(seconds(3)), S::uploading);
    enqueued("committing", "t", SystemTime(seconds(1)), S::committing);
    // Returned are the rows whose outcome may need a look: one was committing, the other has a
    // session. They come oldest first, 1 s before 2 s. An upload with no session simply starts
    // over as queued.
    EXPECT_EQ(ids(store->resetInterruptedOnLaunch()), (std::vector<std::string>{"committing", "s"}));
    EXPECT_EQ(store->upload("nosession")->state, S::queued);

    // No session given means that the stored one is kept; the offset is written in any case.
    store->updateProgress("s", 99, std::nullopt);
    EXPECT_EQ(store->upload("s")->sessionURL, "https://s");
    EXPECT_EQ(store->upload("s")->offset, 99);
    // Detaching turns the edit into an upload of a new file. The session goes with the target, and
    // the offset returns to 0 because it counted bytes sent in that session.
    EXPECT_TRUE(store->detachUpload("s", "new.txt"));
    Upload detached = *store->upload("s");
    EXPECT_FALSE(detached.targetDriveId);
    EXPECT_FALSE(detached.sessionURL);
    EXPECT_EQ(detached.offset, 0);
    EXPECT_EQ(detached.name, "new.txt");
    EXPECT_FALSE(store->detachUpload("missing", "x"));
    EXPECT_TRUE(store->moveUpload("s", "p2", "moved.txt"));

    store->setRenamedLate("s");
    store->abandonUpload("s");
    // The mark outlives the upload's end, so the rename can still be carried out once the row is
    // done.
    EXPECT_EQ(ids(store->lateRenames()), std::vector<std::string>{"s"});
    // The mark is cleared only if name and folder are still those the caller dealt with. A
    // mismatch means another rename came in since, and that one must not be forgotten.
    EXPECT_FALSE(store->clearRenamedLate("s", "other.txt", "p2"));
    EXPECT_TRUE(store->upload("s")->renamedLate);
    EXPECT_TRUE(store->clearRenamedLate("s", "moved.txt", "p2"));
    EXPECT_TRUE(store->lateRenames().empty());

    // Old finished rows go, except open sessions.
    auto finished = [&](const std::string& id, std::optional<std::string> session, std::optional<std::string> result) {
        Upload u = make(id, "t", SystemTime(seconds(10)));
        u.state = S::done;
        u.sessionURL = std::move(session);
        u.resultDriveId = std::move(result);
        store->enqueue(u);
    };
    finished("done-plain", std::nullopt, std::nullopt);
    finished("done-open", "https://x", std::nullopt);
    // This session has a result recorded, so it no longer counts as open and the row may go, while
    // "done-open" has none and stays.
    finished("done-settled", "https://x", "t");
    // Created at 1 s, this is older than the 20 s cutoff; it stays because it is not finished.
    enqueued("recent-queued", "t", SystemTime(seconds(1)));
    store->purgeFinishedUploads(SystemTime(seconds(20)));
    EXPECT_FALSE(store->upload("done-plain"));
    EXPECT_FALSE(store->upload("done-settled"));
    EXPECT_TRUE(store->upload("done-open"));
    EXPECT_TRUE(store->upload("recent-queued"));
    EXPECT_FALSE(store->upload("s"));  // abandoned, and its session was dropped when it was detached
}

TEST_F(UploadQueriesTest, ObservingInFlightDeliversWholeListsAndCoalesces) {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::vector<std::string>> seen;
    bool hold = false;  // the consumer is busy while set
    std::condition_variable release;
    auto observation = store->observeInFlight([&](std::vector<Upload> rows) {
        std::unique_lock lock(m);
        seen.push_back(ids(rows));
        cv.notify_all();
        // Waiting gives up the mutex, so the test can look at `seen` while the consumer sits here.
        // With `hold` false the wait ends at once.
        release.wait(lock, [&] { return !hold; });
    });
    auto waitFor = [&](size_t n) {
        std::unique_lock lock(m);
        // The 30 s limit turns a missing delivery into a failed test instead of a hang.
        return cv.wait_for(lock, seconds(30), [&] { return seen.size() >= n; });
    };
    ASSERT_TRUE(waitFor(1));
    // The first delivery is the current list, sent without any change, and here it is empty.
    EXPECT_TRUE(seen[0].empty());

    {
        std::lock_guard lock(m);
        // Set before the next commit, so the consumer is sure to be held in the callback for "b".
        hold = true;
    }
    enqueued("b", std::nullopt, SystemTime(seconds(2)));
    ASSERT_TRUE(waitFor(2));  // the consumer now sits in its callback
    // Three commits while the consumer is busy fold into one reading.
    enqueued("a", std::nullopt, SystemTime(seconds(1)));
    enqueued("c", std::nullopt, SystemTime(seconds(3)));
    // "c" comes and goes while the consumer is held, so no delivered list may contain it.
    store->abandonUpload("c");
    {
        std::lock_guard lock(m);
        hold = false;
    }
    release.notify_all();
    ASSERT_TRUE(waitFor(3));
    // Ends the observation first, because `seen` is read below without the mutex.
    observation.reset();
    EXPECT_EQ(seen[1], std::vector<std::string>{"b"});
    // The list is ordered by creation time, not by arrival: "a" at 1 s comes before "b" at 2 s
    // although it was added later.
    EXPECT_EQ(seen[2], (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(seen.size(), 3u);

    // A write from outside this store's pool is seen on refresh.
    std::vector<std::vector<std::string>> later;
    // Declared after `later`, so on leaving the test it is destroyed before the list that its
    // callback fills.
    auto second = store->observeInFlight([&](std::vector<Upload> rows) {
        std::lock_guard lock(m);
        later.push_back(ids(rows));
        cv.notify_all();
    });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, seconds(30), [&] { return later.size() == 1; }));
    }
    {
        // Another pool on the file stands for the other process: its commits reach
        // this store's observers only through the notice.
        MetadataStore other(home() / "db-google.sqlite");
        other.enqueue(make("from-other", std::nullopt, SystemTime(seconds(9))));
    }
    // Makes the store's observations read again, which is how the row from the other pool comes
    // into view.
    store->refreshObservations();
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, seconds(30), [&] { return later.size() == 2; }));
    EXPECT_EQ(later[1], (std::vector<std::string>{"a", "b", "from-other"}));
}

}  // namespace
// A restart hands the reading on even when nothing changed (a refresh does not), on
// the observation's own thread: a restart makes no new observation.
TEST_F(UploadQueriesTest, ARestartedObservationDeliversTheUnchangedListAgain) {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::vector<std::string>> seen;
    enqueued("a", std::nullopt, SystemTime(seconds(1)));
    auto observation = store->observeInFlight([&](std::vector<Upload> rows) {
        std::lock_guard lock(m);
        seen.push_back(ids(rows));
        cv.notify_all();
    });
    auto waitFor = [&](size_t n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, seconds(30), [&] { return seen.size() >= n; });
    };
    ASSERT_TRUE(waitFor(1));
    // The list has not changed, so this must deliver nothing. If it did, the final comparison
    // would find one {"a"} too many.
    observation->refresh();
    observation->restart();
    ASSERT_TRUE(waitFor(2));
    // A change after the restart is still told as such.
    enqueued("b", std::nullopt, SystemTime(seconds(2)));
    ASSERT_TRUE(waitFor(3));
    observation.reset();
    // Three lists exactly: the first reading, the same one again from the restart, and the change
    // after it.
    EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"a"}, {"a"}, {"a", "b"}}));
}

}  // namespace tarvel

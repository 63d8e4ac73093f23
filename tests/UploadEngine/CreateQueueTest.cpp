// The create queue against the session cloud and a real store, in virtual time.
#include "QueueFixture.h"

#include "CloudAccess/EngineError.h"
#include "Platform/HttpSession.h"

#include <gtest/gtest.h>

namespace tarvel::testing {
namespace {

using namespace std::chrono_literals;

// Tests queue folders in the store with pendingFolder, prime the cloud with failures, lost answers
// or held calls, then let the engine work by settling and moving the clock. A failure has to be
// primed before the pass that is meant to meet it. Results are read from the store, the cloud's
// records and its call log together.
class CreateQueue : public QueueTest {
protected:
    // Deletes rows behind the engine's back, so a test has to call kickCreates before the engine
    // looks at the new level. The inner SELECT has no order: which ids go is open, and only the
    // number matters.
    void dropPoolIds(int n) {
        store->pool().write([&](db::WriteTx& tx) {
            tx.db.cached("DELETE FROM idPool WHERE id IN (SELECT id FROM idPool LIMIT ?)").bind(1, int64_t(n)).run();
        });
    }
};

// A child can go out only once its parent exists, so the tree is sent level by level: a, then b1
// and b2 together, then c.
TEST_F(CreateQueue, ThreeLevelsOfMkdirGoOutAsThreePassesOfBatches) {
    pendingFolder("a", "root", "a");
    pendingFolder("b1", "a", "b1");
    pendingFolder("b2", "a", "b2");
    pendingFolder("c", "b1", "c");
    started();
    settle();
    std::vector<std::string> batches;
    // The log holds other calls too, so just the batch lines are kept, in the order they were
    // sent.
    for (const std::string& call : drive.log())
        if (call.starts_with("batch")) batches.push_back(call);
    EXPECT_EQ(batches, (std::vector<std::string>{"batch 1", "batch 2", "batch 1"}));
    EXPECT_EQ(drive.get("c").parents->front(), "b1");
    EXPECT_EQ(count("pendingCreates"), 0);
    EXPECT_TRUE(refused().empty());
}

// A folder dated before its create went out: the create carries its properties but no
// time, so the time follows once the folder exists, to the millisecond.
TEST_F(CreateQueue, AFoldersTimeSetBeforeItsCreateFollowsIt) {
    pendingFolder("d", "root", "d");
    // The engine is built but not yet started, so the time is queued while the create is certain
    // to be unsent.
    make();
    // The odd 250 ms would be lost if the time were cut to whole seconds on its way to the cloud.
    const SystemTime at{std::chrono::milliseconds(1'600'000'000'250)};
    engine->queueMeta("d", std::nullopt, std::nullopt, at);
    engine->start(false);
    settle();
    EXPECT_EQ(count("pendingCreates"), 0);
    EXPECT_EQ(drive.get("d").modifiedTime, at);
    EXPECT_EQ(count("pendingMeta"), 0);
}

// The low mark is 200. Taking 800 of 1000 leaves 200 and asks for nothing; one fewer makes 199 and
// brings the second request.
TEST_F(CreateQueue, IdPoolRefillsBelowItsLowMarkAndStopsWhenTheCloudHasNone) {
    drive.offerIds(1000);
    started();
    settle();
    EXPECT_EQ(store->countPoolIds(), 1000);
    EXPECT_EQ(drive.idRequests(), 1);
    // 200 left is not below the mark; 199 is.
    dropPoolIds(800);
    engine->kickCreates();
    settle();
    EXPECT_EQ(drive.idRequests(), 1);
    dropPoolIds(1);
    engine->kickCreates();
    settle();
    EXPECT_EQ(drive.idRequests(), 2);
    // The refill adds a full 1000 to the 199 still there.
    EXPECT_EQ(store->countPoolIds(), 1199);

    // With the pool empty a third request goes out and brings nothing, which sets idsUnsupported.
    // The last kick finds the pool still empty but asks no more, so the count stays at 3.
    drive.offerIds(0);
    dropPoolIds(1199);
    engine->kickCreates();
    settle();
    EXPECT_TRUE(engine->snapshot().idsUnsupported);
    engine->kickCreates();
    settle();
    EXPECT_EQ(drive.idRequests(), 3);
}

TEST_F(CreateQueue, ARefillThatFailsWaitsAMinute) {
    drive.offerIds(10);
    drive.failIds(std::make_exception_ptr(DriveError::http(503)));
    started();
    settle();
    // The pool is still empty here, so only the wait after the failure keeps this kick from asking
    // again.
    engine->kickCreates();
    settle();
    EXPECT_EQ(drive.idRequests(), 1);
    // The wait is over at 60 s exactly, not some time after.
    clock.advance(60s);
    engine->kickCreates();
    settle();
    EXPECT_EQ(drive.idRequests(), 2);
}

// Whether a failed first attempt keeps the next one clean: only when the request
// provably made nothing (never sent, or an answer while no outcome was uncertain).
TEST_F(CreateQueue, CleanOrUncleanByRetryFlagAndError) {
    struct Case {
        const char* what;
        std::exception_ptr error;
        bool lost;  // the outcome was uncertain (retry flag raised)
        bool clean;
    };
    // The same 503 stands here twice: on its own it proves that nothing was made, but after a lost
    // answer the folder may exist. Time-outs and broken connections are unclean without the flag,
    // since the request may have arrived.
    const std::vector<Case> cases = {
        {"refused connection", std::make_exception_ptr(TransportError(TransportError::Kind::cannotConnect, "")), false,
         true},
        {"name lookup", std::make_exception_ptr(TransportError(TransportError::Kind::cannotResolve, "")), false, true},
        {"time-out", std::make_exception_ptr(TransportError(TransportError::Kind::timedOut, "")), false, false},
        {"connection lost", std::make_exception_ptr(TransportError(TransportError::Kind::connectionLost, "")), false,
         false},
        {"server busy", std::make_exception_ptr(DriveError::http(503)), false, true},
        {"server busy, outcome unknown", std::make_exception_ptr(DriveError::http(503)), true, false},
    };
    started();
    settle();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new id for each case keeps it apart from the creates that earlier cases left pending
        // in the same store.
        const std::string id = "f" + std::to_string(++n);
        if (c.lost) drive.loseAnswers("mkdir " + id, 1, c.error);
        else drive.failNextCall("mkdir " + id, c.error);
        // The failure is primed first, so the create's first attempt is certain to meet it.
        pendingFolder(id, "root", id);
        engine->kickCreates();
        settle();
        ASSERT_TRUE(store->isPendingCreate(id));
        // A clean create is renamed in the store; an unclean one must be renamed in the cloud.
        EXPECT_EQ(engine->renamePending(id, id + "-renamed", std::nullopt, "root", {}), c.clean);
    }
}

TEST_F(CreateQueue, OfflineFailuresWaitLongerAndLongerUpToFiveMinutes) {
    started();
    settle();
    // The first attempt counts as a = 1 and waits 2^2 = 4 s. The seventh waits 2^8 = 256 s, and
    // the eighth would wait 512 s, so the limit of 300 s takes over.
    pendingFolder("f", "root", "f");
    // One hundred failures outlast the ten attempts made here, so the create never succeeds by
    // chance.
    drive.failNextCall("mkdir f", std::make_exception_ptr(TransportError(TransportError::Kind::cannotConnect, "")),
                       100);
    engine->kickCreates();
    settle();
    ASSERT_EQ(drive.logged("mkdir f"), 1);
    // Attempt a waits min(2^(a+1), 300) s.
    for (int64_t expected : {4, 8, 16, 32, 64, 128, 256, 300, 300}) {
        SCOPED_TRACE(expected);
        const int before = drive.logged("mkdir f");
        // Stopping one second short and then going that last second pins the retry to its due time
        // from both sides.
        clock.advance(std::chrono::seconds(expected) - 1s);
        settle();
        EXPECT_EQ(drive.logged("mkdir f"), before) << "too early";
        clock.advance(1s);
        settle();
        EXPECT_EQ(drive.logged("mkdir f"), before + 1) << "not retried when due";
    }
}

TEST_F(CreateQueue, AFileAtThePathNumbersTheFolderAfterTheTakenNames) {
    // Both flags on gives a cloud addressed by path that also folds case in names.
    drive.setFlags(true, true);
    known("n1", "root", "Notes (1)", true);
    known("n2", "root", "Notes (2)", true);
    known("other", "root", "other", true);
    const auto fileThere = std::make_exception_ptr(DriveError::http(409, "path/conflict/file/.."));
    pendingFolder("new", "root", "Notes");
    // Only the first MKDIR fails. The folder is then renamed in the store and sent again as "Notes
    // (3)", because 1 and 2 are taken in root; it keeps its local id "new".
    drive.failNextCall("mkdir Notes", fileThere);
    started();
    settle();
    EXPECT_EQ(store->item("new")->name, "Notes (3)");
    EXPECT_FALSE(store->isPendingCreate("new"));
    EXPECT_TRUE(inCloud("root/Notes (3)"));

    // A number already on the name is replaced, not added to.
    pendingFolder("p4", "other", "Notes (4)");
    drive.failNextCall("mkdir Notes (4)", fileThere);
    engine->kickCreates();
    settle();
    EXPECT_EQ(store->item("p4")->name, "Notes (1)");
    EXPECT_TRUE(inCloud("other/Notes (1)"));
    EXPECT_TRUE(refused().empty());
}

TEST_F(CreateQueue, GoogleDriveAdoptsTheFolderAnEarlierAttemptMade) {
    // The first attempt made the folder, but its answer was lost.
    drive.loseAnswers("mkdir g1");
    pendingFolder("g1", "root", "g1");
    pendingFolder("kid", "g1", "kid");
    started();
    settle();
    EXPECT_TRUE(store->isPendingCreate("g1"));
    // Two seconds make the retry due. It finds g1 already in the cloud and takes it over, which in
    // turn lets kid go out.
    clock.advance(2s);
    settle();
    EXPECT_FALSE(store->isPendingCreate("g1"));
    EXPECT_FALSE(store->isPendingCreate("kid"));
    EXPECT_TRUE(inCloud("kid"));
    EXPECT_TRUE(refused().empty());
}

TEST_F(CreateQueue, GoogleDriveRefusesA409WhenNoFolderIsThere) {
    // This 409 comes without a folder having been made, so there is nothing to adopt and the
    // create is refused for good.
    drive.failNextCall("mkdir g1", std::make_exception_ptr(DriveError::http(409, "conflict")));
    pendingFolder("g1", "root", "g1");
    pendingFolder("kid", "g1", "kid");
    started();
    settle();
    EXPECT_FALSE(store->item("g1"));
    EXPECT_FALSE(store->item("kid"));
    // Both folders leave the store, but only the outermost is reported; kid goes with it silently.
    EXPECT_EQ(refused(), (std::vector<std::tuple<std::string, std::string, std::string>>{
                             {"folder", "g1", "refused by the cloud"}}));
}

// A retried MKDIR on a server addressed by path finds the folder its first attempt
// made: that folder is adopted, and nothing local below it is lost.
TEST_F(CreateQueue, ARetriedMkdirOnAPathAddressedCloudAdoptsTheExistingFolder) {
    // Ids are paths on this cloud, so the folder found there already has the id of the pending
    // one.
    drive.setFlags(true, false);
    drive.loseAnswers("mkdir A");
    pendingFolder("root/A", "root", "A");
    pendingFolder("root/A/B", "root/A", "B");
    started();
    settle();
    EXPECT_TRUE(store->isPendingCreate("root/A"));
    clock.advance(2s);
    settle();
    EXPECT_FALSE(store->isPendingCreate("root/A"));
    EXPECT_TRUE(store->item("root/A/B"));
    EXPECT_TRUE(inCloud("root/A/B"));
    EXPECT_TRUE(refused().empty());
}

TEST_F(CreateQueue, AFolderWhoseParentWasDeletedElsewhereVanishesWithItsSubtree) {
    known("p", "root", "p", true);
    // Writing the parent directly stands in for a change sync that saw p go to the trash.
    store->pool().write([&](db::WriteTx& tx) {
        tx.db.cached("UPDATE items SET parentId = 'trash' WHERE driveId = 'p'").run();
    });
    pendingFolder("f", "p", "f");
    pendingFolder("g", "f", "g");
    started();
    settle();
    EXPECT_FALSE(store->item("f"));
    EXPECT_FALSE(store->item("g"));
    // The missing parent is noticed before anything is sent, so the cloud gets no MKDIR at all.
    EXPECT_EQ(drive.logged("mkdir"), 0);
    EXPECT_EQ(refused(), (std::vector<std::tuple<std::string, std::string, std::string>>{
                             {"folder", "f", "folder deleted elsewhere"}}));
}

TEST_F(CreateQueue, EnsureCreatedMakesThePendingChainOutermostFirst) {
    started();
    settle();
    pendingFolder("a", "root", "a");
    pendingFolder("b", "a", "b");
    pendingFolder("c", "b", "c");
    // ensureCreated blocks its caller, so it runs beside the test, which has to keep moving the
    // clock meanwhile.
    auto waiting = beside([&] { engine->ensureCreated("c", 30s, {}); });
    ASSERT_TRUE(advanceUntil(waiting, 5s));
    EXPECT_NO_THROW(waiting.get());
    // Asking for c alone makes a, b and c, each in a batch of one, since none can share a batch
    // with its own parent.
    EXPECT_EQ(drive.logged("batch 1"), 3);
    EXPECT_FALSE(store->isPendingCreate("a"));
    EXPECT_FALSE(store->isPendingCreate("c"));
    EXPECT_TRUE(inCloud("c"));
}

TEST_F(CreateQueue, EnsureCreatedAnswersBusyAfterItsLimit) {
    started();
    settle();
    // The held MKDIR never answers, so ensureCreated can end only by reaching its limit of 30 s.
    drive.hold("mkdir");
    pendingFolder("a", "root", "a");
    auto waiting = beside([&] { engine->ensureCreated("a", 30s, {}); });
    ASSERT_TRUE(drive.waitHeld("mkdir", 1));
    ASSERT_TRUE(advanceUntil(waiting, 31s, 500ms));
    EXPECT_GE(clock.uptime(), Duration(30s));
    try {
        waiting.get();
        // Without this line a plain return would pass unnoticed, as the checks sit in the catch
        // block.
        ADD_FAILURE() << "ensureCreated returned";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), EngineError::Kind::busy);
    }
    drive.release("mkdir");
}

TEST_F(CreateQueue, EnsureCreatedThrowsTheRecordedFailureAtOnce) {
    started();
    settle();
    pendingFolder("a", "root", "a");
    // Five failures are primed but one is used: ensureCreated passes on the first error within a
    // second, not waiting for a retry or for its 30 s.
    drive.failNextCall("mkdir a", std::make_exception_ptr(DriveError(DriveError::Kind::signedOut)), 5);
    auto waiting = beside([&] { engine->ensureCreated("a", 30s, {}); });
    ASSERT_TRUE(advanceUntil(waiting, 1s));
    try {
        waiting.get();
        ADD_FAILURE() << "ensureCreated returned";
    } catch (const DriveError& e) {
        EXPECT_EQ(e.kind(), DriveError::Kind::signedOut);
    }
    EXPECT_EQ(drive.logged("mkdir a"), 1);
}

TEST_F(CreateQueue, DropCreateDeletesANeverSentFolderAndWaitsForOneThatMayExist) {
    started();
    settle();
    pendingFolder("a", "root", "a");
    pendingFolder("a1", "a", "a1");
    // Nothing was sent for this tree, so it can be deleted in the store alone. True says that no
    // cloud folder is left to deal with, and no refusal is recorded.
    EXPECT_TRUE(engine->dropCreate("a", {}));
    EXPECT_FALSE(store->item("a1"));
    EXPECT_TRUE(refused().empty());

    // After a time-out the folder may exist in the cloud, so b can't simply be forgotten.
    drive.failNextCall("mkdir b", std::make_exception_ptr(TransportError(TransportError::Kind::timedOut, "")));
    pendingFolder("b", "root", "b");
    engine->kickCreates();
    settle();
    auto dropping = beside([&] { return engine->dropCreate("b", {}); });
    ASSERT_TRUE(advanceUntil(dropping, 5s));
    // False means the create was carried through instead of dropped: b now exists in the cloud and
    // has to be deleted there.
    EXPECT_FALSE(dropping.get());
    EXPECT_TRUE(inCloud("b"));
}

}  // namespace
}  // namespace tarvel::testing

// The delete queue against the session cloud and a real store, in virtual time.
#include "QueueFixture.h"

#include "CloudAccess/EngineError.h"
#include "Platform/Cancelled.h"
#include "Platform/HttpSession.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <ctime>

namespace tarvel::testing {
namespace {

using namespace std::chrono_literals;
using Refusals = std::vector<std::tuple<std::string, std::string, std::string>>;

// Each test restarts the engine with the pull answer it needs, queues deletes and moves the clock
// past the short hold that precedes a pass. Cloud flags and the account are set before the
// restart. Landed deletes leave pendingDeletes and end in the trash or gone; refused ones leave it
// too, but are recorded and show the item again.
class DeleteQueue : public QueueTest {
protected:
    // The third argument is the trash folder's id. Without one, a delete that lands removes the
    // file for good.
    void noTrash() {
        store->setAccount(Account("a@b.c", "root", std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, false));
    }
    // The pull function is fixed when the engine is built, so changing it takes a new engine. The
    // old one is stopped first, as both would work on the same store and cloud; those two keep
    // their contents.
    void restart(UploadEngine::PullFunction pull) {
        if (engine) engine->stop();
        engine.reset();
        make(0, std::string("root"), std::move(pull)).start(false);
        settle();
    }
    // Empty once the delete has landed, been refused or been taken back.
    std::optional<PendingDelete> pending(const std::string& id) {
        return store->pool().read([&](db::ReadTx& tx) { return store->pendingDelete(tx, id); });
    }
    std::string parentInCloud(const std::string& id) { return drive.get(id).parents.value().front(); }
    // Gives "" for a missing property. It works on a copy of the map, so the lookup can't change
    // the cloud's record.
    std::string prop(const std::string& id, const std::string& key) {
        auto props = drive.get(id).appProperties.value_or(std::map<std::string, std::string>{});
        return props.count(key) ? props[key] : "";
    }
};

// UTC with the fraction of a second cut off: 0.9 gives 1970-01-01T00:00:00Z. That text is 20
// characters, so it fits the buffer.
std::string iso(double at) {
    std::time_t t = static_cast<std::time_t>(at);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return out;
}

// Every pull gets the same outcome at once, whatever time, limit or stop token it is called with.
UploadEngine::PullFunction answering(PullOutcome outcome) {
    return [outcome](SystemTime, Duration, std::stop_token) { return outcome; };
}

// Every way one delete can land: trash or none, file or folder, a healthy or a broken
// feed, Google Drive or an SFTP server (with or without room in its trash).
TEST_F(DeleteQueue, DeleteInCloudMatrix) {
    enum Backend { google, sftp };
    struct Case {
        const char* what;
        Backend backend;
        bool trash;
        bool folder;
        bool feedBroken;
        bool changed;      // the file changed elsewhere after the delete was queued
        bool serverTrash;  // the SFTP server can move into its trash
        const char* expect;  // "trash", "gone" or the refusal reason
    };
    // A change elsewhere wins over everything else and leaves the file alone. Otherwise the file
    // goes to the trash, or is gone if the account has no trash or the server can't move into it.
    const std::vector<Case> cases = {
        {"google file", google, true, false, false, false, true, "trash"},
        {"google file changed", google, true, false, false, true, true, "changed elsewhere"},
        {"google folder, feed healthy", google, true, true, false, false, true, "trash"},
        {"google folder, feed broken", google, true, true, true, false, true, "trash"},
        {"google file, feed broken, changed", google, true, false, true, true, true, "changed elsewhere"},
        {"no trash, file", google, false, false, false, false, true, "gone"},
        {"no trash, file changed", google, false, false, false, true, true, "changed elsewhere"},
        {"no trash, folder", google, false, true, false, false, true, "gone"},
        {"sftp file", sftp, true, false, false, false, true, "trash"},
        {"sftp file changed", sftp, true, false, false, true, true, "changed elsewhere"},
        {"sftp folder", sftp, true, true, false, false, true, "trash"},
        {"sftp file, no server trash", sftp, true, false, false, false, false, "gone"},
        {"sftp file changed, no server trash", sftp, true, false, false, true, false, "changed elsewhere"},
        {"sftp folder, no server trash", sftp, true, true, false, false, false, "gone"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Store and cloud live on through all cases, so each case gets ids of its own: x1 with its
        // child x1k, then x2 and so on.
        const std::string id = "x" + std::to_string(++n), kid = id + "k";
        // Set again in each case, since an earlier one may have taken the trash away.
        if (c.trash) store->setAccount(Account("a@b.c", "root", "trash", std::nullopt, std::nullopt, false,
                                               std::nullopt, false));
        else noTrash();
        drive.setFlags(c.backend == sftp, false);
        drive.refuseTrash(!c.serverTrash);
        // Only the Google cases get a feed to pull from; the SFTP cases run with an empty
        // function.
        restart(c.backend == sftp ? UploadEngine::PullFunction()
                                  : answering(c.feedBroken ? PullOutcome::failed : PullOutcome::fresh));
        known(id, "root", id, c.folder);
        if (c.folder) known(kid, id, kid, false);
        // Taken while the clock stands still, so it equals the time of queueing. The pass runs
        // later, and tdDeletedAt must not show that later time.
        const double queuedAt = wallNow();
        // The child is queued before its folder, the order in which rm -r deletes a tree.
        if (c.folder) engine->queueDelete(kid, false, false);
        engine->queueDelete(id, false, false);
        // The cloud's checksum and version now differ from those the delete was queued with, and
        // the store has not heard of it.
        if (c.changed) drive.setRecord(id, [](DriveFile& f) {
            f.md5Checksum = "0123";
            f.version = 7;
        });
        advance(10s, 250ms);

        const std::string expect = c.expect;
        EXPECT_EQ(count("pendingDeletes"), 0);
        if (expect == "trash") {
            EXPECT_EQ(parentInCloud(id), "trash");
            EXPECT_EQ(prop(id, "tdOrigParent"), "root");
            EXPECT_EQ(prop(id, "tdDeletedAt"), iso(queuedAt)) << "the time it was queued, not moved";
            // With a broken feed the child's own calls are left open; just the end result of the
            // folder is checked.
            if (c.folder && !c.feedBroken) {
                EXPECT_EQ(drive.logged("update " + kid), 0) << "the folder's move stands for its tree";
                EXPECT_EQ(parentInCloud(kid), id);
            }
        } else if (expect == "gone") {
            EXPECT_FALSE(inCloud(id));
            EXPECT_FALSE(store->item(id));
            // The id is remembered for a while after the row has left the store.
            EXPECT_EQ(engine->recentlyGone({id}), std::set<std::string>{id});
        } else {
            EXPECT_EQ(parentInCloud(id), "root") << "the cloud file is untouched";
            ASSERT_FALSE(refused().empty());
            // Refusals of earlier cases are still in the list, so only the newest is compared.
            EXPECT_EQ(refused().back(), std::make_tuple(std::string("delete"), id, expect));
            ASSERT_TRUE(store->item(id));
            // Queueing had set trashedAt to hide the item; the refusal has to clear it.
            EXPECT_FALSE(store->item(id)->trashedAt) << "the item shows again";
        }
    }
}

// A change made elsewhere inside a folder being deleted keeps the changed file and,
// since it is still there, the folder.
TEST_F(DeleteQueue, AFolderWhoseChildChangedElsewhereIsKept) {
    restart(answering(PullOutcome::fresh));
    known("d", "root", "d", true);
    known("k", "d", "k", false, "old");
    known("s", "d", "s", false, "same");
    engine->queueDelete("k", false, false);
    engine->queueDelete("s", false, false);
    engine->queueDelete("d", false, false);
    // The change sync brings the new content of k before the pass.
    drive.setRecord("k", [](DriveFile& f) {
        f.md5Checksum = "feed";
        f.version = 9;
    });
    // Store and cloud agree on the new content after this, so comparing those two would miss the
    // change. The delete has to be judged by what k was when it was queued.
    Item changed = Item::fromDrive(drive.get("k"), DriveNameCipher());
    // A synced item would otherwise show again; the mark keeps k hidden like any item with a
    // queued delete.
    changed.trashedAt = clock.now();
    store->upsertRemote({changed});
    advance(10s, 250ms);
    EXPECT_EQ(parentInCloud("k"), "d");
    EXPECT_EQ(parentInCloud("d"), "root");
    EXPECT_EQ(parentInCloud("s"), "trash") << "the unchanged sibling still goes";
    // k is refused first, and d only because k is still inside it, so the order of the two
    // matters.
    EXPECT_EQ(refused(), (Refusals{{"delete", "k", "changed elsewhere"}, {"delete", "d", "not empty in the cloud"}}));
    EXPECT_EQ(count("pendingDeletes"), 0);
}

TEST_F(DeleteQueue, RmOfATreeIsOneCloudCall) {
    restart(answering(PullOutcome::fresh));
    known("d", "root", "d", true);
    for (int i = 0; i < 50; ++i) known("f" + std::to_string(i), "d", "f" + std::to_string(i), false);
    // All fifty children have their own queued delete, yet one check and one move of d settle all
    // 51.
    for (int i = 0; i < 50; ++i) engine->queueDelete("f" + std::to_string(i), false, false);
    engine->queueDelete("d", false, false);
    advance(3s, 250ms);
    EXPECT_EQ(drive.logged("update"), 1);
    EXPECT_EQ(drive.logged("get"), 1);
    EXPECT_EQ(parentInCloud("d"), "trash");
    EXPECT_EQ(count("pendingDeletes"), 0);
}

TEST_F(DeleteQueue, FailedDeletesWaitByKindOfError) {
    struct Case {
        const char* what;
        std::exception_ptr error;
        int64_t attempts;  // before the failing one
        double delay;
    };
    const auto offline = std::make_exception_ptr(TransportError(TransportError::Kind::cannotConnect, ""));
    // Offline waits are min(2^(attempts+1), 300) s: 0 gives 2, 7 gives 256, and 8 would give 512,
    // so 300. Time-outs and server errors wait min(2^attempts, 64) s: 6 gives 64, and 8 would give
    // 256, so 64. Sign-in and quota errors have fixed waits that ignore the count.
    const std::vector<Case> cases = {
        {"offline, first", offline, 0, 2},
        {"offline, eighth", offline, 7, 256},
        {"offline, ninth", offline, 8, 300},
        {"offline, tenth", offline, 9, 300},
        {"time-out, first", std::make_exception_ptr(TransportError(TransportError::Kind::timedOut, "")), 0, 1},
        {"time-out, seventh", std::make_exception_ptr(TransportError(TransportError::Kind::timedOut, "")), 6, 64},
        {"server error, ninth", std::make_exception_ptr(DriveError::http(500)), 8, 64},
        {"signed out", std::make_exception_ptr(DriveError(DriveError::Kind::signedOut)), 0, 600},
        {"quota", std::make_exception_ptr(DriveError(DriveError::Kind::quotaExceeded)), 0, 3600},
        {"daily cap", std::make_exception_ptr(DriveError(DriveError::Kind::dailyUploadCapReached)), 3, 3600},
    };
    restart({});
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "x" + std::to_string(++n);
        known(id, "root", id, false);
        // A delete starts by reading the file's record, so failing that call fails the whole
        // attempt.
        drive.failNextCall("get " + id, c.error);
        engine->queueDelete(id, false, false);
        // Writes the earlier attempts straight into the row instead of playing them through. The
        // clock has not moved since queueing, so the delete can't have run yet.
        store->pool().write([&](db::WriteTx& tx) {
            tx.db.cached("UPDATE pendingDeletes SET attempts = ? WHERE driveId = ?").bindAll({c.attempts, id}).run();
        });
        std::optional<double> retryAt;
        // Small steps stop the clock right where the attempt failed, so retryAt less the present
        // time is the wait itself.
        for (int step = 0; step < 40 && !retryAt; ++step) {
            clock.advance(100ms);
            settle();
            retryAt = pending(id).value().retryAt;
        }
        ASSERT_TRUE(retryAt);
        EXPECT_NEAR(*retryAt - wallNow(), c.delay, 0.002);
        EXPECT_EQ(pending(id)->attempts, c.attempts + 1);
    }
}

TEST_F(DeleteQueue, ACancelledAttemptIsTriedAgainWithoutADelay) {
    restart({});
    known("x", "root", "x", false);
    drive.failNextCall("get x", std::make_exception_ptr(Cancelled()));
    engine->queueDelete("x", false, false);
    // Due after the 1 s hold; a back-off would put the second try 1 s after the first.
    advance(1500ms, 100ms);
    // Both tries fall at the end of the hold: the first is cancelled, the second goes through and
    // moves the file.
    EXPECT_EQ(drive.logged("get x"), 2);
    EXPECT_EQ(parentInCloud("x"), "trash");
}

TEST_F(DeleteQueue, LandedGoneEndsAtExactly120Seconds) {
    noTrash();
    restart({});
    known("x", "root", "x", false);
    engine->queueDelete("x", false, false);
    Duration landed{};
    // The loop ends on the step where the delete lands, so landed holds the uptime from which the
    // 120 s run.
    for (int step = 0; step < 40 && engine->recentlyGone({"x"}).empty(); ++step) {
        clock.advance(100ms);
        settle();
        landed = clock.uptime();
    }
    // y was never deleted, so asking for it as well must not bring it back in the answer.
    ASSERT_EQ(engine->recentlyGone({"x", "y"}), std::set<std::string>{"x"});
    // Jumps to one nanosecond before the end. The id still counts there and no longer at 120 s
    // sharp, so the end itself is outside the span.
    clock.advance(landed + 120s - 1ns - clock.uptime());
    EXPECT_EQ(engine->recentlyGone({"x"}).size(), 1u);
    clock.advance(1ns);
    EXPECT_TRUE(engine->recentlyGone({"x"}).empty());
}

TEST_F(DeleteQueue, OnlyNamesTheCloudTakesForOneBlockEachOther) {
    struct Case {
        const char* what;
        bool foldsCase;  // Dropbox; else an SFTP server, which keeps case
        const char* asked;
        bool blocked;
    };
    // The folder is stored with the precomposed accent. The decomposed form is the same name on
    // both servers, while upper case matches only where case is folded; "Cafe" without the accent
    // never does.
    const Case cases[] = {
        {"a decomposed accent, folding", true, "Cafe\xCC\x81", true},
        {"upper case and a decomposed accent, folding", true, "CAFE\xCC\x81", true},
        {"another name, folding", true, "Cafe", false},
        {"a decomposed accent, keeping case", false, "Cafe\xCC\x81", true},
        {"upper case, keeping case", false, "CAFE\xCC\x81", false},
        {"another name, keeping case", false, "Cafe", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drive.setFlags(true, c.foldsCase);
        restart({});
        // Each case in a folder of its own.
        const std::string folder = "root/f" + std::to_string(++n), cafe = folder + "/Café";
        known(folder, "root", "f" + std::to_string(n), true);
        known(cafe, folder, "Caf\xC3\xA9", true);  // precomposed
        known(cafe + "/in", cafe, "in", false);
        // Holding the reads keeps both deletes from landing while landDeletes is asked.
        drive.hold("get");
        engine->queueDelete(cafe + "/in", false, false);
        engine->queueDelete(cafe, false, false);
        if (c.blocked) {
            // A limit of 0 s leaves no time to wait, so a blocking delete shows at once as an
            // error.
            EXPECT_THROW(engine->landDeletes(folder, c.asked, 0s, {}), EngineError);
        } else {
            EXPECT_NO_THROW(engine->landDeletes(folder, c.asked, 0s, {}));
        }
        drive.release("get");
        settle();
    }
}

TEST_F(DeleteQueue, LandDeletesReturnsAtOnceOnGoogleDrive) {
    restart({});
    known("x", "root", "x", false);
    drive.hold("get");
    engine->queueDelete("x", false, false);
    // Google Drive tells files apart by id and allows equal names in a folder, so a pending delete
    // doesn't stand in the way of a new x.
    EXPECT_NO_THROW(engine->landDeletes("root", "x", 0s, {}));
    drive.release("get");
}

TEST_F(DeleteQueue, LandDeletesRethrowsOfflineErrorsAndAnswersBusyForOthers) {
    drive.setFlags(true, false);
    struct Case {
        const char* what;
        std::exception_ptr error;
        bool offline;
    };
    const std::vector<Case> cases = {
        {"offline", std::make_exception_ptr(TransportError(TransportError::Kind::cannotConnect, "")), true},
        {"signed out", std::make_exception_ptr(DriveError(DriveError::Kind::signedOut)), false},
    };
    restart({});
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "x" + std::to_string(++n), id = "root/" + name;
        known(id, "root", name, false);
        // Enough failures that the delete can't land while landDeletes waits for it.
        drive.failNextCall("get " + id, c.error, 100);
        engine->queueDelete(id, false, false);
        auto waiting = beside([&] { engine->landDeletes("root", name, UploadEngine::gateWait, {}); });
        ASSERT_TRUE(advanceUntil(waiting, 5s));
        try {
            waiting.get();
            ADD_FAILURE() << "landDeletes returned";
        } catch (const TransportError&) {
            EXPECT_TRUE(c.offline);
        } catch (const EngineError& e) {
            EXPECT_FALSE(c.offline);
            EXPECT_EQ(e.kind(), EngineError::Kind::busy);
        }
        EXPECT_TRUE(pending(id)) << "the delete stays queued";
    }
}

TEST_F(DeleteQueue, LandDeletesWaitsUntilTheBlockingDeleteLanded) {
    drive.setFlags(true, false);
    restart({});
    known("root/x", "root", "x", false);
    engine->queueDelete("root/x", false, false);
    auto waiting = beside([&] { engine->landDeletes("root", "x", UploadEngine::gateWait, {}); });
    // The wait ends by the delete landing, not by the limit: get() would throw otherwise.
    ASSERT_TRUE(advanceUntil(waiting, 5s));
    EXPECT_NO_THROW(waiting.get());
    EXPECT_EQ(parentInCloud("root/x"), "trash");
}

TEST_F(DeleteQueue, OfflinePullsBackOffTwoFourEightSeconds) {
    restart(answering(PullOutcome::offline));
    known("x", "root", "x", false);
    engine->queueDelete("x", false, false);
    // Goes just past the 1 s hold, so the first pull has been tried and has failed once.
    advance(1100ms, 100ms);
    for (int expected : {2, 4, 8}) {
        SCOPED_TRACE(expected);
        UploadEngine::Snapshot s = engine->snapshot();
        ASSERT_TRUE(s.wakeAt);
        // The tolerance covers the 100 ms steps above, as the failure may lie up to one step back.
        EXPECT_NEAR(*s.wakeAt - wallNow(), expected, 0.11);
        // The cast cuts to whole milliseconds, so one more makes sure the wake time has passed.
        clock.advance(std::chrono::milliseconds(int64_t((*s.wakeAt - wallNow()) * 1000)) + 1ms);
        settle();
    }
    // One failure after the hold and one after each of the three waits. While pulls fail offline,
    // no delete is sent, so x is not even read.
    EXPECT_EQ(engine->snapshot().pullFailures, 4);
    EXPECT_EQ(drive.logged("get x"), 0);
}

TEST_F(DeleteQueue, ThreePassRequestsDuringAPassGiveOneMorePass) {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int entered = 0;
    // Blocks the pass inside its pull until the test opens the gate. The gate then stays open, so
    // the pull of the following pass runs straight through.
    restart([&](SystemTime, Duration, std::stop_token) {
        std::unique_lock l(m);
        ++entered;
        cv.notify_all();
        cv.wait(l, [&] { return open; });
        return PullOutcome::fresh;
    });
    known("x", "root", "x", false);
    drive.hold("get");
    engine->queueDelete("x", false, false);
    clock.advance(1100ms);
    {
        std::unique_lock l(m);
        // This wait is in real time, because the pull runs on another thread; the virtual clock
        // stands still meanwhile.
        ASSERT_TRUE(cv.wait_for(l, 10s, [&] { return entered == 1; }));
    }
    const int64_t before = engine->snapshot().deletePasses;
    // All three requests come while the pass is stuck in its pull, and together they add one to
    // the count of passes, not three.
    for (int i = 0; i < 3; ++i) engine->tick();
    {
        std::lock_guard l(m);
        open = true;
    }
    cv.notify_all();
    ASSERT_TRUE(drive.waitHeld("get", 1));
    settle();
    EXPECT_EQ(engine->snapshot().deletePasses, before + 1);
    drive.release("get");
}

TEST_F(DeleteQueue, AnOpenFileHoldsItsDeleteUntilReleased) {
    restart({});
    known("x", "root", "x", false);
    // The last argument says the file is still open. Five seconds are well past the usual hold,
    // yet no move goes out before releaseOpen.
    engine->queueDelete("x", false, true);
    advance(5s, 250ms);
    EXPECT_EQ(drive.logged("update x"), 0);
    engine->releaseOpen("x");
    advance(2s, 250ms);
    EXPECT_EQ(parentInCloud("x"), "trash");
}

TEST_F(DeleteQueue, UnqueueDeleteTakesItBackAndWaitsForTheTaskInFlight) {
    restart({});
    known("x", "root", "x", false);
    drive.hold("get x");
    engine->queueDelete("x", false, false);
    // Past the hold, so the delete's task is under way and stuck in its first read.
    advance(1500ms, 250ms);
    ASSERT_EQ(drive.held("get x"), 1);
    // unqueueDelete blocks while that task runs, so it needs a thread of its own; called here it
    // would never reach the release below.
    auto back = beside([&] { engine->unqueueDelete("x"); });
    // A real 100 ms, to show that the call is still waiting and has not returned early.
    EXPECT_EQ(back.wait_for(100ms), std::future_status::timeout);
    drive.release("get x");
    back.get();
    settle();
    EXPECT_FALSE(pending("x"));
    // The task was released after the delete was taken back, and even so it must not move the
    // file.
    EXPECT_EQ(parentInCloud("x"), "root");
    EXPECT_FALSE(store->item("x")->trashedAt);
}

TEST_F(DeleteQueue, QueueDeleteRefusesAStoppedEngineAndIgnoresUnknownIds) {
    restart({});
    EXPECT_NO_THROW(engine->queueDelete("nope", false, true));
    // An unknown id must leave no trace, not even an entry for an open file, as nothing would ever
    // release it.
    EXPECT_TRUE(engine->snapshot().heldOpen.empty());
    engine->stop();
    // The same unknown id that was ignored above throws now, so being stopped counts before the id
    // is looked at.
    EXPECT_THROW(engine->queueDelete("nope", false, false), std::system_error);
}

}  // namespace
}  // namespace tarvel::testing

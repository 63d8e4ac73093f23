/*
 * Tests the sync engine against a scripted change feed, a hand-moved clock and a recorded list of
 * notices. A feed maps each page token to a page, so a test fixes what a pass reads, and checks
 * the rows, the stored token, the requests made and the notices posted. The later tests cover how
 * concurrent callers share passes, how pulled() judges freshness by a pass's start time, and how
 * polling starts and stops. Where timing matters, a gate holds the feed until the other callers
 * are known to be in place.
 */
#include "CloudAccess/EngineError.h"
#include "CloudStack/FeedFixture.h"
#include "support/Eventually.h"
#include "support/BuildPaths.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// Declared by hand because POSIX does not require a header to do it; it passes this process's
// environment to the spawned program.
extern char** environ;

namespace tarvel {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::cloudFile;
using testing::removed;
using testing::seen;

// An exception_ptr can be inspected only by rethrowing it. A null pointer and an error of another
// type both give nullopt.
std::optional<EngineError::Kind> engineErrorOf(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const EngineError& e) {
        return e.kind();
    } catch (...) {
    }
    return std::nullopt;
}

// A page in the middle of a range carries next, the token of the page after it; the last page
// carries start, the token to store for the next pass.
ChangePage page(std::vector<DriveChange> changes, std::optional<std::string> next, std::optional<std::string> start) {
    return ChangePage{std::move(changes), std::move(next), std::move(start)};
}

class SyncEngineTest : public testing::FeedFixture {};

// One feed script: what the store holds first, the pages, what happens while the
// pull runs, and what the pass must leave behind.
struct FeedCase {
    const char* name;
    // May be null when the case needs nothing in the store beforehand.
    std::function<void(SyncEngineTest&)> before;
    // Keyed by the token the engine asks with. The fixture's account begins at t1, so that is
    // where each script starts.
    std::map<std::string, ChangePage> pages;
    // Answers to fetches of a single file by id: a file, or an error to throw. An id with no entry
    // counts as not found.
    std::map<std::string, std::variant<DriveFile, std::exception_ptr>> answers;
    // Called from inside the feed's changes request, when the pass has begun but has not yet
    // stored its token.
    std::function<void(SyncEngineTest&)> duringPull;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    // The token in the account row after the pass. It stays at t1 when the same range has to be
    // read again.
    std::optional<std::string> token;
    bool fresh;  // the pass completed
    std::optional<EngineError::Kind> error;
    // The exact requests in order, so an extra or missing one fails the case.
    std::vector<std::string> calls;
    bool changed;  // pollNow's answer, and whether "pulled" was posted
};

// The key is the property that marks a file as the drive's own, such as tdManifest or tdReadme;
// such files must not become rows.
DriveFile hidden(const std::string& id, const std::string& key) {
    DriveFile f = cloudFile(id, ".td-share-manifest");
    f.appProperties = std::map<std::string, std::string>{{key, "1"}};
    return f;
}
DriveFile trashed(const std::string& id) {
    DriveFile f = cloudFile(id, id);
    f.trashed = true;
    return f;
}
DriveFile notForApp(const std::string& id) {
    DriveFile f = cloudFile(id, id);
    f.isAppAuthorized = false;
    return f;
}
DriveFile renamed(const std::string& id, const std::string& name) { return cloudFile(id, name); }

TEST_F(SyncEngineTest, FeedScripts) {
    const std::vector<FeedCase> cases = {
        {"entries sorted into rows and removals",
         [](SyncEngineTest& t) {
             // The rows for b, c and d make their later absence a real removal. u2 is known
             // beforehand and must survive an entry that is not authorized for the app, while u,
             // with the same kind of entry but no row, must not be added.
             for (const char* id : {"b", "c", "d", "u2"}) t.putItem(id, id);
         },
         {{"t1", page({seen(renamed("root", "Root")), seen(cloudFile("a", "a.txt")), removed("b"), seen(trashed("c")),
                       DriveChange{"d", false, std::nullopt}, seen(hidden("m", "tdManifest")),
                       seen(hidden("r", "tdReadme")), seen(notForApp("u")), seen(notForApp("u2"))},
                      std::nullopt, "t2")}},
         {},
         nullptr,
         {"a", "u2"},
         {"root", "b", "c", "d", "m", "r", "u"},
         "t2",
         true,
         std::nullopt,
         {"changes t1"},
         true},
        {"an id gone and then seen again counts as changed",
         [](SyncEngineTest& t) {
             // x is removed on the first page and seen again on the second, so the two pages have
             // to be judged together: the earlier removal must not win.
             t.putItem("x", "x", true);
             t.putItem("y", "y", true);
             t.store->markListed("x");
             t.store->markListed("y");
         },
         {{"t1", page({removed("x"), seen(renamed("y", "y2"))}, "p2", std::nullopt)},
          {"p2", page({seen(renamed("x", "x2")), removed("y")}, std::nullopt, "t3")}},
         {},
         nullptr,
         {"x", "y"},
         {},
         "t3",
         true,
         std::nullopt,
         {"changes t1", "changes p2"},
         true},
        {"an empty page moves the token and changes nothing",
         nullptr,
         {{"t1", page({}, std::nullopt, "t2")}},
         {},
         nullptr,
         {},
         {},
         "t2",
         true,
         std::nullopt,
         {"changes t1"},
         false},
        {"encryption on without a key asks nothing and keeps the token",
         [](SyncEngineTest& t) { t.store->setAccountEncryption(true, true); },
         {{"t1", page({seen(cloudFile("a", "a"))}, std::nullopt, "t2")}},
         {},
         nullptr,
         {},
         {"a"},
         "t1",
         false,
         EngineError::Kind::locked,
         {},
         false},
        {"a token moved during the pull is not overwritten",
         nullptr,
         {{"t1", page({seen(cloudFile("a", "a"))}, std::nullopt, "t2")}},
         {},
         [](SyncEngineTest& t) { t.store->swapChangesPageToken("t1", "elsewhere"); },
         {"a"},
         {},
         "elsewhere",
         true,
         std::nullopt,
         {"changes t1"},
         true},
        {"held-back ids fetched in sorted order, not found taken as gone",
         [](SyncEngineTest& t) {
             // A local change holds back what the feed says about an id, and the engine fetches it
             // directly instead. h1 is found and stays, h2 has no answer and is dropped, and h3
             // comes back trashed and is dropped. The ids are marked out of order to show that the
             // fetches are sorted.
             for (const char* id : {"h1", "h2", "h3"}) t.putItem(id, id);
             t.store->markLocalChange(std::vector<std::string>{"h3", "h1", "h2"});
         },
         {{"t1", page({seen(renamed("h3", "n3")), seen(renamed("h1", "n1")), removed("h2")}, std::nullopt, "t2")}},
         {{"h1", renamed("h1", "fresh1")}, {"h3", trashed("h3")}},
         [](SyncEngineTest& t) { t.clock.advance(1s); },  // the re-fetch starts after the local changes
         {"h1"},
         {"h2", "h3"},
         "t2",
         true,
         std::nullopt,
         {"changes t1", "get h1", "get h2", "get h3"},
         true},
        {"a held-back id that cannot be fetched repeats the range",
         [](SyncEngineTest& t) {
             // The fetch of h1 fails with a 500, so the token stays at t1 and the next pass reads
             // the range again. The entry for a is still applied, which is why the case counts as
             // changed though not fresh.
             t.putItem("h1", "h1");
             t.store->markLocalChange(std::vector<std::string>{"h1"});
         },
         {{"t1", page({seen(renamed("h1", "n1")), seen(cloudFile("a", "a"))}, std::nullopt, "t2")}},
         {{"h1", std::make_exception_ptr(DriveError::http(500))}},
         [](SyncEngineTest& t) { t.clock.advance(1s); },
         {"h1", "a"},
         {},
         "t1",
         false,
         EngineError::Kind::busy,
         {"changes t1", "get h1"},
         true},
    };
    for (const FeedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The test framework sets the fixture up once for the whole test, so each case rebuilds it
        // to keep rows, calls and notices from leaking into the next.
        TearDown();
        SetUp();
        if (c.before) c.before(*this);
        feed.pages = c.pages;
        feed.answers = c.answers;
        if (c.duringPull) feed.onChanges = [&] { c.duringPull(*this); };

        EXPECT_EQ(engine->pollNow(), c.changed);
        for (const auto& id : c.present) EXPECT_TRUE(store->item(id)) << id;
        for (const auto& id : c.absent) EXPECT_FALSE(store->item(id)) << id;
        EXPECT_EQ(storedToken(), c.token);
        EXPECT_EQ(engine->lastGoodStart().has_value(), c.fresh);
        EXPECT_EQ(engineErrorOf(engine->lastError()), c.error);
        EXPECT_EQ(feed.calls(), c.calls);
        // One notice for the whole pass, however many pages it read, and none if nothing changed.
        EXPECT_EQ(posted(), c.changed ? std::vector<std::string>{"com.tarveldrive.pulled"} : std::vector<std::string>{});
    }
}

TEST_F(SyncEngineTest, RevivedFoldersAreListedAgainAndHeldBackNamesSettle) {
    putItem("x", "x", true);
    store->markListed("x");
    putItem("h1", "h1");
    store->markLocalChange(std::vector<std::string>{"h1"});
    feed.pages = {{"t1", page({removed("x"), seen(renamed("h1", "n1"))}, "p2", std::nullopt)},
                  {"p2", page({seen(renamed("x", "x2"))}, std::nullopt, "t2")}};
    feed.answers = {{"h1", renamed("h1", "fresh1")}};
    // Moves the clock past the local change, so that the direct fetch of h1 counts as newer than
    // it.
    feed.onChanges = [&] { clock.advance(1s); };
    engine->pollNow();
    EXPECT_EQ(store->item("x")->name, "x2");
    // The folder was gone for a while, so its earlier listing can't be relied on: the row is kept,
    // but the listed mark is dropped.
    EXPECT_FALSE(store->listedAt("x"));
    // The name from the direct fetch wins over n1 from the feed.
    EXPECT_EQ(store->item("h1")->name, "fresh1");
}

TEST_F(SyncEngineTest, NoTokenFetchesAStartTokenAndForgetsListings) {
    Account row = *store->account();
    row.changesPageToken = std::nullopt;
    store->setAccount(row);
    putItem("x", "x", true);
    store->markListed("x");
    feed.pages = {{"start-1", page({}, std::nullopt, "t2")}};
    EXPECT_FALSE(engine->pollNow());
    EXPECT_EQ(feed.calls(), (std::vector<std::string>{"startPageToken", "changes start-1"}));
    // A new start token says nothing about changes made before it, so listings from earlier may be
    // stale and are forgotten.
    EXPECT_FALSE(store->listedAt("x"));
    EXPECT_EQ(storedToken(), "t2");
}

TEST_F(SyncEngineTest, AnotherRootOrNoRowFails) {
    // The account row in the store names a different root than this engine, so the pass must fail
    // before it asks the cloud anything.
    engine = makeEngine("another-root");
    EXPECT_FALSE(engine->pollNow());
    EXPECT_EQ(engineErrorOf(engine->lastError()), EngineError::Kind::notBootstrapped);
    EXPECT_EQ(engine->pulled(clock.now(), 10s), PullOutcome::failed);
    EXPECT_TRUE(feed.calls().empty());
}

// The application turns encryption on while the file system pulls: the token write
// must leave that alone.
TEST_F(SyncEngineTest, TheTokenWriteKeepsWhatAnotherProcessWroteMeanwhile) {
    feed.pages = {{"t1", page({seen(cloudFile("a", "a"))}, std::nullopt, "t2")}};
    // The write happens in a separate process while the page is being fetched, between the start
    // of the pass and its token write. An engine that wrote back a whole row read earlier would
    // undo it.
    feed.onChanges = [&] {
        // posix_spawn takes non-const argument pointers, so the strings are local variables that
        // outlive the call.
        std::string program = TD_ACCOUNT_ELSEWHERE, db = (home() / "db.sqlite").string(), meta = "key-file";
        char* argv[] = {program.data(), db.data(), meta.data(), nullptr};
        pid_t pid = 0;
        // A failed assertion here leaves just the lambda; the pass and the checks after it still
        // run.
        ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    };
    EXPECT_TRUE(engine->pollNow());
    Account row = *store->account();
    EXPECT_EQ(row.changesPageToken, "t2");
    EXPECT_TRUE(row.encryptionEnabled);
    EXPECT_TRUE(row.encryptionChosen);
    EXPECT_EQ(row.metaId, "key-file");
}


TEST_F(SyncEngineTest, CallersArrivingBeforeAPassBeginsShareIt) {
    // The first caller's pass is held at the feed. The second arrives too late for it and waits
    // for a new pass, and the third joins that waiting one, so three callers need two pulls.
    testing::Gate gate;
    feed.hold = &gate;
    feed.pages = {{"t1", page({seen(cloudFile("a", "a"))}, std::nullopt, "t2")},
                  {"t2", page({seen(cloudFile("b", "b"))}, std::nullopt, "t3")}};
    bool first = false, second = false, third = false;
    std::thread a([&] { first = engine->pollNow(); });
    // Each wait confirms one caller's place before the next thread starts; without them the
    // callers could line up differently and the counts would vary.
    EXPECT_TRUE(eventually([&] { return feed.calls().size() == 1; }));  // the first pass is pulling
    std::thread b([&] { second = engine->pollNow(); });
    EXPECT_TRUE(eventually([&] { return engine->passWaiting(); }));
    std::thread c([&] { third = engine->pollNow(); });
    EXPECT_TRUE(eventually([&] { return engine->joins() == 1; }));
    gate.open();
    a.join();
    b.join();
    c.join();
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    // The third caller gets the answer of the pass it joined, which added b.
    EXPECT_TRUE(third);
    EXPECT_EQ(engine->pulls(), 2);
    EXPECT_EQ(feed.calls(), (std::vector<std::string>{"changes t1", "changes t2"}));
}

TEST_F(SyncEngineTest, AWaitOfZeroAnswersPendingAndThePassStillEnds) {
    testing::Gate gate;
    feed.hold = &gate;
    feed.pages = {{"t1", page({seen(cloudFile("a", "a"))}, std::nullopt, "t2")}};
    // The gate is still closed, so the pass can't finish, and a wait of zero gives up at once.
    // Giving up does not cancel the pass, which stores its token once the gate opens.
    EXPECT_EQ(engine->pulled(clock.now(), 0s), PullOutcome::pending);
    gate.open();
    ASSERT_TRUE(engine->waitIdle());
    EXPECT_EQ(storedToken(), "t2");
    EXPECT_TRUE(store->item("a"));
}

TEST_F(SyncEngineTest, PulledAnswersFromTheLastGoodStart) {
    // The page leads back to its own token, so the same script serves pass after pass.
    feed.pages = {{"t1", page({}, std::nullopt, "t1")}};
    const SystemTime before = clock.now();
    EXPECT_EQ(engine->pulled(before, 10s), PullOutcome::fresh);
    EXPECT_EQ(feed.calls().size(), 1u);
    EXPECT_EQ(engine->passes(), 1u);
    // The last good pass started at before, which is not earlier than the time asked for, so it
    // answers without a new request.
    EXPECT_EQ(engine->pulled(before, 10s), PullOutcome::fresh);  // no second request
    EXPECT_EQ(feed.calls().size(), 1u);
    // A pass that started before `since` is not fresh for it.
    EXPECT_EQ(engine->pulled(before + 5s, 10s), PullOutcome::offline);
    // The second request succeeded, but the clock still stands at before, five seconds short of
    // the time asked for. The answer is therefore offline and not fresh.
    EXPECT_EQ(feed.calls().size(), 2u);

    feed.pages.clear();  // the next page fails with a refusal that is not transient
    EXPECT_EQ(engine->pulled(before + 5s, 10s), PullOutcome::failed);
    EXPECT_EQ(engine->passes(), 3u);  // a failed pass ended too
    // The feed works again, so the answer below is due to the missing key alone.
    feed.pages = {{"t1", page({}, std::nullopt, "t1")}};
    store->setAccountEncryption(true, true);
    EXPECT_EQ(engine->pulled(before + 5s, 10s), PullOutcome::offline);  // locked
}

TEST_F(SyncEngineTest, PollingRunsEveryMinuteUntilStopped) {
    feed.pages = {{"t1", page({seen(cloudFile("a", "a"))}, std::nullopt, "t2")},
                  {"t2", page({}, std::nullopt, "t2")}};
    engine->startPolling();
    // A second start while polling must not add another pass, as the count of one pull below
    // shows.
    engine->startPolling();
    ASSERT_TRUE(engine->waitIdle());
    EXPECT_EQ(engine->pulls(), 1);
    // A polling pass that changes the store posts a second notice as well, whereas pollNow called
    // directly posts just the first.
    EXPECT_EQ(posted(), (std::vector<std::string>{"com.tarveldrive.pulled", "com.tarveldrive.changed"}));
    clock.advance(60s);
    ASSERT_TRUE(engine->waitIdle());
    EXPECT_EQ(engine->pulls(), 2);
    engine->stopPolling();
    // A full interval passes after the stop, and the count must stay at 2.
    clock.advance(60s);
    ASSERT_TRUE(engine->waitIdle());
    EXPECT_EQ(engine->pulls(), 2);
    // Starting again polls at once, without waiting for the clock to move.
    engine->startPolling();
    ASSERT_TRUE(engine->waitIdle());
    EXPECT_EQ(engine->pulls(), 3);
    EXPECT_EQ(posted().size(), 2u);  // the empty passes posted nothing
}

}  // namespace
}  // namespace tarvel

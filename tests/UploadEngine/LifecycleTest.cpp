// Start, the tick, the network watcher, chores and stop.
#include "EngineFixture.h"

#include "Platform/FileOps.h"
#include "Platform/Log.h"
#include "Store/StoreDate.h"

#include <mutex>

namespace tarvel::testing {
namespace {

using Lifecycle = EngineTest;

// Makes a finished row without running an upload. A session with no result stands for an upload
// whose outcome is still open; with a result, or with no session at all, the row is settled.
Upload doneRow(const std::string& id, SystemTime created, std::optional<std::string> session,
               std::optional<std::string> result) {
    Upload u(std::nullopt, "root", std::nullopt, id, 1, std::nullopt, std::nullopt, false, id, created);
    u.state = UploadState::done;
    u.sessionURL = std::move(session);
    u.resultDriveId = std::move(result);
    return u;
}

TEST_F(Lifecycle, StartPurgesFinishedRowsOlderThanThirtyDaysButKeepsUnsettledSessions) {
    const SystemTime now = clock.now();
    // The ages lie a day on either side of the thirty-day limit. "open" and "settled" are equally
    // old and both have a session, so it is the missing result id that saves "open" from the
    // purge.
    store->enqueue(doneRow("old", now - std::chrono::hours(24 * 31), std::nullopt, "x"));
    store->enqueue(doneRow("young", now - std::chrono::hours(24 * 29), std::nullopt, "y"));
    store->enqueue(doneRow("open", now - std::chrono::hours(24 * 31), "https://s/1", std::nullopt));
    store->enqueue(doneRow("settled", now - std::chrono::hours(24 * 31), "https://s/2", "z"));
    make().start(false);
    EXPECT_FALSE(store->upload("old"));
    EXPECT_TRUE(store->upload("young"));
    EXPECT_TRUE(store->upload("open"));
    EXPECT_FALSE(store->upload("settled"));
}

TEST_F(Lifecycle, InterruptedRowsComeBackOldestFirstAndLeaveWhenTheirRowEnded) {
    make();
    // Walks a row through the same transitions as a real run, since the session URL is stored with
    // the step to uploading. A larger age gives an earlier creation time, so 30 is the oldest row
    // here.
    auto add = [&](const std::string& id, int age, UploadState state, std::optional<std::string> session) {
        Upload u(std::nullopt, "root", std::nullopt, id, 1, std::nullopt, std::nullopt, false, id,
                 clock.now() - std::chrono::seconds(age));
        store->enqueue(u);
        if (state == UploadState::queued) return;
        UploadTransition t;
        t.sessionURL = session;
        store->transition(id, UploadState::uploading, t);
        if (state == UploadState::committing) store->transition(id, UploadState::committing);
    };
    // The rows go in with ages 30, 10 and 20, out of order on purpose. Those with a session are
    // listed oldest first, so "committing" (20) comes before "withSession" (10). "noSession" has
    // nothing to resume and goes back to the queue.
    add("noSession", 30, UploadState::uploading, std::nullopt);
    add("withSession", 10, UploadState::uploading, "https://s/a");
    add("committing", 20, UploadState::committing, "https://s/b");
    settings->setSyncPaused(true);  // start takes the rows over but sends nothing
    engine->start(false);
    EXPECT_EQ(row("noSession").state, UploadState::queued);
    EXPECT_EQ(row("withSession").state, UploadState::uploading);
    EXPECT_EQ(engine->snapshot().interrupted, (std::vector<std::string>{"committing", "withSession"}));
    // The engine already holds both ids in its interrupted list when their rows end, one by
    // removal and one by a cancel request. The kick must look at the store again and drop them
    // rather than trust the list.
    store->removeUpload("committing");
    store->requestCancel("withSession");
    settings->setSyncPaused(false);
    engine->kick(false);
    settle();
    EXPECT_TRUE(engine->snapshot().interrupted.empty());
    EXPECT_EQ(row("withSession").state, UploadState::uploading) << "a row marked to cancel never starts";
    // No status call means that neither session was even asked how far it had got.
    EXPECT_EQ(drive.logged("status"), 0);
}

TEST_F(Lifecycle, StartingTwiceCleansUpOnceAndStartingAfterStopDoesNothing) {
    make();
    engine->start(false);
    // At 40 days the row is past the purge limit, and it is added only after the first start. Its
    // survival shows that a repeated start does no cleaning.
    store->enqueue(doneRow("old", clock.now() - std::chrono::hours(24 * 40), std::nullopt, "x"));
    engine->start(false);
    EXPECT_TRUE(store->upload("old")) << "a second start purged again";
    engine->stop();
    // This is a fresh engine on the same store, stopped before it was ever started. The later
    // start must neither mark it started nor purge the old row.
    make();
    engine->stop();
    engine->start(false);
    EXPECT_FALSE(engine->snapshot().started);
    EXPECT_TRUE(store->upload("old"));
}

TEST_F(Lifecycle, CanRunFollowsThePauseSettingAndTheAccountRoot) {
    struct Case {
        std::optional<std::string> root;
        bool paused;
        std::optional<std::string> accountRoot;
        bool expected;
    };
    // An engine made for a root runs only while the stored account has that same root, so a
    // different account and no account both hold it back. An engine made without a root accepts
    // whatever account is there. The pause setting blocks even a matching root.
    const std::vector<Case> cases = {
        {"root", false, "root", true},
        {"root", true, "root", false},
        {"root", false, "other", false},
        {std::nullopt, false, "other", true},
        {"root", false, std::nullopt, false},
    };
    for (const Case& c : cases) {
        settings->setSyncPaused(c.paused);
        if (c.accountRoot)
            store->setAccount(Account("a@b.c", *c.accountRoot, "trash", std::nullopt, std::nullopt, false,
                                      std::nullopt, false));
        else
            store->setAccount(std::nullopt);
        EXPECT_EQ(make(0, c.root).canRun(), c.expected);
        engine->stop();
    }
}

TEST_F(Lifecycle, TheTickResumesQuotaPausesOnlyEveryHundredAndTwentiethTime) {
    make();
    // The factory hands back no monitor, so no report about the real network can resume the row
    // and only the ticks are left to do it.
    engine->setMonitorFactory([](NetworkMonitor::Handler) { return std::unique_ptr<NetworkMonitor>(); });
    Upload u(std::nullopt, "root", std::nullopt, "q", 1, std::nullopt, std::nullopt, false, "q", clock.now());
    store->enqueue(u);
    UploadTransition t;
    t.pausedReason = PauseReason::quota;
    store->transition("q", UploadState::paused, t);
    engine->start(true);
    settle();
    // Each step is one tick of 30 seconds, so 119 of them make 59 minutes and 30 seconds, and the
    // next one completes the hour. Settling inside the loop lets each tick finish its work before
    // the clock moves again.
    for (int i = 1; i < 120; ++i) {
        clock.advance(std::chrono::seconds(30));
        settle();
    }
    EXPECT_EQ(engine->snapshot().ticks, 119);
    EXPECT_EQ(row("q").state, UploadState::paused);
    clock.advance(std::chrono::seconds(30));
    settle();
    // The row may already have gone further than queued by now, so the test asks only that it is
    // no longer paused.
    EXPECT_NE(row("q").state, UploadState::paused) << "the 120th tick resumes quota pauses";
}

TEST_F(Lifecycle, ComingBackOnlineResumesOfflinePausesAtOnceAndResetsTheirAttempts) {
    make();
    for (const auto& [id, reason] : std::vector<std::pair<std::string, PauseReason>>{
             {"off", PauseReason::offline}, {"quota", PauseReason::quota}}) {
        store->enqueue(Upload(std::nullopt, "root", std::nullopt, id, 1, std::nullopt, std::nullopt, false, id,
                              clock.now()));
        UploadTransition t;
        t.pausedReason = reason;
        // Both retry times lie 100 seconds ahead and the clock stands still, so a row that resumes
        // does so because of the network change and not because its wait ran out.
        t.retryAt = clock.now() + std::chrono::seconds(100);
        store->transition(id, UploadState::paused, t);
    }
    engine->networkChanged(false, false);
    EXPECT_EQ(row("off").state, UploadState::paused) << "going offline changes no row";
    EXPECT_FALSE(engine->snapshot().online);
    engine->networkChanged(true, false);
    EXPECT_EQ(row("off").state, UploadState::queued);
    EXPECT_EQ(row("off").attempts, 0);
    // Being online again says nothing about free space, so the quota row stays paused and keeps
    // its count of one attempt.
    EXPECT_EQ(row("quota").state, UploadState::paused);
    EXPECT_EQ(row("quota").attempts, 1);
}

TEST_F(Lifecycle, StopCancelsRunningUploadsChoresAndTheQuietKickAndWaitsForThem) {
    started(2);
    drive.hold("chunk");
    stageOver("o", "t", "x");  // target missing: goes on as a new file, held at its chunk
    drive.put("t", "old");
    ASSERT_TRUE(drive.waitHeld("chunk", 1));
    stageNew("late", "late.txt", "y");  // arms the quiet kick
    ASSERT_TRUE(engine->snapshot().quietKickPending);
    // The flag is set as the chore's last step. Finding it true right after stop() shows that stop
    // waited for the chore to end and did not merely ask it to.
    std::atomic<bool> choreEnded{false};
    engine->addChore([&](std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock l(m);
        // The predicate is always false and nobody notifies, so only a stop request can end this
        // wait. Without one the chore would hang, and stop() with it.
        cv.wait(l, stop, [] { return false; });
        choreEnded = true;
    });
    engine->stop();
    EXPECT_TRUE(choreEnded);
    EXPECT_EQ(drive.held("chunk"), 0) << "the held chunk was cancelled";
    Upload o = row("o");
    // The row stays in uploading with its session URL, which is what the next start needs to take
    // the upload up again instead of sending it from the beginning.
    EXPECT_EQ(o.state, UploadState::uploading) << "a cancelled run leaves its row to resume";
    EXPECT_TRUE(o.sessionURL);
    // Once stopped, the engine takes on no more work: a chore added now is never run, and a kick
    // leaves nothing running.
    engine->addChore([](std::stop_token) { ADD_FAILURE() << "a chore ran after stop"; });
    engine->kick(true);
    EXPECT_TRUE(engine->snapshot().running.empty());
}

TEST_F(Lifecycle, StartSweepsStagedFilesNoOpenRowOwns) {
    make();
    stageNew("keep", "k.txt", "k");
    std::filesystem::create_directories(staging());
    std::ofstream(staging() / "orphan") << "x";
    std::ofstream(staging() / "orphan.hdr") << "x";
    // This row is done but has a session and no result, so its outcome is open and its staged file
    // still has an owner. The state alone must not decide what is swept.
    store->enqueue(doneRow("abandoned", clock.now(), "https://s/9", std::nullopt));
    std::ofstream(staging() / "abandoned") << "x";
    // Holding the first call of the upload keeps "keep" from landing, after which its staged file
    // would rightly be gone before the checks below.
    drive.hold("start");
    engine->start(false);
    EXPECT_TRUE(std::filesystem::exists(staging() / "keep"));
    EXPECT_TRUE(std::filesystem::exists(staging() / "abandoned"));
    EXPECT_FALSE(std::filesystem::exists(staging() / "orphan"));
    EXPECT_FALSE(std::filesystem::exists(staging() / "orphan.hdr"));
    drive.release("start");
}

// The log sink is a free function with no state of its own, so the lines it gathers live at file
// scope. The mutex is there because log lines may come from the engine's threads.
std::mutex uploadLinesMutex;
std::vector<std::string> uploadLines;

void collectUploadLines(LogLevel, const std::string&, const std::string& category, const std::string& text) {
    std::lock_guard l(uploadLinesMutex);
    // Lines of other categories are dropped, or the exact count in the test below would depend on
    // unrelated logging.
    if (category == "uploads") uploadLines.push_back(text);
}

// The store was replaced (or lost its rows) while copies waited to upload: a whole
// copy that no row knows is the only one left of its edit. It is kept where the user
// can find it, under the name it was staged as, and the log says so; the files of a
// finished or cancelled upload, and a copy whose row was never written, still go.
TEST_F(Lifecycle, AStagedCopyNoRowKnowsIsKeptInTheRecoveredFolderAndLogged) {
    make();
    setKey(SymmetricKey::random());
    stageNew("lost", "report.txt", "the only copy");
    stageNew("lost2", "report.txt", "a second one");
    stageNew("slash", "a/b.txt", "named with a slash");
    stageNew("sealed", "sealed.txt", "to be encrypted", "root", true);
    stageNew("landed", "landed.txt", "landed");
    stageNew("cancelled", "cancelled.txt", "cancelled");
    engine->cancel("cancelled");
    // The finished state is written straight into the row, so no landing code runs and the staged
    // file stays behind.
    Upload landed = row("landed");
    landed.state = UploadState::done;  // landed; a crash came before its files went
    store->saveUpload(landed);
    std::ofstream(staging() / "half") << "a copy whose row was never written";
    // The engine is stopped and destroyed before the rows vanish, so it cannot react to their
    // loss. The next engine finds the copies already without rows, as after a store was replaced
    // between two runs.
    engine->stop();
    engine.reset();
    for (const char* id : {"lost", "lost2", "slash", "sealed"}) store->removeUpload(id);

    Logger::setSinkForTesting(collectUploadLines);
    // The files are checked without a settle, so the recovery has to be complete, and its log
    // lines written, by the time start returns. That is also why the sink can be taken out right
    // away.
    make().start(false);
    Logger::setSinkForTesting(nullptr);
    EXPECT_EQ(FileOps::readAll(recovered() / "report.txt"), "the only copy");
    // Both copies were staged as report.txt. The second gets a number before its extension, so
    // neither overwrites the other.
    EXPECT_EQ(FileOps::readAll(recovered() / "report (2).txt"), "a second one");
    // A slash cannot be part of a file name, so the look-alike U+2215 takes its place and the copy
    // does not end up in a subfolder "a".
    EXPECT_EQ(FileOps::readAll(recovered() / "a\u2215b.txt"), "named with a slash");
    EXPECT_EQ(FileOps::readAll(recovered() / "sealed.txt"), "to be encrypted") << "kept as the plain copy it was";
    std::set<std::string> kept;
    for (const auto& e : std::filesystem::directory_iterator(recovered())) kept.insert(e.path().filename().string());
    // The four are lost, lost2, slash and sealed. The landed, cancelled and half-written copies
    // must leave nothing here.
    EXPECT_EQ(kept.size(), 4u);
    // Only the owner may enter the folder, since it holds readable copies, even of a file that was
    // meant to be encrypted.
    EXPECT_EQ(std::filesystem::status(recovered()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_TRUE(std::filesystem::is_empty(staging()));
    std::lock_guard l(uploadLinesMutex);
    ASSERT_EQ(uploadLines.size(), 4u);
    for (const std::string& line : uploadLines) {
        EXPECT_NE(line.find("has no upload in the store; kept as"), std::string::npos) << line;
        EXPECT_NE(line.find(recovered().string()), std::string::npos) << line;
    }
    // The space after "lost" matters: without it the line about "lost2" would match too.
    EXPECT_NE(uploadLines[0].find("staged copy lost "), std::string::npos) << uploadLines[0];
    // The vector outlives the test, so it is emptied for a repeated run in the same process.
    uploadLines.clear();
}

}  // namespace
}  // namespace tarvel::testing

namespace tarvel::testing {
namespace {

// Adds nothing to the base class; it gives the factory a real object to return while the test
// makes the reports itself.
class FakeMonitor : public NetworkMonitor {};

TEST_F(Lifecycle, TheNetworkWatcherReportsReachAndMeteredPaths) {
    make();
    NetworkMonitor::Handler report;
    engine->setMonitorFactory([&](NetworkMonitor::Handler h) {
        // The engine's handler is moved out to the test, which then plays the part of the system
        // and reports whatever paths it likes.
        report = std::move(h);
        return std::make_unique<FakeMonitor>();
    });
    engine->start(true);
    ASSERT_TRUE(report);
    report(NetworkPath{false, false, false});
    EXPECT_FALSE(engine->snapshot().online);
    // A default path counts as reachable, so setting constrained alone brings the engine back
    // online and marks it metered in the same report.
    NetworkPath constrained;
    constrained.constrained = true;
    report(constrained);
    EXPECT_TRUE(engine->snapshot().online);
    EXPECT_TRUE(engine->snapshot().metered) << "a constrained path counts as metered";
}

TEST(NetworkMonitorSystem, ReportsThePathAtStartAndStopsCleanly) {
    std::atomic<int> reports{0};
    {
        // This is the platform's real monitor. It lives in an inner scope so that it is destroyed
        // before the counter its handler refers to.
        auto monitor = NetworkMonitor::system([&](const NetworkPath& p) {
            EXPECT_FALSE(p.constrained);
            ++reports;
        });
        // Waits at most 500 times 10 ms, about five seconds, and ends at the first report, so a
        // slow machine passes and a silent monitor fails instead of hanging.
        for (int i = 0; i < 500 && reports.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(reports.load(), 1);
}

}  // namespace
}  // namespace tarvel::testing

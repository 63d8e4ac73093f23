// Lanes, the one-per-file rules, the quiet period of new files, and resumes.
#include "EngineFixture.h"

#include <atomic>
#include <future>
#include <thread>

namespace tarvel::testing {
namespace {

class Scheduler : public EngineTest {
protected:
    // An encrypted stage of "slow.txt" (id "slow") held where it asks for the key, before
    // its row is written: it stands for a slow copy. begin() starts it and returns once it
    // is held; end() lets it finish.
    class HeldStage {
    public:
        explicit HeldStage(Scheduler& test) : test_(test) {
            test_.beforeKey = [this] {
                if (once_.exchange(true)) return;
                asked_.set_value();
                going_.wait();
            };
        }
        ~HeldStage() {
            if (stager_.joinable()) end();
            test_.beforeKey = {};
        }
        void begin() {
            const std::filesystem::path contents = test_.local("slow", "x");
            stager_ = std::thread([this, contents] {
                test_.engine->stage(contents, "root", "slow.txt", std::nullopt, std::nullopt, std::nullopt, true,
                                    std::nullopt, std::nullopt, "slow");
            });
            asked_.get_future().wait();
        }
        void end() {
            go_.set_value();
            stager_.join();
        }

    private:
        Scheduler& test_;
        std::promise<void> asked_, go_;
        std::shared_future<void> going_ = go_.get_future().share();
        std::atomic<bool> once_{false};
        std::thread stager_;
    };
};

TEST_F(Scheduler, OneKickFillsFourRegularAndSixSmallLanesInOrder) {
    make();
    drive.hold("start");
    for (int i = 0; i < 20; ++i) {
        const std::string id = "f" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        stageNew(id, id, bytes(i % 2 == 0 ? 5000000 : 100000));
        clock.advance(std::chrono::milliseconds(10));  // distinct creation times, oldest first
    }
    engine->start(false);
    ASSERT_TRUE(drive.waitHeld("start", 10));
    UploadEngine::Snapshot s = engine->snapshot();
    std::set<std::string> large = {"f00", "f02", "f04", "f06"};
    std::set<std::string> small = {"f01", "f03", "f05", "f07", "f09", "f11"};
    std::set<std::string> all = large;
    all.insert(small.begin(), small.end());
    EXPECT_EQ(s.running, all);
    EXPECT_EQ(s.laneIDs, small);
    drive.release("start");
}

TEST_F(Scheduler, OnlyNewFilesUpToOneMebibyteCountAsSmall) {
    struct Case {
        std::string id;
        int64_t size;
        bool overwrite;
        bool small;
    };
    const std::vector<Case> cases = {
        {"exact", 1048576, false, true},
        {"over", 1048577, false, false},
        {"tiny", 1, false, true},
        {"overwrite", 10, true, false},
    };
    make();
    drive.hold("start");
    for (const Case& c : cases) {
        if (c.overwrite) {
            drive.put("t-" + c.id, "old");
            stageOver(c.id, "t-" + c.id, bytes(size_t(c.size)), std::nullopt);
        } else {
            stageNew(c.id, c.id, bytes(size_t(c.size)));
        }
    }
    engine->start(false);
    ASSERT_TRUE(drive.waitHeld("start", int(cases.size())));
    UploadEngine::Snapshot s = engine->snapshot();
    for (const Case& c : cases) {
        EXPECT_TRUE(s.running.count(c.id)) << c.id;
        EXPECT_EQ(s.laneIDs.count(c.id) == 1, c.small) << c.id;
    }
    drive.release("start");
}

TEST_F(Scheduler, TwoEditsOfOneFileNeverRunAtOnce) {
    drive.put("t", "v1");
    make();
    drive.hold("start over t");
    stageOver("older", "t", "v2", std::nullopt);
    engine->start(false);
    ASSERT_TRUE(drive.waitHeld("start over t", 1));
    // A second edit queued while the first runs: running rows are kept, not retired.
    stageOver("newer", "t", "v3", std::nullopt);
    settle();
    EXPECT_EQ(engine->snapshot().running, (std::set<std::string>{"older"}));
    drive.release("start over t");
    settle();
    EXPECT_EQ(drive.content("t"), "v3");
    EXPECT_EQ(row("older").state, UploadState::done);
    EXPECT_EQ(row("newer").state, UploadState::done);
    EXPECT_EQ(drive.logged("start over t"), 2);
}

TEST_F(Scheduler, TwoNewFilesOfOneFolderAndNameNeverRunAtOnce) {
    drive.setFlags(true, true);  // a cloud that folds case: the two names are one
    started();
    drive.hold("start");
    stageNew("first", "Doc.txt", "one");
    ASSERT_TRUE(drive.waitHeld("start", 1));
    stageNew("second", "doc.TXT", "two");  // folds to the same name
    settle();
    EXPECT_EQ(engine->snapshot().running, (std::set<std::string>{"first"}));
    drive.release("start");
    settle();
    EXPECT_EQ(row("second").state, UploadState::done);
}

// Where the cloud keeps case the variants are two files: neither waits for the other,
// while an equal name (any composition) still does.
TEST_F(Scheduler, CaseVariantsRunAtOnceWhereTheCloudKeepsCase) {
    for (bool pathAddressed : {false, true}) {
        SCOPED_TRACE(pathAddressed ? "path-addressed" : "by id");
        const std::string p = pathAddressed ? "p" : "i";
        drive.setFlags(pathAddressed, false);
        started();
        drive.hold("start");
        stageNew(p + "first", p + "Caf\xC3\xA9.txt", "one");
        ASSERT_TRUE(drive.waitHeld("start", 1));
        stageNew(p + "variant", p + "CAF\xC3\x89.txt", "two");
        stageNew(p + "equal", p + "Cafe\xCC\x81.txt", "three");
        settle();
        EXPECT_EQ(engine->snapshot().running, (std::set<std::string>{p + "first", p + "variant"}));
        drive.release("start");
        settle();
        for (const char* id : {"first", "variant", "equal"}) EXPECT_EQ(row(p + id).state, UploadState::done) << id;
        engine->stop();
        engine.reset();
    }
}

TEST_F(Scheduler, TheQuietKickStartsNewFilesOnceTheyHaveRested) {
    started(2);
    drive.hold("start");
    std::map<int, int> startedAt;  // milliseconds -> uploads started by then
    for (int ms = 0; ms <= 7000; ms += 50) {
        if (ms % 500 == 0 && ms <= 4500) stageNew("q" + std::to_string(ms), "q" + std::to_string(ms), "x");
        settle();
        startedAt[ms] = int(engine->snapshot().running.size());
        clock.advance(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(startedAt[2000], 0);
    EXPECT_EQ(startedAt[2050], 1);
    EXPECT_EQ(startedAt[4000], 1);
    EXPECT_EQ(startedAt[4050], 5);
    EXPECT_EQ(startedAt[6000], 5);
    EXPECT_EQ(startedAt[6050], 9);
    EXPECT_EQ(startedAt[6500], 9);
    EXPECT_EQ(startedAt[6550], 10);
    EXPECT_FALSE(engine->snapshot().quietKickPending);
    drive.release("start");
}

// The quiet period runs from when the stage began, as the row's creation time says: a
// stage that took long (a big file's copy and syncs) does not add its time to the wait.
TEST_F(Scheduler, ANewFileRestsFromWhenItsStageBegan) {
    setKey(SymmetricKey::random());
    started(2);
    drive.hold("start");
    HeldStage slow(*this);
    slow.begin();
    clock.advance(std::chrono::milliseconds(1500));
    slow.end();
    advance(std::chrono::milliseconds(500));
    EXPECT_TRUE(engine->snapshot().running.empty());
    advance(std::chrono::milliseconds(100));  // 2.1 s after the stage began, 0.6 s after it ended
    EXPECT_EQ(engine->snapshot().running, (std::set<std::string>{"slow"}));
    drive.release("start");
}

// Stages that end out of order: one that began first and ended last must not pull the
// quiet kick back to its own start, or a file staged meanwhile would wait for an
// unrelated event.
TEST_F(Scheduler, AStageEndingLastDoesNotHoldBackANewerFile) {
    setKey(SymmetricKey::random());
    started(2);
    drive.hold("start");
    HeldStage slow(*this);
    clock.advance(std::chrono::milliseconds(500));
    slow.begin();  // began at 0.5 s
    clock.advance(std::chrono::milliseconds(500));
    stageNew("b", "b.txt", "b");  // 1 s
    clock.advance(std::chrono::milliseconds(1500));
    stageNew("c", "c.txt", "c");  // 2.5 s
    clock.advance(std::chrono::milliseconds(100));
    slow.end();  // the first stage ends at 2.6 s
    advance(std::chrono::milliseconds(2100));  // 4.7 s: c has rested
    EXPECT_EQ(engine->snapshot().running, (std::set<std::string>{"slow", "b", "c"}));
    drive.release("start");
}

// The quiet period is for small new files: a big one (a copy) starts as soon as it is
// staged, while a small one staged with it still rests.
TEST_F(Scheduler, ABigNewFileStartsWithoutTheQuietPeriod) {
    started(2);
    drive.hold("start");
    stageNew("small", "small.txt", bytes(size_t(UploadEngine::smallFileLimit)));
    stageNew("big", "big.bin", bytes(size_t(UploadEngine::smallFileLimit) + 1));
    settle();
    EXPECT_EQ(engine->snapshot().running, (std::set<std::string>{"big"}));
    advance(std::chrono::milliseconds(2100));
    EXPECT_EQ(engine->snapshot().running, (std::set<std::string>{"big", "small"}));
    drive.release("start");
}

TEST_F(Scheduler, AKickIgnoringTheQuietPeriodStartsAFreshNewFile) {
    started(2);
    drive.hold("start");
    stageNew("fresh", "fresh.txt", "x");
    clock.advance(std::chrono::seconds(1));
    engine->kick(false);
    EXPECT_TRUE(engine->snapshot().running.empty());
    engine->kick(true);
    EXPECT_EQ(engine->snapshot().running, (std::set<std::string>{"fresh"}));
    drive.release("start");
}

TEST_F(Scheduler, AMeteredPathHoldsUploadsBackOnlyWhenTheUserAskedFor) {
    started();
    engine->networkChanged(true, true);
    settings->setPauseOnMetered(true);
    stageNew("m", "m.txt", "x");
    settle();
    EXPECT_EQ(row("m").state, UploadState::queued) << "no row is marked paused";
    settings->setPauseOnMetered(false);
    engine->kick(false);
    settle();
    EXPECT_EQ(row("m").state, UploadState::done);
}

// The oldest queued rows may all have to wait (here: edits behind an older upload of
// their file that failed and waits for its retry time) while lanes are free: a row
// behind them, within the window of fresh rows, still starts.
TEST_F(Scheduler, RowsThatMustWaitAtTheHeadOfTheQueueHoldNothingBehindThem) {
    make();
    for (int i = 0; i < 12; ++i) {
        const std::string n = std::to_string(i);
        drive.put("t" + n, "v1");
        store->enqueue(Upload(std::nullopt, "root", "t" + n, "t" + n, 1, std::nullopt, 1, false, "older" + n,
                              clock.now()));
        UploadTransition t;
        t.retryAt = clock.now() + std::chrono::seconds(600);
        store->transition("older" + n, UploadState::failed, t);
        store->enqueue(Upload(local("newer" + n, "v2").string(), "root", "t" + n, "t" + n, 2, std::nullopt, 1, false,
                              "newer" + n, clock.now()));
        clock.advance(std::chrono::milliseconds(10));  // oldest first
    }
    stageNew("late", "late.txt", "x");
    drive.hold("start");
    engine->start(false);
    ASSERT_TRUE(drive.waitHeld("start", 1));
    EXPECT_EQ(engine->snapshot().running, (std::set<std::string>{"late"}));
    drive.release("start");
    settle();
    EXPECT_EQ(row("late").state, UploadState::done);
    EXPECT_EQ(row("newer0").state, UploadState::queued) << "still behind the failed upload of its file";
}

TEST_F(Scheduler, OnPathAddressedCloudsAPendingDeleteOfTheSameNameGatesANewFile) {
    drive.setFlags(true, true);  // folds case: "Name.txt" holds "name.txt"
    store->upsert({Item("old", "root", "Name.txt", std::nullopt, false, 1, "text/plain", std::nullopt, std::nullopt,
                        std::nullopt, false, false, std::nullopt, std::nullopt)},
                  false);
    store->queueDelete("old", false);
    drive.hold("get old");  // the delete stays in flight while the new file is offered
    started();
    ASSERT_TRUE(drive.waitHeld("get old", 1));
    stageNew("n", "name.txt", "x");
    engine->kick(true);
    EXPECT_EQ(engine->snapshot().gatedSlots, (std::set<std::string>{"n"}));
    EXPECT_TRUE(engine->snapshot().running.empty());
    drive.release("get old");
    settle();
    EXPECT_EQ(row("n").state, UploadState::done) << "the new file goes once the delete is done";
}

TEST_F(Scheduler, ResumeMovesOnlyDuePausesOfTheGivenReasons) {
    make();
    struct Case {
        std::string id;
        std::optional<PauseReason> reason;
        std::optional<int> retryIn;  // seconds
    };
    const std::vector<Case> rows = {
        {"quota", PauseReason::quota, std::nullopt},
        {"offAhead", PauseReason::offline, 10},
        {"offPast", PauseReason::offline, -1},
        {"none", std::nullopt, std::nullopt},
    };
    for (const Case& c : rows) {
        store->enqueue(Upload(std::nullopt, "root", std::nullopt, c.id, 1, std::nullopt, std::nullopt, false, c.id,
                              clock.now()));
        UploadTransition t;
        t.pausedReason = c.reason;
        if (c.retryIn) t.retryAt = clock.now() + std::chrono::seconds(*c.retryIn);
        store->transition(c.id, UploadState::paused, t);
    }
    engine->resume({PauseReason::quota, PauseReason::dailyCap}, false);
    EXPECT_EQ(row("quota").state, UploadState::queued);
    EXPECT_EQ(row("offAhead").state, UploadState::paused);
    engine->resume({PauseReason::offline}, false);
    EXPECT_EQ(row("offAhead").state, UploadState::paused);
    EXPECT_EQ(row("offPast").state, UploadState::queued);
    EXPECT_EQ(row("offPast").attempts, 1) << "not reset without now";
    engine->resume({PauseReason::offline, PauseReason::quota, PauseReason::dailyCap}, true);
    EXPECT_EQ(row("offAhead").state, UploadState::queued);
    EXPECT_EQ(row("offAhead").attempts, 0);
    EXPECT_EQ(row("none").state, UploadState::paused) << "only retry brings back a pause without reason";
    engine->retry("none");
    EXPECT_EQ(row("none").state, UploadState::queued);
    engine->retry("none");  // a queued row: nothing changes, no throw
    EXPECT_EQ(row("none").state, UploadState::queued);
}

// The cloud took the login again: failed uploads waiting for their retry time go at
// once; a failure for good and a pause stay as they are.
TEST_F(Scheduler, RetryWaitingQueuesOnlyFailuresWithARetryTime) {
    make();
    struct Case {
        std::string id;
        UploadState state;
        std::optional<int> retryIn;  // seconds
        UploadState after;
    };
    const std::vector<Case> rows = {
        {"signedOut", UploadState::failed, 600, UploadState::queued},
        {"due", UploadState::failed, -1, UploadState::queued},
        {"forGood", UploadState::failed, std::nullopt, UploadState::failed},
        {"paused", UploadState::paused, 600, UploadState::paused},
    };
    for (const Case& c : rows) {
        store->enqueue(Upload(std::nullopt, "root", std::nullopt, c.id, 1, std::nullopt, std::nullopt, false, c.id,
                              clock.now()));
        UploadTransition t;
        if (c.state == UploadState::paused) t.pausedReason = PauseReason::offline;
        if (c.retryIn) t.retryAt = clock.now() + std::chrono::seconds(*c.retryIn);
        store->transition(c.id, c.state, t);
    }
    const int before = notices.load();
    engine->retryWaiting();
    for (const Case& c : rows) EXPECT_EQ(row(c.id).state, c.after) << c.id;
    EXPECT_GT(notices.load(), before) << "the application hears of the queued rows";
    EXPECT_FALSE(row("signedOut").retryAt);
}

}  // namespace
}  // namespace tarvel::testing

// What wakes the create and delete queues, shown directly: each test holds virtual
// time still where the rule says work starts at once, so only the named trigger can
// have started it; and what flush waits for and when it gives up.
#include "QueueFixture.h"

#include "Platform/HttpSession.h"

#include <gtest/gtest.h>

namespace tarvel::testing {
namespace {

using namespace std::chrono_literals;

class QueueWake : public QueueTest {
protected:
    void restart(UploadEngine::PullFunction pull = {}) {
        if (engine) engine->stop();
        engine.reset();
        make(0, std::string("root"), std::move(pull)).start(false);
        settle();
    }
    std::string parentInCloud(const std::string& id) { return drive.get(id).parents.value().front(); }
    bool landed(const std::string& id) { return !inCloud(id) || parentInCloud(id) == "trash"; }
    int batches() {
        int n = 0;
        for (const std::string& call : drive.log()) n += call.starts_with("batch");
        return n;
    }
};

// ---- Delete passes -------------------------------------------------------------------

TEST_F(QueueWake, AQueuedDeleteWakesAPassOneSecondLaterAndLaterArrivalsDoNotPostponeIt) {
    restart();
    known("x", "root", "x", false);
    known("y", "root", "y", false);
    const double from = wallNow();
    engine->queueDelete("x", false, false);
    ASSERT_TRUE(engine->snapshot().wakeAt);
    EXPECT_NEAR(*engine->snapshot().wakeAt - from, 1, 0.01);
    advance(500ms);
    // A second arrival asks for a later wake: the armed, earlier one stays.
    engine->queueDelete("y", false, false);
    EXPECT_NEAR(*engine->snapshot().wakeAt - from, 1, 0.01);
    const int64_t passes = engine->snapshot().deletePasses;
    advance(400ms);
    EXPECT_EQ(engine->snapshot().deletePasses, passes) << "a pass ran before its wake";
    advance(150ms);
    EXPECT_GT(engine->snapshot().deletePasses, passes) << "the armed wake did not start a pass";
}

TEST_F(QueueWake, AnEarlierWakeReplacesALaterOne) {
    // Every pull is offline: after the first pass the wake is 2 s away.
    restart([](SystemTime, Duration, std::stop_token) { return PullOutcome::offline; });
    known("x", "root", "x", false);
    known("y", "root", "y", false);
    engine->queueDelete("x", false, false);
    advance(1050ms);
    ASSERT_EQ(engine->snapshot().pullFailures, 1);
    ASSERT_TRUE(engine->snapshot().wakeAt);
    EXPECT_NEAR(*engine->snapshot().wakeAt - wallNow(), 2, 0.06);
    const double asked = wallNow();
    engine->queueDelete("y", false, false);
    EXPECT_NEAR(*engine->snapshot().wakeAt - asked, 1, 0.01);
    const int64_t passes = engine->snapshot().deletePasses;
    advance(1050ms);
    EXPECT_GT(engine->snapshot().deletePasses, passes) << "the earlier wake did not run its pass";
}

TEST_F(QueueWake, ReleasingAnOpenFileStartsAPassAtOnceAndReleasingAnotherDoesNothing) {
    restart();
    known("x", "root", "x", false);
    engine->queueDelete("x", false, true);
    advance(5s, 250ms);
    ASSERT_EQ(parentInCloud("x"), "root");
    const UploadEngine::Snapshot before = engine->snapshot();
    engine->releaseOpen("other");
    settle();
    EXPECT_EQ(engine->snapshot().deletePasses, before.deletePasses);
    EXPECT_EQ(engine->snapshot().planDirty, before.planDirty);
    engine->releaseOpen("x");
    settle();  // no time passes: only the release can have started the pass
    EXPECT_EQ(parentInCloud("x"), "trash");
}

TEST_F(QueueWake, TheEndOfADeleteTaskStartsTheNextPass) {
    // A cloud that deletes for good runs one delete task at a time.
    drive.setFlags(true, true);
    restart();
    known("x", "root", "x", false);
    known("y", "root", "y", false);
    engine->queueDelete("x", false, false);
    engine->queueDelete("y", false, false);
    drive.hold("get");
    clock.advance(1100ms);
    ASSERT_TRUE(drive.waitHeld("get", 1));
    settle();
    EXPECT_EQ(drive.held("get"), 1) << "a second task ran beside the first";
    EXPECT_EQ(engine->snapshot().calls, 1);
    drive.release("get");
    settle();  // no time passes: the first task's end launches the second
    EXPECT_TRUE(landed("x"));
    EXPECT_TRUE(landed("y"));
}

TEST_F(QueueWake, ComingBackOnlineSendsAFailedDeleteBeforeItsRetryTime) {
    restart();
    known("x", "root", "x", false);
    drive.failNextCall("get x",
                       std::make_exception_ptr(TransportError(TransportError::Kind::cannotConnect, "offline")));
    engine->queueDelete("x", false, false);
    advance(1500ms);  // failed at 1 s; tried again at 3 s unless something wakes it
    ASSERT_EQ(drive.logged("get x"), 1);
    ASSERT_EQ(parentInCloud("x"), "root");
    engine->networkChanged(false, false);
    engine->networkChanged(true, false);
    advance(900ms);
    EXPECT_EQ(parentInCloud("x"), "trash");
}

// ---- Create passes -------------------------------------------------------------------

TEST_F(QueueWake, AFolderQueuedDuringAPassGoesInTheNextPassTheEndOfThisOneStarts) {
    restart();
    pendingFolder("a", "root", "a");
    drive.hold("batch");
    engine->kickCreates();
    ASSERT_TRUE(drive.waitHeld("batch", 1));
    pendingFolder("b", "root", "b");
    engine->kickCreates();
    settle();
    EXPECT_EQ(drive.held("batch"), 1) << "a second pass ran beside the first";
    drive.release("batch");
    settle();  // no time passes: the end of the first pass kicks the queue
    EXPECT_TRUE(inCloud("a"));
    EXPECT_TRUE(inCloud("b"));
    EXPECT_EQ(batches(), 2);
    EXPECT_EQ(count("pendingCreates"), 0);
}

TEST_F(QueueWake, AnEarlyCallerWaitsForThePassThatHoldsItsFolder) {
    restart();
    pendingFolder("a", "root", "a");
    drive.hold("batch");
    engine->kickCreates();
    ASSERT_TRUE(drive.waitHeld("batch", 1));
    auto ensured = beside([&] { engine->ensureCreated("a", UploadEngine::gateWait, {}); });
    advance(200ms);  // the caller polls; it must not send the folder again
    EXPECT_EQ(drive.held("batch"), 1);
    drive.release("batch");
    ASSERT_TRUE(advanceUntil(ensured, 2s));
    EXPECT_NO_THROW(ensured.get());
    EXPECT_EQ(batches(), 1) << "the folder was sent twice";
    EXPECT_TRUE(inCloud("a"));
}

TEST_F(QueueWake, NoCreatePassWhileOfflineAndOneAtOnceWhenTheNetworkReturns) {
    restart();
    engine->networkChanged(false, false);
    pendingFolder("a", "root", "a");
    engine->kickCreates();
    settle();
    EXPECT_EQ(batches(), 0);
    engine->networkChanged(true, false);
    settle();  // no time passes
    EXPECT_TRUE(inCloud("a"));
}

// ---- Flush ---------------------------------------------------------------------------

TEST_F(QueueWake, FlushWaitsForTheDeleteInFlightEvenWhenItsCallerIsCancelled) {
    restart();
    known("x", "root", "x", false);
    drive.hold("get x");
    engine->queueDelete("x", false, false);
    std::stop_source cancelled;
    cancelled.request_stop();
    const Duration from = clock.uptime();
    auto flushing = beside([&] { engine->flush(5s, cancelled.get_token()); });
    ASSERT_TRUE(drive.waitHeld("get x", 1));
    advance(1s, 100ms);
    EXPECT_EQ(flushing.wait_for(100ms), std::future_status::timeout) << "flush left a delete in flight";
    drive.release("get x");
    ASSERT_TRUE(advanceUntil(flushing, 1s, 20ms));
    flushing.get();
    EXPECT_LT(clock.uptime() - from, Duration(5s));
    EXPECT_EQ(parentInCloud("x"), "trash");
    EXPECT_FALSE(engine->snapshot().ignoreHolds);
}

TEST_F(QueueWake, FlushWithNothingToDoReturnsOnceItsPassEnded) {
    restart();
    const Duration from = clock.uptime();
    auto flushing = beside([&] { engine->flush(5s); });
    ASSERT_TRUE(advanceUntil(flushing, 1s, 20ms));
    flushing.get();
    EXPECT_LT(clock.uptime() - from, Duration(100ms)) << "flush waited for its deadline";
    EXPECT_FALSE(engine->snapshot().ignoreHolds);
}

TEST_F(QueueWake, FlushOnAStoppedEngineStartsNoPassAndReturnsAtOnce) {
    restart();
    engine->stop();
    const Duration from = clock.uptime();
    // Virtual time stands still: a flush that waited would never return.
    auto flushing = beside([&] { engine->flush(5s); });
    ASSERT_EQ(flushing.wait_for(10s), std::future_status::ready);
    flushing.get();
    EXPECT_EQ(clock.uptime(), from);
    EXPECT_FALSE(engine->snapshot().passing);
    EXPECT_FALSE(engine->snapshot().ignoreHolds);
}

}  // namespace
}  // namespace tarvel::testing

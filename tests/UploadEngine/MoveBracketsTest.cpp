// Move brackets and flush: deletes stay home while a rename is under way, and the
// unmount flush waits a bounded time.
#include "QueueFixture.h"

#include <gtest/gtest.h>

namespace tarvel::testing {
namespace {

using namespace std::chrono_literals;

class MoveBrackets : public QueueTest {};

TEST_F(MoveBrackets, NestedBracketsHoldDeletesUntilTheLastEnds) {
    started();
    settle();
    known("x", "root", "x", false);
    engine->beginMove({});
    engine->beginMove({});
    engine->queueDelete("x", false, false);
    advance(3s, 250ms);
    engine->endMove();
    advance(3s, 250ms);
    EXPECT_EQ(drive.logged("get x") + drive.logged("update x"), 0) << "one bracket is still open";
    EXPECT_EQ(engine->snapshot().pathMoves, 1);
    engine->endMove();
    advance(2s, 250ms);
    EXPECT_EQ(drive.get("x").parents->front(), "trash");
    engine->endMove();  // unmatched: stays at zero
    EXPECT_EQ(engine->snapshot().pathMoves, 0);
}

TEST_F(MoveBrackets, BeginMoveCancelsAndAwaitsTheDeleteInFlight) {
    started();
    settle();
    known("x", "root", "x", false);
    drive.hold("get x");
    engine->queueDelete("x", false, false);
    advance(1500ms, 250ms);
    ASSERT_EQ(drive.held("get x"), 1);
    engine->beginMove({});  // the held call gives up on its stop token
    UploadEngine::Snapshot s = engine->snapshot();
    EXPECT_TRUE(s.deleting.empty());
    EXPECT_EQ(s.calls, 0);
    drive.release("get x");
    // The cancelled attempt left no retry time: it goes as soon as the bracket ends.
    engine->endMove();
    advance(2s, 250ms);
    EXPECT_EQ(drive.get("x").parents->front(), "trash");
}

TEST_F(MoveBrackets, FlushSendsHeldDeletesAtOnce) {
    started();
    settle();
    known("d", "root", "d", true);
    known("f", "d", "f", false);
    engine->queueDelete("f", false, false);
    auto flushing = beside([&] { engine->flush(5s); });
    ASSERT_TRUE(advanceUntil(flushing, 5s, 20ms));
    flushing.get();
    EXPECT_EQ(drive.get("f").parents->front(), "trash");
    EXPECT_LT(clock.uptime(), Duration(1s)) << "the folder hold did not apply";
    EXPECT_FALSE(engine->snapshot().ignoreHolds);
}

TEST_F(MoveBrackets, FlushReturnsAtItsDeadlineWhileADeleteHangs) {
    started();
    settle();
    known("x", "root", "x", false);
    drive.hold("get x");
    engine->queueDelete("x", false, false);
    const Duration from = clock.uptime();
    auto flushing = beside([&] { engine->flush(5s); });
    ASSERT_TRUE(drive.waitHeld("get x", 1));
    ASSERT_TRUE(advanceUntil(flushing, 6s, 100ms));
    flushing.get();
    EXPECT_GE(clock.uptime() - from, Duration(5s));
    EXPECT_EQ(drive.held("get x"), 1) << "the delete goes on in the background";
    EXPECT_EQ(engine->snapshot().calls, 1);
    drive.release("get x");
    settle();
    EXPECT_EQ(drive.get("x").parents->front(), "trash");
}

}  // namespace
}  // namespace tarvel::testing

// Failure routing as one table, the retry wake-up, and bandwidth pacing.
#include "EngineFixture.h"

#include "CloudAccess/EngineError.h"
#include "Encryption/CryptoError.h"
#include "Platform/Cancelled.h"
#include "Platform/Database/Database.h"
#include "Platform/HttpSession.h"

#include <sqlite3.h>

#include <system_error>

namespace tarvel::testing {
namespace {

using Failures = EngineTest;

// Every case makes its own upload's start call fail once. The clock never moves here, so no retry
// falls due and each row rests in the state its first failure gave it.
TEST_F(Failures, EachErrorLeadsToItsState) {
    struct Case {
        std::string name;
        std::exception_ptr error;
        int64_t attempts;  // before the failure
        UploadState state;
        std::optional<PauseReason> reason;
        std::optional<double> retryLow;  // seconds ahead; none: no retry time
        std::optional<double> retryHigh;
        int64_t attemptsAfter;
        bool message;
    };
    auto e = [](auto error) { return std::make_exception_ptr(error); };
    using K = DriveError::Kind;
    // Failed rows that back off wait 2^attempts seconds, counted before the failure: 0 gives 1 s,
    // 3 gives 8 s, but 7 gives 64 s rather than 128 s. Offline pauses grow alike within a
    // one-second spread and reach 300 s at 9 attempts. A missing sign-in or key waits 600 s. Quota
    // and daily cap pauses leave the attempt count alone.
    const std::vector<Case> cases = {
        {"quota", e(DriveError(K::quotaExceeded)), 2, UploadState::paused, PauseReason::quota, {}, {}, 2, false},
        {"dailyCap", e(DriveError(K::dailyUploadCapReached)), 0, UploadState::paused, PauseReason::dailyCap, {}, {}, 0,
         false},
        {"offline0", e(TransportError(TransportError::Kind::cannotConnect, "refused")), 0, UploadState::paused,
         PauseReason::offline, 1, 2, 1, false},
        {"offline9", e(TransportError(TransportError::Kind::cannotResolve, "dns")), 9, UploadState::paused,
         PauseReason::offline, 300, 301, 10, false},
        {"lost", e(TransportError(TransportError::Kind::connectionLost, "reset")), 3, UploadState::paused,
         PauseReason::offline, 8, 9, 4, false},
        {"timedOut", e(TransportError(TransportError::Kind::timedOut, "idle")), 1, UploadState::failed, {}, 2, 2, 2,
         true},
        {"invalid", e(DriveError(K::invalidResponse)), 0, UploadState::failed, {}, 1, 1, 1, true},
        {"expired", e(DriveError(K::uploadSessionExpired)), 2, UploadState::failed, {}, 4, 4, 3, true},
        {"busy", e(EngineError(EngineError::Kind::busy)), 0, UploadState::failed, {}, 1, 1, 1, true},
        {"503-0", e(DriveError::http(503)), 0, UploadState::failed, {}, 1, 1, 1, true},
        {"503-3", e(DriveError::http(503)), 3, UploadState::failed, {}, 8, 8, 4, true},
        {"503-7", e(DriveError::http(503)), 7, UploadState::failed, {}, 64, 64, 8, true},
        {"rateLimit", e(DriveError::http(403, "rateLimitExceeded")), 0, UploadState::failed, {}, 1, 1, 1, true},
        {"signedOut", e(DriveError(K::signedOut)), 0, UploadState::failed, {}, 600, 600, 1, true},
        {"locked", e(EngineError(EngineError::Kind::locked)), 0, UploadState::failed, {}, 600, 600, 1, true},
        {"404", e(DriveError::http(404, "notFound", "File not found")), 0, UploadState::failed, {}, {}, {}, 1, true},
        {"crypto", e(CryptoError(CryptoError::Kind::badHeader)), 0, UploadState::failed, {}, {}, {}, 1, true},
        // Local failures pass: the database and the staged copy retry on the back-off.
        {"sqliteBusy", e(db::DatabaseError(SQLITE_BUSY, "database is locked")), 1, UploadState::failed, {}, 2, 2, 2,
         true},
        {"io", e(std::system_error(EIO, std::generic_category(), "read")), 0, UploadState::failed, {}, 1, 1, 1, true},
    };
    // Made but not started: a running engine could pick a row up before its attempts are seeded
    // below.
    make();
    for (const Case& c : cases) {
        const std::string id = "f-" + c.name;
        // Keyed by the upload's id, so each row meets its own error in whatever order the engine
        // starts them.
        drive.failNextCall("start " + id, c.error);
        Upload u = engine->stage(local(id, "x"), "root", id, std::nullopt, std::nullopt, std::nullopt, false,
                                 std::nullopt, std::nullopt, id);
        // The delay depends on earlier failures, so they are written into the row: "503-3" starts
        // at 3, waits 8 s and ends at 4.
        u.attempts = c.attempts;
        store->saveUpload(u);
    }
    engine->start(false);
    settle();
    for (const Case& c : cases) {
        Upload u = row("f-" + c.name);
        EXPECT_EQ(u.attempts, c.attemptsAfter) << c.name;
        EXPECT_EQ(u.state, c.state) << c.name;
        EXPECT_EQ(u.pausedReason, c.reason) << c.name;
        EXPECT_EQ(u.lastError.has_value(), c.message) << c.name;
        if (c.retryLow) {
            ASSERT_TRUE(u.retryAt) << c.name;
            // The manual clock still stands where the failure happened, so this difference is the
            // whole delay.
            double ahead = std::chrono::duration<double>(*u.retryAt - clock.now()).count();
            EXPECT_GE(ahead, *c.retryLow - 0.001) << c.name;
            // Failed rows must match to the millisecond, "503-3" between 7.999 and 8.001 s. Paused
            // rows get one more second at the top, so "offline0" passes from 0.999 up to 3 s.
            EXPECT_LE(ahead, *c.retryHigh + (c.reason ? 1.0 : 0.001)) << c.name;
        } else if (c.state == UploadState::failed) {
            EXPECT_FALSE(u.retryAt) << c.name;
        }
    }
}

}  // namespace
}  // namespace tarvel::testing

namespace tarvel::testing {
namespace {

TEST_F(Failures, ARunCancelledByStopLeavesTheRowAsItWasAndPostsNothing) {
    started();
    drive.hold("start c");
    stageNew("c", "c", "x");
    // The run must be inside its start call before stop(); otherwise there would be no run to
    // cancel.
    ASSERT_TRUE(drive.waitHeld("start c", 1));
    Upload before = row("c");
    const int seen = notices.load();
    engine->stop();
    // Compares the whole row, so a cancelled run may not count an attempt, record an error or
    // change the state.
    EXPECT_EQ(row("c"), before);
    EXPECT_EQ(notices.load(), seen);
}

TEST_F(Failures, AnOfflinePauseComesBackWhenItsRetryFallsDue) {
    started();
    // Fails one call only, so the resumed run gets through.
    drive.failNextCall("start w", std::make_exception_ptr(TransportError(TransportError::Kind::cannotConnect, "x")));
    stageNew("w", "w", "x");
    settle();
    ASSERT_EQ(row("w").state, UploadState::paused);
    // With no earlier attempts the offline wait is 1 to 2 s, which these 40 steps of 50 ms cover.
    advance(std::chrono::seconds(2));
    EXPECT_EQ(row("w").state, UploadState::done) << "the retry chore resumed it";
}

TEST_F(Failures, AFailedRowWithoutARetryTimeComesBackOnlyThroughRetry) {
    started();
    drive.failNextCall("start x", std::make_exception_ptr(DriveError::http(404)));
    stageNew("x", "x", "x");
    settle();
    // Two virtual minutes, far beyond the 1 s a first retryable failure waits, must not wake the
    // row.
    advance(std::chrono::seconds(120), std::chrono::seconds(1));
    EXPECT_EQ(row("x").state, UploadState::failed);
    engine->retry("x");
    settle();
    EXPECT_EQ(row("x").state, UploadState::done);
}

TEST_F(Failures, PacingAtAFixedRateSpacesChunksOfTwoLanes) {
    settings->setBandwidthMode(BandwidthMode::fixed(8));  // 1 MiB books 1.048576 s
    started();
    stageNew("a", "a", bytes(1048576));
    stageNew("b", "b", bytes(1048576, 'k'));
    settle();
    // Both lanes draw on one budget: each file is a single chunk, and the second waits although
    // its lane is free.
    EXPECT_EQ(drive.logged("chunk"), 1) << "the first chunk after an idle spell goes at once";
    // 1048 ms is 0.576 ms short of the booked time, and the next millisecond passes it, so the two
    // steps bracket the exact moment of release.
    clock.advance(std::chrono::milliseconds(1048));
    settle();
    EXPECT_EQ(drive.logged("chunk"), 1);
    clock.advance(std::chrono::milliseconds(1));
    settle();
    EXPECT_EQ(drive.logged("chunk"), 2);
    EXPECT_EQ(row("a").state, UploadState::done);
    EXPECT_EQ(row("b").state, UploadState::done);
}

TEST_F(Failures, AutomaticPacingWaitsForAMeasurement) {
    settings->setBandwidthMode(BandwidthMode::automatic());
    started();
    stageNew("a", "a", bytes(2000));
    stageNew("b", "b", bytes(2000));
    settle();
    // The clock has not moved, so neither chunk was made to wait while no rate is known.
    EXPECT_EQ(drive.logged("chunk"), 2);
}

// Not the same split as the retry times in the table above: an expired session and a busy engine
// get a retry time there, yet are not transient here.
TEST_F(Failures, TransientErrorsAreThoseWorthRetrying) {
    auto e = [](auto error) { return std::make_exception_ptr(error); };
    EXPECT_TRUE(isTransient(e(TransportError(TransportError::Kind::timedOut, ""))));
    EXPECT_TRUE(isTransient(e(Cancelled())));
    EXPECT_TRUE(isTransient(e(DriveError(DriveError::Kind::signedOut))));
    EXPECT_TRUE(isTransient(e(DriveError::http(429))));
    EXPECT_TRUE(isTransient(e(EngineError(EngineError::Kind::locked))));
    EXPECT_FALSE(isTransient(e(DriveError(DriveError::Kind::uploadSessionExpired))));
    EXPECT_FALSE(isTransient(e(DriveError::http(404))));
    EXPECT_FALSE(isTransient(e(EngineError(EngineError::Kind::busy))));
}

}  // namespace
}  // namespace tarvel::testing

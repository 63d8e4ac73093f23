/*
 * Checks the retry layer under the cloud HTTP calls. A verdict function turns a status and body
 * into ok, unauthorized, retry or fail, Backoff::delay picks the wait, and HTTPRetry::run ties
 * them together: get a token, send, judge the answer, then return, throw, refresh the token or
 * wait and send again. The fixture scripts the answers and records requests, token calls and
 * waits. The last tests cover what a run leaves behind: the Flag, the RetryWatch entry and the log
 * lines.
 */
#include "CloudAccess/AuthError.h"
#include "CloudAccess/Backoff.h"
#include "CloudAccess/HTTPRetry.h"
#include "CloudAccess/RetryWatch.h"
#include "Platform/Cancelled.h"
#include "Platform/Log.h"
#include "Platform/SecureRandom.h"
#include "fakes/RecordingClock.h"
#include "fakes/Thrown.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <variant>

namespace tarvel {
namespace {

using namespace std::chrono_literals;
using Backoff::Verdict;
using Kind = DriveError::Kind;

// Both strings are pasted in unescaped, so they must not contain quotes or backslashes. The code
// inside stays 403 whatever status a test pairs with it, because the verdict goes by the status
// passed beside the body.
std::string googleBody(const std::string& reason, const std::string& message) {
    return R"({"error":{"code":403,"message":")" + message + R"(","errors":[{"reason":")" + reason + R"("}]}})";
}

struct VerdictCase {
    int64_t status;
    std::string body;
    Verdict expected;
};

TEST(BackoffTest, GoogleVerdicts) {
    // 308 is ok because Google answers a resumable upload with it to ask for more bytes. 404 is
    // decided by status alone, even with a rate-limit reason in the body. A 403 is split by
    // reason, and with an unhelpful reason the message is searched without regard to case: "Upload
    // LIMIT" still means the daily cap. A body that isn't JSON leaves reason and message empty, an
    // empty errors list still yields the message, and of two reasons the first is taken.
    const VerdictCase cases[] = {
        {200, "", Verdict::ok()},
        {204, "", Verdict::ok()},
        {308, "", Verdict::ok()},
        {401, googleBody("authError", "x"), Verdict::unauthorized()},
        {404, googleBody("rateLimitExceeded", "x"), Verdict::fail(DriveError(Kind::notFound))},
        {403, googleBody("userRateLimitExceeded", "Slow down"),
         Verdict::retry(DriveError::http(403, "userRateLimitExceeded", "Slow down"))},
        {403, googleBody("storageQuotaExceeded", "full"), Verdict::fail(DriveError(Kind::quotaExceeded))},
        {403, googleBody("uploadLimitExceeded", "x"), Verdict::fail(DriveError(Kind::dailyUploadCapReached))},
        {403, googleBody("other", "You hit the Upload LIMIT today"), Verdict::fail(DriveError(Kind::dailyUploadCapReached))},
        {403, googleBody("insufficientFilePermissions", "no"),
         Verdict::fail(DriveError::http(403, "insufficientFilePermissions", "no"))},
        {403, "not json", Verdict::fail(DriveError::http(403))},
        {403, R"({"error":{"message":"m","errors":[]}})", Verdict::fail(DriveError::http(403, std::nullopt, "m"))},
        {503, "<html>", Verdict::retry(DriveError::http(503))},
        {500, googleBody("backendError", "Backend Error"), Verdict::retry(DriveError::http(500, "backendError", "Backend Error"))},
        {501, "", Verdict::fail(DriveError::http(501))},
        {400, R"({"error":{"message":"bad","errors":[{"reason":"invalid"},{"reason":"second"}]}})",
         Verdict::fail(DriveError::http(400, "invalid", "bad"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        EXPECT_EQ(Backoff::googleVerdict(c.status, c.body), c.expected);
    }
}

TEST(BackoffTest, DropboxVerdicts) {
    // Dropbox's error_summary serves as both reason and message of the resulting error, which is
    // why the expected values below repeat it.
    auto summary = [](const std::string& s) { return R"({"error_summary":")" + s + R"(","error":{}})"; };
    // Overload is reported as 429 whatever the server sent: 500, 503 and a 409 for too many write
    // operations all end up there. Path summaries are interpreted under 409, so the same not_found
    // text under 400 stays a plain HTTP error. Matching is case-sensitive: "Path/NOT_FOUND/" is
    // not taken as a missing file.
    const VerdictCase cases[] = {
        {200, "", Verdict::ok()},
        {401, "", Verdict::unauthorized()},
        {503, "", Verdict::retry(DriveError::http(429))},
        {500, summary("internal/"), Verdict::retry(DriveError::http(429, "internal/", "internal/"))},
        {429, summary("too_many_requests/"), Verdict::retry(DriveError::http(429, "too_many_requests/", "too_many_requests/"))},
        {409, summary("too_many_write_operations/.."),
         Verdict::retry(DriveError::http(429, "too_many_write_operations/..", "too_many_write_operations/.."))},
        {507, "", Verdict::fail(DriveError(Kind::quotaExceeded))},
        {409, summary("path/insufficient_space/"), Verdict::fail(DriveError(Kind::quotaExceeded))},
        {409, summary("path_lookup/not_found/."), Verdict::fail(DriveError(Kind::notFound))},
        {400, summary("path_lookup/not_found/."), Verdict::fail(DriveError::http(400, "path_lookup/not_found/.", "path_lookup/not_found/."))},
        {409, "", Verdict::fail(DriveError::http(409))},
        {501, "", Verdict::fail(DriveError::http(501))},
        {505, "", Verdict::fail(DriveError::http(505))},
        {409, summary("Path/NOT_FOUND/"), Verdict::fail(DriveError::http(409, "Path/NOT_FOUND/", "Path/NOT_FOUND/"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        EXPECT_EQ(Backoff::dropboxVerdict(c.status, c.body), c.expected);
    }
}

TEST(BackoffTest, DelayRanges) {
    struct Case {
        int64_t n;
        Duration low;
    };
    // The base wait is 2^n seconds, held at 64 s from n = 6 on, with up to 999 ms of random extra.
    // A negative n has a base of zero.
    for (auto c : {Case{0, 1s}, Case{1, 2s}, Case{5, 32s}, Case{6, 64s}, Case{9, 64s}, Case{-1, 0s}}) {
        // The extra part is random, so a single draw could land inside the range by luck.
        for (int i = 0; i < 50; ++i) {
            Duration d = Backoff::delay(c.n);
            EXPECT_GE(d, c.low) << c.n;
            EXPECT_LE(d, c.low + 999ms) << c.n;
        }
    }
    // A draw past the last whole block of 1000 is thrown away, not folded in.
    std::deque<uint16_t> draws = {65535, 64000, 63999};
    // The first two draws are discarded and 63999 is used: 63999 % 1000 = 999 ms on top of the 1 s
    // base for n = 0, giving 1999 ms. Folding in 65535 would have given 1535 ms.
    ScopedRandomSource source([&](void* out, size_t count) {
        ASSERT_EQ(count, sizeof(uint16_t));
        std::memcpy(out, &draws.front(), count);
        draws.pop_front();
    });
    EXPECT_EQ(Backoff::delay(0), 1999ms);
    // An empty queue shows that the two high values were drawn and rejected, not skipped.
    EXPECT_TRUE(draws.empty());
}

// One scripted answer: a status with a body, or a thrown transport error.
using Step = std::variant<std::pair<int, std::string>, TransportError>;

// The records stay in the fixture after a run so that tests can inspect them. They add up over
// several runs within one test unless the test clears them, while the script is replaced on each
// run.
class HTTPRetryTest : public ::testing::Test {
protected:
    HttpResponse runWith(std::vector<Step> script, bool bearer, int64_t attempts, HTTPRetry::VerdictFunction verdict) {
        // The script needs at least one step, since send reads the front without checking.
        steps_.assign(script.begin(), script.end());
        HttpRequest request{.method = "GET", .url = "https://api.example.test/drive/v3/files/abc"};
        auto token = [this](bool force) -> std::string {
            // Recorded before the error is thrown, so a failed token call is on record too. The
            // two token texts let a test see from the header whether a refresh took place.
            tokenCalls.push_back(force);
            if (tokenError) std::rethrow_exception(tokenError);
            return force ? "fresh-token" : "old-token";
        };
        auto send = [this](const HttpRequest& r) -> HttpResponse {
            // Recorded before the answer is played, so requests that end in a transport error
            // count as sent.
            sent.push_back(r);
            // Runs before the answer is known, so the hook sees the state left by earlier answers.
            if (onSend) onSend();
            Step step = steps_.front();
            // The last step stays in the queue and repeats. A script with a single 503 therefore
            // answers all eight attempts, while 503, 503, 200 fails twice and then succeeds.
            if (steps_.size() > 1) steps_.pop_front();
            if (auto* e = std::get_if<TransportError>(&step)) throw *e;
            auto [status, body] = std::get<0>(step);
            return HttpResponse{status, {}, body};
        };
        return HTTPRetry::run(request, bearer, attempts, token, verdict, send, {&clock, stop.get_token()});
    }

    std::deque<Step> steps_;
    std::vector<HttpRequest> sent;
    std::vector<bool> tokenCalls;
    std::exception_ptr tokenError;
    std::function<void()> onSend;
    testing::RecordingClock clock;
    std::stop_source stop;
};

// Expects the n-th wait to use delay(n), counting from zero: seven waits have bases of 1, 2, 4, 8,
// 16, 32 and 64 s. The count is asserted first because the loop indexes by it, and that ASSERT
// leaves only this helper, not the calling test.
void expectBackoffWaits(const std::vector<Duration>& sleeps, size_t count) {
    ASSERT_EQ(sleeps.size(), count);
    for (size_t n = 0; n < count; ++n) {
        Duration low = std::chrono::seconds(int64_t{1} << std::min<size_t>(n, 6));
        EXPECT_GE(sleeps[n], low) << n;
        EXPECT_LE(sleeps[n], low + 999ms) << n;
    }
}

TEST_F(HTTPRetryTest, GoogleNotFoundFailsAfterOneSend) {
    auto e = testing::thrownBy<DriveError>([&] { runWith({std::pair{404, googleBody("rateLimitExceeded", "x")}}, true, 8, Backoff::googleVerdict); });
    EXPECT_EQ(e, DriveError(Kind::notFound));
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_TRUE(clock.sleeps().empty());
    EXPECT_EQ(sent[0].headers, (HttpHeaders{{"Authorization", "Bearer old-token"}}));
}

TEST_F(HTTPRetryTest, GoogleRateLimitRetriesEightTimesWithGrowingWaits) {
    auto e = testing::thrownBy<DriveError>([&] {
        runWith({std::pair{403, googleBody("userRateLimitExceeded", "Rate Limit")}}, true, 8, Backoff::googleVerdict);
    });
    EXPECT_EQ(e, DriveError::http(403, "userRateLimitExceeded", "Rate Limit"));
    EXPECT_EQ(sent.size(), 8u);
    // The limit of eight counts sends, not retries, so there are seven waits between them and none
    // after the last failure.
    expectBackoffWaits(clock.sleeps(), 7);
    // Each send carries a fresh copy: one Authorization header, never piled up.
    for (const auto& r : sent) EXPECT_EQ(r.headers.size(), 1u);
}

TEST_F(HTTPRetryTest, GooglePermanentRedirectIsReturned) {
    auto response = runWith({std::pair{308, "range"}}, false, 1, Backoff::googleVerdict);
    EXPECT_EQ(response.status, 308);
    EXPECT_EQ(response.body, "range");
    // Without bearer the token source is not even asked. The 308 comes back as a response rather
    // than an error, so the caller can read it.
    EXPECT_TRUE(tokenCalls.empty());
    EXPECT_TRUE(sent[0].headers.empty());
}

TEST_F(HTTPRetryTest, RetriedAnswerThenSuccess) {
    auto response = runWith({std::pair{503, ""}, std::pair{503, ""}, std::pair{200, "ok"}}, true, 8, Backoff::googleVerdict);
    EXPECT_EQ(response.body, "ok");
    EXPECT_EQ(sent.size(), 3u);
    expectBackoffWaits(clock.sleeps(), 2);
}

TEST_F(HTTPRetryTest, DropboxOverloadEndsAs429) {
    auto e = testing::thrownBy<DriveError>([&] { runWith({std::pair{503, ""}}, true, 8, Backoff::dropboxVerdict); });
    // Callers see 429, not the 503 that was sent, because the error thrown at the end is the one
    // carried by the last verdict.
    EXPECT_EQ(e, DriveError::http(429));
    EXPECT_EQ(sent.size(), 8u);
    expectBackoffWaits(clock.sleeps(), 7);
}

TEST_F(HTTPRetryTest, DropboxUnknownServerErrorFailsAtOnce) {
    for (int status : {501, 505}) {
        auto e = testing::thrownBy<DriveError>([&] { runWith({std::pair{status, ""}}, true, 8, Backoff::dropboxVerdict); });
        EXPECT_EQ(e, DriveError::http(status));
    }
    // The list adds up over both statuses, so two means one send each.
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(HTTPRetryTest, OneAttemptThrowsTheFirstRetryableAnswer) {
    auto e = testing::thrownBy<DriveError>([&] { runWith({std::pair{429, ""}}, true, 1, Backoff::dropboxVerdict); });
    EXPECT_EQ(e, DriveError::http(429));
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(HTTPRetryTest, SecondUnauthorizedSignsOutAfterOneForcedRefresh) {
    // A 401 leads to one forced refresh and one resend, and these do not use up an attempt: even
    // with a limit of 1 there are two sends. A second 401 means the new token was refused as well,
    // so the run ends as signed out, without any wait.
    for (int64_t attempts : {1, 8}) {
        sent.clear();
        tokenCalls.clear();
        auto e = testing::thrownBy<DriveError>([&] { runWith({std::pair{401, ""}}, true, attempts, Backoff::googleVerdict); });
        EXPECT_EQ(e, DriveError(Kind::signedOut));
        EXPECT_EQ(tokenCalls, (std::vector<bool>{false, true}));
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[1].headers, (HttpHeaders{{"Authorization", "Bearer fresh-token"}}));
    }
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(HTTPRetryTest, RefreshedTokenIsUsedOnce) {
    auto response = runWith({std::pair{401, ""}, std::pair{200, "ok"}}, true, 1, Backoff::dropboxVerdict);
    EXPECT_EQ(response.body, "ok");
    EXPECT_EQ(tokenCalls, (std::vector<bool>{false, true}));
}

// With no token in play there is nothing to refresh, so the first 401 is final.
TEST_F(HTTPRetryTest, UnauthorizedWithoutBearerSignsOutAtOnce) {
    auto e = testing::thrownBy<DriveError>([&] { runWith({std::pair{401, ""}}, false, 8, Backoff::googleVerdict); });
    EXPECT_EQ(e, DriveError(Kind::signedOut));
    EXPECT_TRUE(tokenCalls.empty());
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(HTTPRetryTest, TokenErrors) {
    // An AuthError that says signed out is turned into the matching DriveError, so callers handle
    // one form. Other token errors, like the one below, come through as AuthError.
    tokenError = std::make_exception_ptr(AuthError(AuthError::Kind::signedOut));
    EXPECT_EQ(testing::thrownBy<DriveError>([&] { runWith({std::pair{200, ""}}, true, 8, Backoff::googleVerdict); }),
              DriveError(Kind::signedOut));
    tokenError = std::make_exception_ptr(AuthError::badResponse("boom"));
    EXPECT_THROW(runWith({std::pair{200, ""}}, true, 8, Backoff::googleVerdict), AuthError);
    // The token is fetched before the request goes out, so a failure there means nothing was sent.
    EXPECT_TRUE(sent.empty());
}

TEST_F(HTTPRetryTest, TransportErrorsAndTheFlag) {
    using TK = TransportError::Kind;
    struct Case {
        TK kind;
        int64_t attempts;
        size_t sends;
        bool flag;
    };
    // Timeouts and lost connections are retried up to the limit, while the other kinds stop after
    // one send even with eight attempts allowed. The flag stays down only where no connection was
    // made, that is when the name could not be resolved or the host not reached.
    const Case cases[] = {
        {TK::cannotResolve, 8, 1, false},
        {TK::cannotConnect, 8, 1, false},
        {TK::timedOut, 1, 1, true},
        {TK::timedOut, 3, 3, true},
        {TK::connectionLost, 2, 2, true},
        {TK::tls, 8, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        sent.clear();
        // A new flag for each row, since one raised by an earlier row would hide a row that fails
        // to raise its own.
        auto flag = std::make_shared<HTTPRetry::Flag>();
        HTTPRetry::Flag::Scope scope(flag);
        try {
            runWith({TransportError(c.kind, "x")}, true, c.attempts, Backoff::googleVerdict);
            ADD_FAILURE() << "no error";
        } catch (const TransportError& e) {
            EXPECT_EQ(e.kind(), c.kind);
        }
        EXPECT_EQ(sent.size(), c.sends);
        EXPECT_EQ(flag->done(), c.flag);
    }
}

TEST_F(HTTPRetryTest, TimeoutThenSuccess) {
    auto response = runWith({TransportError(TransportError::Kind::timedOut, "idle"), std::pair{200, "ok"}}, true, 8,
                            Backoff::googleVerdict);
    EXPECT_EQ(response.body, "ok");
    // A timeout is followed by the same growing waits as a retryable answer.
    expectBackoffWaits(clock.sleeps(), 1);
}

TEST_F(HTTPRetryTest, ServerErrorSetsTheFlagEvenWhenRetriedSuccessfully) {
    auto flag = std::make_shared<HTTPRetry::Flag>();
    HTTPRetry::Flag::Scope scope(flag);
    runWith({std::pair{502, ""}, std::pair{200, ""}}, true, 8, Backoff::googleVerdict);
    // The flag remembers the 502 although the run went on to succeed: a later good answer does not
    // lower it.
    EXPECT_TRUE(flag->done());

    auto clean = std::make_shared<HTTPRetry::Flag>();
    // The inner scope takes over from the one still open above, so this run reports to the new
    // flag. A 404 is a definite answer and leaves it down.
    HTTPRetry::Flag::Scope inner(clean);
    EXPECT_THROW(runWith({std::pair{404, ""}}, true, 8, Backoff::dropboxVerdict), DriveError);
    EXPECT_FALSE(clean->done());
}

TEST_F(HTTPRetryTest, RetryWatchIsMarkedOnlyWhileBackingOff) {
    auto watch = std::make_shared<RetryWatch>();
    RetryWatch::Scope scope(watch, "read-1");
    std::vector<std::optional<RetryWatch::Entry>> seen;
    // Samples the watch at each send, before the answer arrives, so an entry seen here was left by
    // an earlier failure in the same run.
    onSend = [&] { seen.push_back(watch->entry("read-1")); };

    runWith({std::pair{200, ""}}, true, 8, Backoff::googleVerdict);
    EXPECT_EQ(seen, (std::vector<std::optional<RetryWatch::Entry>>{std::nullopt}));

    seen.clear();
    runWith({std::pair{500, ""}, std::pair{500, ""}, std::pair{200, ""}}, true, 8, Backoff::googleVerdict);
    ASSERT_EQ(seen.size(), 3u);
    // The first send has no failure behind it yet, so the entry appears only from the second send
    // on, and it is gone once the run returns.
    EXPECT_FALSE(seen[0]);
    ASSERT_TRUE(seen[1] && seen[2]);
    EXPECT_EQ(seen[1]->calls, 1);  // begun once, not once per retry
    EXPECT_EQ(seen[2]->calls, 1);
    EXPECT_FALSE(watch->entry("read-1"));

    // Failures end the watch too.
    EXPECT_THROW(runWith({std::pair{500, ""}}, true, 2, Backoff::googleVerdict), DriveError);
    EXPECT_FALSE(watch->entry("read-1"));
}

TEST_F(HTTPRetryTest, StopDuringBackoffCancelsAndEndsTheWatch) {
    auto watch = std::make_shared<RetryWatch>();
    RetryWatch::Scope scope(watch, "k");
    // The stop comes during the first send, whose 503 is still delivered. The run then has to give
    // up at the wait and throw Cancelled instead of the DriveError, with no second send and no
    // entry left in the watch.
    onSend = [&] { stop.request_stop(); };
    EXPECT_THROW(runWith({std::pair{503, ""}}, true, 8, Backoff::googleVerdict), Cancelled);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_FALSE(watch->entry("k"));
}

// Kept outside the fixture because captureLog is a plain function with no object to write to. The
// lines outlive a test, so a test has to clear them before it starts.
std::vector<std::string> logged;
void captureLog(LogLevel, const std::string&, const std::string& category, const std::string& text) {
    logged.push_back(category + ": " + text);
}

// The answer's reason is what explains a failure: it is logged, its secrets are not.
TEST_F(HTTPRetryTest, LogsAnswersReasonsWithoutTokens) {
    logged.clear();
    // Redirects the log for the whole logger, not just for this test, so it has to be undone
    // below.
    Logger::setSinkForTesting(captureLog);
    EXPECT_THROW(runWith({std::pair{401, R"({"error": "invalid_token", "access_token": "secret-body"})"}}, true, 1,
                         Backoff::googleVerdict),
                 DriveError);
    // Put back ahead of the ASSERT that follows, which could leave the test early. The
    // EXPECT_THROW above does not return on failure, so this line is still reached.
    Logger::setSinkForTesting(nullptr);
    ASSERT_EQ(logged.size(), 4u);  // two answers, each at debug and error level
    EXPECT_TRUE(logged[0].starts_with("http: GET api.example.test 401 token ")) << logged[0];
    // The URL's path and the access_token value are masked, while the host, the status and the
    // error field stay readable.
    EXPECT_EQ(logged[1],
              R"(http: GET api.example.test <private> → 401: {"error": "invalid_token", "access_token": "<private>"})");
    // The first send carried old-token and the resend fresh-token, so both are searched for in
    // every line, along with the secret from the body.
    for (const auto& line : logged) {
        EXPECT_EQ(line.find("old-token"), std::string::npos) << line;
        EXPECT_EQ(line.find("fresh-token"), std::string::npos) << line;
        EXPECT_EQ(line.find("secret-body"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace tarvel

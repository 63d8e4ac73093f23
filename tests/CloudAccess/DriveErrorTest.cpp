/*
 * Checks what DriveError tells the user and its callers, and how RetryWatch tracks operations that
 * are being retried. An HTTP error holds a status, an optional reason and an optional message: the
 * message goes into the user's text, while status and reason decide the errno and whether a retry
 * makes sense. RetryWatch counts begin and end calls per key, and its Scope binds a watch and a
 * key to the current thread.
 */
#include "CloudAccess/DriveError.h"
#include "CloudAccess/RetryWatch.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tarvel {
namespace {

using Kind = DriveError::Kind;

TEST(DriveErrorTest, UserMessages) {
    EXPECT_EQ(DriveError::http(503, std::nullopt, "Backend Error").errorDescription(),
              "your cloud answered with an error (503: backend error). please try again.");
    EXPECT_EQ(DriveError::http(503).errorDescription(), "your cloud answered with an error (503). please try again.");
    // The reason is not shown to the user: with a reason but no message, only the status stands in
    // the brackets.
    EXPECT_EQ(DriveError::http(404, "notFound").errorDescription(), "your cloud answered with an error (404). please try again.");
    // Lower-casing has to handle letters beyond ASCII, À to à and Ü to ü, which a byte-wise
    // tolower in the C locale would leave as they are.
    EXPECT_EQ(DriveError::http(403, "x", "ÀB Ünique").errorDescription(),
              "your cloud answered with an error (403: àb ünique). please try again.");
    EXPECT_STREQ(DriveError(Kind::signedOut).what(), "your cloud signed tarvel drive out. reconnect to keep syncing.");
    EXPECT_EQ(DriveError(Kind::quotaExceeded).errorDescription(), "your cloud storage is full.");
    EXPECT_EQ(DriveError(Kind::dailyUploadCapReached).errorDescription(),
              "google drive's daily upload limit is reached. uploads carry on tomorrow.");
    EXPECT_EQ(DriveError(Kind::notFound).errorDescription(), "that file isn't in your cloud any more.");
    EXPECT_EQ(DriveError(Kind::uploadSessionExpired).errorDescription(), "the upload expired. it starts again on its own.");
    EXPECT_EQ(DriveError(Kind::invalidResponse).errorDescription(),
              "your cloud sent an answer tarvel drive couldn't read. please try again.");
    EXPECT_EQ(DriveError(Kind::changedSinceBase).errorDescription(),
              "the file changed in your cloud meanwhile. your edit is saved as a conflict copy next to it.");
}

TEST(DriveErrorTest, PosixCodesAndRetryable) {
    struct Case {
        DriveError error;
        std::optional<int> posix;
        bool retryable;
    };
    // EACCES needs both the right status and an exact reason: "permissionDenied" counts with 403
    // but not with 401, and "PermissionDenied" does not count at all. A 403 is retryable only in
    // the two rate-limit rows. The 500 row stays retryable with an arbitrary reason, while 501 and
    // 505 are final.
    const Case cases[] = {
        {DriveError(Kind::quotaExceeded), ENOSPC, false},
        {DriveError(Kind::notFound), std::nullopt, false},
        {DriveError(Kind::signedOut), std::nullopt, false},
        {DriveError::http(403, "insufficientFilePermissions"), EACCES, false},
        {DriveError::http(403, "permissionDenied"), EACCES, false},
        {DriveError::http(403, "sftpReadOnly"), EACCES, false},
        {DriveError::http(403, "appNotAuthorizedToFile"), EACCES, false},
        {DriveError::http(403, "PermissionDenied"), std::nullopt, false},
        {DriveError::http(403, "rateLimitExceeded"), std::nullopt, true},
        {DriveError::http(403, "userRateLimitExceeded"), std::nullopt, true},
        {DriveError::http(403), std::nullopt, false},
        {DriveError::http(409, "path/no_write_permission/.."), EACCES, false},
        {DriveError::http(409, "path/not_found/.."), std::nullopt, false},
        {DriveError::http(401, "permissionDenied"), std::nullopt, false},
        {DriveError::http(429), std::nullopt, true},
        {DriveError::http(500, "anything"), std::nullopt, true},
        {DriveError::http(502), std::nullopt, true},
        {DriveError::http(503), std::nullopt, true},
        {DriveError::http(504), std::nullopt, true},
        {DriveError::http(501), std::nullopt, false},
        {DriveError::http(505), std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.error.status()) + " " + c.error.reason().value_or("-"));
        EXPECT_EQ(c.error.posixCode(), c.posix);
        EXPECT_EQ(c.error.isRetryable(), c.retryable);
    }
}

TEST(DriveErrorTest, Equality) {
    EXPECT_EQ(DriveError::http(500, "r", "m"), DriveError::http(500, "r", "m"));
    EXPECT_NE(DriveError::http(500, "r", "m"), DriveError::http(500, "r"));
    // A missing reason and an empty one are different values, so they must not compare equal.
    EXPECT_NE(DriveError::http(500, std::nullopt, "m"), DriveError::http(500, "", "m"));
    EXPECT_NE(DriveError(Kind::notFound), DriveError(Kind::signedOut));
}

TEST(RetryWatchTest, CountsNestedLoopsPerKey) {
    RetryWatch watch;
    SystemTime t1{std::chrono::seconds(100)}, t2{std::chrono::seconds(200)};
    watch.begin("k", t1);
    // The second begin raises the count to 2 but leaves the start time alone. After one end the
    // entry is {1, t1}, so the time is that of the outermost loop and t2 is not kept.
    watch.begin("k", t2);
    watch.end("k");
    EXPECT_EQ(watch.entry("k"), (RetryWatch::Entry{1, t1}));
    watch.end("k");
    EXPECT_FALSE(watch.entry("k"));
    // One end too many is ignored. The count must not drop below zero, or the next begin would be
    // cancelled out.
    watch.end("k");
    EXPECT_FALSE(watch.entry("k"));
    EXPECT_FALSE(watch.entry("other"));
}

TEST(RetryWatchTest, ScopesBindPerThreadAndNest) {
    auto watch = std::make_shared<RetryWatch>();
    EXPECT_FALSE(RetryWatch::current());
    {
        RetryWatch::Scope outer(watch, "a");
        {
            RetryWatch::Scope inner(watch, "b");
            EXPECT_EQ(RetryWatch::current()->key, "b");
            // The binding belongs to the thread that made the Scope, so a new thread starts with
            // none. Work moved to another thread needs its own Scope there.
            std::thread([] { EXPECT_FALSE(RetryWatch::current()); }).join();
        }
        // Leaving the inner scope brings back the outer binding instead of clearing it.
        EXPECT_EQ(RetryWatch::current()->key, "a");
    }
    EXPECT_FALSE(RetryWatch::current());
}

}  // namespace
}  // namespace tarvel

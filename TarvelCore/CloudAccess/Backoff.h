// What every retry loop shares: the verdicts that read Google Drive's and Dropbox's
// answers, the back-off delay, and the tests for retryable answers and for network
// errors that never reached a host. Pure functions (delay draws random bytes); safe
// from any thread.
#pragma once

#include "CloudAccess/DriveError.h"
#include "Platform/Clock.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel::Backoff {

// What an answer means to the HTTP runner.
struct Verdict {
    enum class Kind {
        retry,         // back off and send again while attempts remain, else throw `error`
        fail,          // throw `error` at once
        ok,            // hand the answer to the caller
        unauthorized,  // refresh the token once and send again; a second time, signed out
    };
    Kind kind = Kind::ok;
    std::optional<DriveError> error;  // retry and fail only

    static Verdict retry(DriveError e) { return {Kind::retry, std::move(e)}; }
    static Verdict fail(DriveError e) { return {Kind::fail, std::move(e)}; }
    static Verdict ok() { return {Kind::ok, std::nullopt}; }
    static Verdict unauthorized() { return {Kind::unauthorized, std::nullopt}; }

    friend bool operator==(const Verdict&, const Verdict&) = default;
};

// 429, 500, 502, 503, 504; and 403 with reason "rateLimitExceeded" or
// "userRateLimitExceeded" (exact). An absent reason counts as empty.
bool isRetryable(int64_t status, const std::optional<std::string>& reason);

// Google Drive: 2xx and 308 ok, 401 unauthorized, 404 notFound, then the error
// body's first reason and message decide.
Verdict googleVerdict(int64_t status, std::string_view body);

// Dropbox: 2xx ok, 401 unauthorized; overload answers are retried as status 429 with
// the error summary as reason and message.
Verdict dropboxVerdict(int64_t status, std::string_view body);

// 2^n seconds for n in 0...6, 64 s above, 0 below zero; plus 0 to 999 random
// milliseconds (uniform, no modulo bias).
Duration delay(int64_t n);

// A transport error that never reached a host (refused, unreachable, name lookup).
bool isHostUnreachable(const std::exception_ptr& error);

}  // namespace tarvel::Backoff

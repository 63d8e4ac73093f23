#include "CloudAccess/Backoff.h"

#include "Platform/HttpSession.h"
#include "Platform/SecureRandom.h"
#include "Platform/UnicodeText.h"
#include "Platform/JsonInput.h"

#include <nlohmann/json.hpp>

namespace tarvel::Backoff {

namespace {

struct ErrorDetails {
    std::optional<std::string> reason;
    std::optional<std::string> message;
};

// Google's body: {"error": {"message": ..., "errors": [{"reason": ...}]}}. A body
// that does not decode gives neither; that is no error of its own.
ErrorDetails googleDetails(std::string_view body) {
    auto doc = JsonInput::parseOrDiscarded(body);
    if (!doc.is_object()) return {};
    auto error = doc.find("error");
    if (error == doc.end() || !error->is_object()) return {};
    ErrorDetails d;
    if (auto m = error->find("message"); m != error->end() && !m->is_null()) {
        if (!m->is_string()) return {};
        d.message = m->get<std::string>();
    }
    if (auto errors = error->find("errors"); errors != error->end() && !errors->is_null()) {
        if (!errors->is_array()) return {};
        for (const auto& e : *errors) {
            if (!e.is_object()) return {};
            if (auto r = e.find("reason"); r != e.end() && !r->is_null() && !r->is_string()) return {};
        }
        if (!errors->empty()) {
            const auto& first = errors->front();
            if (auto r = first.find("reason"); r != first.end() && r->is_string()) d.reason = r->get<std::string>();
        }
    }
    return d;
}

// Dropbox's body: {"error_summary": ...}.
std::optional<std::string> dropboxSummary(std::string_view body) {
    auto doc = JsonInput::parseOrDiscarded(body);
    if (!doc.is_object()) return std::nullopt;
    auto s = doc.find("error_summary");
    if (s == doc.end() || !s->is_string()) return std::nullopt;
    return s->get<std::string>();
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

}  // namespace

bool isRetryable(int64_t status, const std::optional<std::string>& reason) {
    switch (status) {
        case 429: case 500: case 502: case 503: case 504:
            return true;
        case 403: {
            std::string r = reason.value_or("");
            return r == "rateLimitExceeded" || r == "userRateLimitExceeded";
        }
        default:
            return false;
    }
}

Verdict googleVerdict(int64_t status, std::string_view body) {
    if ((status >= 200 && status <= 299) || status == 308) return Verdict::ok();
    if (status == 401) return Verdict::unauthorized();
    if (status == 404) return Verdict::fail(DriveError(DriveError::Kind::notFound));
    auto [reason, message] = googleDetails(body);
    if (isRetryable(status, reason)) return Verdict::retry(DriveError::http(status, reason, message));
    if (status == 403) {
        if (reason == "storageQuotaExceeded") return Verdict::fail(DriveError(DriveError::Kind::quotaExceeded));
        if ((reason && reason->starts_with("uploadLimit")) || (message && contains(lowercased(*message), "upload limit")))
            return Verdict::fail(DriveError(DriveError::Kind::dailyUploadCapReached));
    }
    return Verdict::fail(DriveError::http(status, reason, message));
}

Verdict dropboxVerdict(int64_t status, std::string_view body) {
    if (status >= 200 && status <= 299) return Verdict::ok();
    if (status == 401) return Verdict::unauthorized();
    auto summary = dropboxSummary(body);
    switch (status) {
        case 429: case 500: case 502: case 503: case 504:
            return Verdict::retry(DriveError::http(429, summary, summary));
        default:
            break;
    }
    if (summary) {
        if (contains(*summary, "too_many_write_operations")) return Verdict::retry(DriveError::http(429, summary, summary));
        if (status == 507 || contains(*summary, "insufficient_space"))
            return Verdict::fail(DriveError(DriveError::Kind::quotaExceeded));
        if (status == 409 && contains(*summary, "not_found")) return Verdict::fail(DriveError(DriveError::Kind::notFound));
        return Verdict::fail(DriveError::http(status, summary, summary));
    }
    if (status == 507) return Verdict::fail(DriveError(DriveError::Kind::quotaExceeded));
    return Verdict::fail(DriveError::http(status));
}

Duration delay(int64_t n) {
    int64_t seconds = n < 0 ? 0 : n > 6 ? 64 : (int64_t{1} << n);
    // Rejection sampling over 16-bit draws keeps the 1000 values equally likely.
    uint16_t draw = 0;
    do {
        fillRandom(&draw, sizeof draw);
    } while (draw >= 64000);
    return std::chrono::seconds(seconds) + std::chrono::milliseconds(draw % 1000);
}

bool isHostUnreachable(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const TransportError& e) {
        return e.kind() == TransportError::Kind::cannotConnect || e.kind() == TransportError::Kind::cannotResolve;
    } catch (...) {
        return false;
    }
}

}  // namespace tarvel::Backoff

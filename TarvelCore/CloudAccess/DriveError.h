// The one error every cloud backend throws for what a cloud can answer: an HTTP error
// without a case of its own, a lost sign-in, full storage, Google Drive's daily upload
// limit, a missing item, an expired upload session, an unreadable answer, and an edit
// that lost a race against a change made elsewhere.
//
// `errorDescription()` (also `what()`) is the text shown to the user; `posixCode()`
// is the errno the file system answers with, when there is one. An immutable value;
// safe to pass between threads.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace tarvel {

class DriveError : public std::exception {
public:
    enum class Kind {
        http,
        signedOut,
        quotaExceeded,
        dailyUploadCapReached,
        notFound,
        uploadSessionExpired,
        invalidResponse,
        changedSinceBase,
    };

    // Any case but http. REQUIRES: kind != Kind::http (use DriveError::http).
    explicit DriveError(Kind kind);
    // An error status without a case of its own. `reason` is the provider's
    // machine-readable reason, `message` its human-readable text.
    static DriveError http(int64_t status, std::optional<std::string> reason = std::nullopt,
                           std::optional<std::string> message = std::nullopt);

    Kind kind() const { return kind_; }
    int64_t status() const { return status_; }                          // http only, else 0
    const std::optional<std::string>& reason() const { return reason_; }  // http only
    const std::optional<std::string>& message() const { return message_; }

    // The user message; the reason is never part of it.
    std::string errorDescription() const;
    const char* what() const noexcept override { return description_.c_str(); }

    // ENOSPC for full storage, EACCES for permission refusals; none otherwise.
    std::optional<int> posixCode() const;
    // Only http errors whose status and reason Backoff::isRetryable accepts.
    bool isRetryable() const;

    friend bool operator==(const DriveError& a, const DriveError& b) {
        return a.kind_ == b.kind_ && a.status_ == b.status_ && a.reason_ == b.reason_ && a.message_ == b.message_;
    }

private:
    DriveError(Kind kind, int64_t status, std::optional<std::string> reason, std::optional<std::string> message);

    Kind kind_;
    int64_t status_ = 0;
    std::optional<std::string> reason_;
    std::optional<std::string> message_;
    std::string description_;
};

// Whether `error` holds a DriveError of kind notFound (the item is gone).
inline bool isNotFound(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const DriveError& e) {
        return e.kind() == DriveError::Kind::notFound;
    } catch (...) {
        return false;
    }
}

}  // namespace tarvel

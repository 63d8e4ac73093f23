#include "CloudAccess/DriveError.h"

#include "CloudAccess/Backoff.h"
#include "Platform/UnicodeText.h"

#include <array>
#include <cerrno>
#include <string_view>

namespace tarvel {

DriveError::DriveError(Kind kind) : DriveError(kind, 0, std::nullopt, std::nullopt) {}

DriveError::DriveError(Kind kind, int64_t status, std::optional<std::string> reason, std::optional<std::string> message)
    : kind_(kind), status_(status), reason_(std::move(reason)), message_(std::move(message)) {
    description_ = errorDescription();
}

DriveError DriveError::http(int64_t status, std::optional<std::string> reason, std::optional<std::string> message) {
    return DriveError(Kind::http, status, std::move(reason), std::move(message));
}

std::string DriveError::errorDescription() const {
    switch (kind_) {
        case Kind::http: {
            std::string text = "your cloud answered with an error (" + std::to_string(status_);
            if (message_) text += ": " + lowercased(*message_);
            return text + "). please try again.";
        }
        case Kind::signedOut: return "your cloud signed tarvel drive out. reconnect to keep syncing.";
        case Kind::quotaExceeded: return "your cloud storage is full.";
        case Kind::dailyUploadCapReached: return "google drive's daily upload limit is reached. uploads carry on tomorrow.";
        case Kind::notFound: return "that file isn't in your cloud any more.";
        case Kind::uploadSessionExpired: return "the upload expired. it starts again on its own.";
        case Kind::invalidResponse: return "your cloud sent an answer tarvel drive couldn't read. please try again.";
        case Kind::changedSinceBase:
            return "the file changed in your cloud meanwhile. your edit is saved as a conflict copy next to it.";
    }
    return {};
}

std::optional<int> DriveError::posixCode() const {
    if (kind_ == Kind::quotaExceeded) return ENOSPC;
    if (kind_ != Kind::http || !reason_) return std::nullopt;
    static constexpr std::array<std::string_view, 5> refusals = {
        "permissionDenied", "sftpReadOnly", "insufficientFilePermissions", "insufficientPermissions",
        "appNotAuthorizedToFile"};
    if (status_ == 403) {
        for (auto r : refusals)
            if (*reason_ == r) return EACCES;
    }
    if (status_ == 409 && reason_->find("no_write_permission") != std::string::npos) return EACCES;
    return std::nullopt;
}

bool DriveError::isRetryable() const { return kind_ == Kind::http && Backoff::isRetryable(status_, reason_); }

}  // namespace tarvel

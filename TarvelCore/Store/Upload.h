// One staged upload: a row of the table "uploads", with its state machine.
//
// UploadState moves forward one step at a time (queued, uploading, committing, done);
// any state but done may fail or pause (again); only failed and paused go back to
// queued; done is final. Plain values.
#pragma once

#include "Platform/Clock.h"
#include "Platform/Database/Database.h"

#include <optional>
#include <string>

namespace tarvel {

class Columns;

enum class UploadState { queued, uploading, committing, done, failed, paused };
enum class PauseReason { quota, dailyCap, metered, user, offline };

std::string rawValue(UploadState s);
std::optional<UploadState> uploadStateFromRaw(std::string_view text);
std::string rawValue(PauseReason r);
std::optional<PauseReason> pauseReasonFromRaw(std::string_view text);

// Whether a row in state `from` may move to `to`.
bool canTransition(UploadState from, UploadState to);

struct Upload {
    std::string id;
    std::optional<std::string> localPath;
    std::string parentId;
    std::optional<std::string> targetDriveId;
    std::string name;
    int64_t size = 0;
    std::optional<std::string> mime;
    UploadState state = UploadState::queued;
    std::optional<std::string> sessionURL;
    int64_t offset = 0;
    int64_t attempts = 0;
    std::optional<std::string> lastError;
    std::optional<SystemTime> retryAt;
    std::optional<PauseReason> pausedReason;
    SystemTime createdAt{};
    std::optional<int64_t> baseVersion;
    bool encrypt = false;
    std::optional<std::string> resultDriveId;
    std::optional<int64_t> resultVersion;
    bool renamedLate = false;
    std::optional<std::string> baseHash;
    std::optional<std::string> resultHash;
    bool cancelRequested = false;
    std::optional<std::string> props;

    Upload() = default;
    // A new queued upload with no session, offset 0 and nothing else set.
    Upload(std::optional<std::string> localPath, std::string parentId, std::optional<std::string> targetDriveId,
           std::string name, int64_t size, std::optional<std::string> mime, std::optional<int64_t> baseVersion,
           bool encrypt, std::string id, SystemTime createdAt);

    static constexpr const char* databaseTableName = "uploads";

    // Throws db::DatabaseError when the state or pause text is not one of the cases.
    static Upload fromRow(const db::Statement& row);
    Columns columns() const;
    void insert(db::Connection& c) const;
    void update(db::Connection& c) const;

    friend bool operator==(const Upload&, const Upload&) = default;
};

}  // namespace tarvel

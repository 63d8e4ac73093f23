/*
 * Translates uploads between the table's text and typed values, and holds the rule for state
 * changes. A row comes in through fromRow, which refuses unknown words, and goes out through
 * columns, which insert and update share. The rule is separate: neither of them consults
 * canTransition, so a caller that changes a state has to ask first.
 */
#include "Store/Upload.h"

#include "Store/RowCodec.h"

#include <array>

namespace tarvel {

namespace {
// The position is the enum's value, so the order must match UploadState, and kReasons must match
// PauseReason. The words are also what rows hold: changing one makes fromRow throw on existing
// rows.
constexpr std::array<const char*, 6> kStates = {"queued", "uploading", "committing", "done", "failed", "paused"};
constexpr std::array<const char*, 5> kReasons = {"quota", "dailyCap", "metered", "user", "offline"};
}  // namespace

std::string rawValue(UploadState s) { return kStates[static_cast<size_t>(s)]; }
std::string rawValue(PauseReason r) { return kReasons[static_cast<size_t>(r)]; }

// The match is exact, including case: "done" is found at index 3 and becomes UploadState::done,
// while "Done" gives none.
std::optional<UploadState> uploadStateFromRaw(std::string_view text) {
    for (size_t i = 0; i < kStates.size(); ++i)
        if (text == kStates[i]) return static_cast<UploadState>(i);
    return std::nullopt;
}

std::optional<PauseReason> pauseReasonFromRaw(std::string_view text) {
    for (size_t i = 0; i < kReasons.size(); ++i)
        if (text == kReasons[i]) return static_cast<PauseReason>(i);
    return std::nullopt;
}

bool canTransition(UploadState from, UploadState to) {
    using S = UploadState;
    // This test must come first, or the next line would let a finished upload fail or pause.
    if (from == S::done) return false;
    // Repeats are allowed here, such as failed to failed, which the switch refuses for the other
    // states: queued to queued is false.
    if (to == S::failed || to == S::paused) return true;
    switch (to) {
        case S::queued: return from == S::failed || from == S::paused;
        // A failed or paused upload cannot resume directly; it has to pass through queued again.
        case S::uploading: return from == S::queued;
        case S::committing: return from == S::uploading;
        case S::done: return from == S::committing;
        default: return false;
    }
}

Upload::Upload(std::optional<std::string> localPath_, std::string parentId_, std::optional<std::string> targetDriveId_,
               std::string name_, int64_t size_, std::optional<std::string> mime_, std::optional<int64_t> baseVersion_,
               bool encrypt_, std::string id_, SystemTime createdAt_)
    : id(std::move(id_)),
      localPath(std::move(localPath_)),
      parentId(std::move(parentId_)),
      targetDriveId(std::move(targetDriveId_)),
      name(std::move(name_)),
      size(size_),
      mime(std::move(mime_)),
      createdAt(createdAt_),
      baseVersion(baseVersion_),
      encrypt(encrypt_) {}

// Columns are looked up by name, so their order in the query does not matter, but the row must
// carry all of them.
Upload Upload::fromRow(const db::Statement& row) {
    RowReader r(row);
    Upload u;
    u.id = r.text("id");
    u.localPath = r.optText("localPath");
    u.parentId = r.text("parentId");
    u.targetDriveId = r.optText("targetDriveId");
    u.name = r.text("name");
    u.size = r.int64("size");
    u.mime = r.optText("mime");
    std::string state = r.text("state");
    auto parsedState = uploadStateFromRaw(state);
    // An unknown word is an error rather than a default, since guessing queued could start an
    // upload again.
    if (!parsedState) throw db::DatabaseError(SQLITE_MISMATCH, "unknown upload state " + state);
    u.state = *parsedState;
    u.sessionURL = r.optText("sessionURL");
    u.offset = r.int64("offset");
    u.attempts = r.int64("attempts");
    u.lastError = r.optText("lastError");
    u.retryAt = r.optDate("retryAt");
    // NULL means no pause reason and is accepted whatever the state; only an unknown word throws.
    if (auto reason = r.optText("pausedReason")) {
        auto parsed = pauseReasonFromRaw(*reason);
        if (!parsed) throw db::DatabaseError(SQLITE_MISMATCH, "unknown pause reason " + *reason);
        u.pausedReason = parsed;
    }
    u.createdAt = r.date("createdAt");
    u.baseVersion = r.optInt64("baseVersion");
    u.encrypt = r.flag("encrypt");
    u.resultDriveId = r.optText("resultDriveId");
    u.resultVersion = r.optInt64("resultVersion");
    u.renamedLate = r.flag("renamedLate");
    u.baseHash = r.optText("baseHash");
    u.resultHash = r.optText("resultHash");
    u.cancelRequested = r.flag("cancelRequested");
    u.props = r.optText("props");
    return u;
}

// Must stay in step with fromRow: a field missing here would not be saved, and the names must be
// the same in both.
Columns Upload::columns() const {
    Columns c;
    c.add("id", id)
        .add("localPath", localPath)
        .add("parentId", parentId)
        .add("targetDriveId", targetDriveId)
        .add("name", name)
        .add("size", size)
        .add("mime", mime)
        .add("state", rawValue(state))
        .add("sessionURL", sessionURL)
        .add("offset", offset)
        .add("attempts", attempts)
        .add("lastError", lastError)
        .add("retryAt", retryAt)
        .add("pausedReason", pausedReason ? std::optional<std::string>(rawValue(*pausedReason)) : std::nullopt)
        .addDate("createdAt", createdAt)
        .add("baseVersion", baseVersion)
        .addFlag("encrypt", encrypt)
        .add("resultDriveId", resultDriveId)
        .add("resultVersion", resultVersion)
        .addFlag("renamedLate", renamedLate)
        .add("baseHash", baseHash)
        .add("resultHash", resultHash)
        .addFlag("cancelRequested", cancelRequested)
        .add("props", props);
    return c;
}

void Upload::insert(db::Connection& c) const { columns().insert(c, databaseTableName); }
// The row is found by this value's id, and the whole set of columns is handed over, so an old copy
// would put back old values in fields changed since it was read.
void Upload::update(db::Connection& c) const { columns().update(c, databaseTableName, "id", id); }

}  // namespace tarvel

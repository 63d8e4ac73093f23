// A local Google Drive for tests and end-to-end runs: a real HTTP server on
// 127.0.0.1 (a FakeServer) that follows the public Drive REST API v3 for what the
// Google Drive client sends, with the state of one account's drive:
//   GET    /drive/v3/files                q (DriveSearch), pageSize (1..1000),
//          orderBy, fields (FieldSelection), opaque pageToken
//   POST   /drive/v3/files                metadata-only create (folders), ids from
//   GET    /drive/v3/files/generateIds
//   GET    /drive/v3/files/{id}           metadata, or alt=media with Range (206
//          exact bytes, 200 whole, 416 past the end)
//   PATCH  /drive/v3/files/{id}           name, appProperties merge (null deletes),
//          trashed, modifiedTime, addParents/removeParents; version grows on every change
//   DELETE /drive/v3/files/{id}           for good, with everything below
//   POST   /drive/v3/files/{id}/permissions
//   GET    /drive/v3/changes/startPageToken, /drive/v3/changes
//   GET    /drive/v3/about                numbers as strings, no limit when unlimited
//   POST   /upload/drive/v3/files?uploadType=resumable, PATCH .../files/{id}: a session
//          URL in Location; PUT <session> with Content-Range: 308 with Range while
//          incomplete (non-final chunks kept in multiples of 256 KiB), 201 (new file)
//          or 200 (new content) with the file when complete, "bytes */T" asks.
// Errors carry Google's body {"error":{"code","message","errors":[{"reason",...}]}}.
// Every request but session PUTs must carry an accepted bearer token (else 401).
// As the service does, it refuses JSON bodies sent without "Content-Type:
// application/json", app properties over 124 bytes (key plus value), metadata
// fields of the wrong kind (at session open too), and hides files this app did not
// make from tokens without whole-drive access (isAppAuthorized false for them).
//
// Besides the FakeServer's own switches (scripted answers with failNext, stalls,
// truncated static bodies) it has switches of its own: Range ignored, media bodies
// cut short or stalled mid-body, answers lost after the change was made, sessions
// that keep fewer bytes or expire (404/410), page sizes capped, a storage limit, a
// daily upload limit and a latency per request.
// Thread-safe: tests seed, inspect and flip switches while the server answers.
#pragma once

#include "Platform/Clock.h"
#include "fakes/FakeServer.h"
#include "fakes/FieldSelection.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarvel::testing {

class FakeGoogleDrive {
public:
    struct Options {
        std::string email = "user@example.test";
        std::optional<int64_t> storageLimit;  // bytes; none: unlimited
        // Bearer tokens the server accepts; `acceptToken`, when set, decides instead
        // (e.g. FakeOAuthServer::isValidAccessToken).
        std::set<std::string> acceptedTokens{"fake-access-token"};
        std::function<bool(const std::string& token)> acceptToken;
        // The times files get; must outlive the server. Two changes never get the same
        // time: a change within the same millisecond as the last one gets a later one.
        const Clock* clock = &Clock::system();
        // Which accepted tokens reach the whole drive; unset: none (every token is
        // limited to the files this app made).
        std::function<bool(const std::string& token)> wholeDrive;
    };
    // The most bytes of one app property, key and value together (UTF-8).
    static constexpr size_t maxPropertyBytes = 124;

    static constexpr int64_t chunkGranularity = 256 * 1024;
    static constexpr const char* folderMimeType = "application/vnd.google-apps.folder";

    struct Permission {
        std::string id;
        std::string type;
        std::string role;
    };

    // One object of the drive as the server keeps it.
    struct File {
        std::string id;
        std::string name;
        std::string mimeType;
        std::vector<std::string> parents;
        std::map<std::string, std::string> appProperties;
        bool trashed = false;  // explicitly; children of a trashed folder count as trashed too
        bool ownedByMe = true;
        bool canEdit = true;
        bool lastModifiedByMe = true;
        std::string ownerEmail;
        int64_t version = 1;
        SystemTime createdTime;
        SystemTime modifiedTime;
        std::string content;
        std::string md5Hex;  // of `content`, kept up to date by the server
        std::vector<Permission> permissions;
        bool byThisApp = true;  // made through this app (else seen only with whole-drive access)

        bool isFolder() const { return mimeType == folderMimeType; }
        bool hasContent() const { return mimeType.rfind("application/vnd.google-apps.", 0) != 0; }
    };

    // What a test puts into the drive.
    struct NewItem {
        std::string name;
        std::optional<std::string> parent;  // none: the top of My Drive
        std::map<std::string, std::string> appProperties;
        std::string content;
        std::string mimeType = "application/octet-stream";  // files only
        bool ownedByMe = true;  // false: shared by someone else, readable only
        std::optional<SystemTime> createdTime;
        bool trashed = false;
        bool byThisApp = true;  // false: made on the web or by another app
    };

    FakeGoogleDrive();
    explicit FakeGoogleDrive(Options options);
    // Stops the server (releasing stalled answers) before the state goes.
    ~FakeGoogleDrive();
    FakeGoogleDrive(const FakeGoogleDrive&) = delete;
    FakeGoogleDrive& operator=(const FakeGoogleDrive&) = delete;

    FakeServer& server() { return server_; }
    // The API host to configure ("TDGoogleAPIURL" or DriveClient's apiHost).
    std::string baseURL() const { return server_.baseURL(); }
    // The id of the top of My Drive ("root" is accepted for it too).
    const std::string& rootId() const { return rootId_; }

    // --- State ---

    std::string addFolder(NewItem item);
    std::string addFile(NewItem item);
    std::optional<File> file(const std::string& id) const;
    // Direct children, trashed ones included, oldest first.
    std::vector<File> children(const std::string& parent) const;
    // Files (not folders) below `folder`, at any depth, that are not trashed and sit in
    // no trashed folder. Copies nothing: cheap enough to poll while uploads land.
    int filesBelow(const std::string& folder) const;
    // Changes made by another device: trash, delete for good, new content.
    void trashElsewhere(const std::string& id);
    // Takes an item back out of the trash.
    void restoreElsewhere(const std::string& id);
    void removeElsewhere(const std::string& id);
    // A second parent, as files made before Google's one-parent rule still have (the
    // API itself refuses to add one).
    void addParentElsewhere(const std::string& id, const std::string& parent);
    void editElsewhere(const std::string& id, const std::string& content);
    void acceptToken(const std::string& token);
    void rejectToken(const std::string& token);
    // Open upload sessions and what each holds; none for an unknown URL.
    std::optional<int64_t> sessionPersisted(const std::string& sessionURL) const;
    size_t openSessions() const;
    // The storage in use by this account's own files.
    int64_t usage() const;

    // --- Switches ---

    void setStorageLimit(std::optional<int64_t> limit);
    // The daily upload allowance in bytes (none: unlimited); sessions that would pass
    // it are refused with 403 uploadLimitExceeded.
    void setDailyUploadLimit(std::optional<int64_t> limit);
    // Answers hold at most this many entries whatever pageSize asks (none: no cap).
    void setMaxPageSize(std::optional<int> size);
    // Media reads answer 200 with the whole file although a Range was asked.
    void setIgnoreRange(bool ignore);
    // The next `times` media answers send `bytes` bytes and then drop the connection.
    void cutMediaNext(size_t bytes, int times = 1);
    // The next media answer sends `bytes` bytes and then waits for releaseMedia().
    void stallMediaNext(size_t bytes);
    bool waitForMediaStall(std::chrono::milliseconds limit = std::chrono::seconds(10));
    void releaseMedia();
    // The next `times` requests to `path` (any method) are carried out, and then
    // their answer is lost: the connection drops before any byte of the body.
    void loseAnswerNext(const std::string& path, int times = 1);
    // The next chunk a session receives keeps at most `bytes` of what was sent
    // (before the 256 KiB rounding of a non-final chunk).
    void keepAtMostNext(int64_t bytes);
    // Every open upload session answers `status` (404 or 410) from now on.
    void expireUploadSessions(int status = 404);
    // Every request waits this long before it is answered (benchmarks).
    void setLatency(std::chrono::milliseconds latency);
    // The next `times` requests to `path` are refused with Google's error body
    // (FakeServer::failNext), with "Retry-After" when given.
    void failNext(const std::string& path, int status, const std::string& reason, const std::string& message = "",
                  std::optional<int> retryAfterSeconds = std::nullopt, int times = 1);

    // Google's error body.
    static std::string errorBody(int status, const std::string& reason, const std::string& message);

private:
    struct Session {
        std::optional<std::string> target;  // the file whose content is replaced
        nlohmann::json metadata;
        std::string mime;
        std::optional<int64_t> declared;  // X-Upload-Content-Length
        bool wholeDrive = false;          // the access of the token that opened it
        std::string fields;
        std::string received;
        std::optional<std::string> fileId;  // once complete
        int deadStatus = 0;
    };
    struct Change {
        std::string fileId;
        SystemTime time;
    };
    struct Refusal {
        int status;
        std::string reason;
        std::string message;
        std::string location;
    };
    using Request = FakeServer::Request;
    using Response = httplib::Response;

    void route(const std::string& method, const std::string& pattern, bool authorised,
               std::function<void(const Request&, Response&)> handler);

    void list(const Request& r, Response& res);
    void create(const Request& r, Response& res);
    void generateIds(const Request& r, Response& res);
    void getFile(const Request& r, Response& res);
    void patchFile(const Request& r, Response& res);
    void deleteFile(const Request& r, Response& res);
    void createPermission(const Request& r, Response& res);
    void startPageToken(const Request& r, Response& res);
    void changes(const Request& r, Response& res);
    void about(const Request& r, Response& res);
    void openSession(const Request& r, Response& res);
    void putSession(const Request& r, Response& res);
    void media(const std::string& id, const Request& r, Response& res);

    // REQUIRES: mutex_ held for these.
    std::string newId();
    SystemTime tick();
    File* find(const std::string& id);
    const File* find(const std::string& id) const;
    // Whether the request's token reaches the whole drive, and what it can see.
    bool wholeDrive(const Request& r) const;
    static bool visible(const File& file, bool wholeDrive) { return wholeDrive || file.byThisApp; }
    void setTrashedElsewhere(const std::string& id, bool trashed);
    File* findFor(const std::string& id, bool wholeDrive);
    bool inTrash(const File& file) const;
    nlohmann::json fileJSON(const File& file) const;
    int64_t usageLocked() const;
    void logChange(const std::string& id);
    std::string insert(File file);
    void removeTree(const std::string& id);
    std::optional<Refusal> finish(Session& session, std::string& fileId, bool& created);
    // The new file a create request or a session's metadata describes, defaults
    // filled in (its id stays reserved until taken); a refusal when it cannot be made.
    std::optional<Refusal> describeNewFile(const nlohmann::json& metadata, const std::string& mime, bool wholeDrive,
                                           File& file);
    // Applies {"key": "value" | null, ...}; false (nothing changed) on a wrong kind or
    // a property over maxPropertyBytes.
    static bool mergeProperties(std::map<std::string, std::string>& properties, const nlohmann::json& changes);
    // The refusal of metadata whose fields have the wrong kind (or unreadable values).
    static std::optional<Refusal> checkMetadata(const nlohmann::json& metadata);
    // The refusal of a non-empty body not sent as JSON.
    static std::optional<Refusal> checkJSONBody(const Request& r);

    // The "fields" selection asked for (or the default; none means required),
    // checked against `shape`; none after a refusal was written.
    std::optional<FieldSelection> fieldsFor(const Request& r, Response& res, const nlohmann::json& shape,
                                            const char* defaultFields);
    static void refuse(Response& res, const Refusal& refusal);

    Options options_;
    FakeServer server_;
    std::string rootId_;

    mutable std::mutex mutex_;
    std::condition_variable mediaChanged_;
    std::map<std::string, File> files_;
    std::vector<std::string> order_;  // ids in creation order
    std::set<std::string> reservedIds_;
    std::vector<Change> changes_;     // the change feed; a page token is an index into it
    std::map<std::string, Session> sessions_;
    uint64_t counter_ = 0;
    SystemTime now_;
    int64_t uploadedToday_ = 0;
    std::optional<int64_t> dailyUploadLimit_;
    std::optional<int> maxPageSize_;
    bool ignoreRange_ = false;
    size_t cutAfter_ = 0;
    int cutTimes_ = 0;
    std::optional<size_t> stallAfter_;
    bool mediaStalled_ = false;
    uint64_t mediaReleases_ = 0;
    bool stopping_ = false;
    std::map<std::string, int> loseAnswers_;
    std::optional<int64_t> keepAtMost_;
    std::chrono::milliseconds latency_{0};
};

}  // namespace tarvel::testing

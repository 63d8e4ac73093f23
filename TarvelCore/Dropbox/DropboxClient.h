// The Dropbox backend: one client per connected Dropbox account, speaking the
// Dropbox API v2 behind the backend contract. Items are known to the rest of the
// system by id; Dropbox addresses them by path and accepts its own ids ("id:...")
// wherever it expects a path. Three id forms exist: the drive root
// ("dbx-root:" + account id, Dropbox path ""), Dropbox's own ids, and provisional
// ids ("/.td-new-" + upper-case UUID) for folders the volume made before Dropbox
// has them; those are bound to real ids in the store's alias table and keep being
// the local ids for good (answers map real ids back onto them).
//
// Requests run as DropboxTransport says (Dropbox verdict, 8 attempts), except
// upload-session calls (one attempt, a 409 read by the caller) and the shared-link
// creation (a 409 read by the caller). Failures are DriveError values, the
// transport's TransportError, EngineError busy for a provisional id whose folder is
// not in Dropbox yet, and Cancelled when `stop` ends a wait.
//
// Small new uploads end in one shared "finish_batch_v2" request per batch of up to
// 1000 commits, sent by a worker thread of the client; each uploader waits for its
// own entry, after telling CommitWait that only the shared commit is left. A batch
// waits for the uploads the caller announced as coming (expectCommits), never on a
// timer, so a burst of small files shares one request and a lone file goes at once.
//
// Thread-safe: the caches (root id, id <-> path, provisional -> real) and the commit
// queue sit behind one mutex that is never held across a request or a wait; any
// number of threads may call at once.
#pragma once

#include "CloudAccess/CloudDrive.h"
#include "CloudAccess/HTTPRetry.h"
#include "Dropbox/DropboxRecords.h"
#include "Dropbox/DropboxTransport.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace tarvel {

class MetadataStore;

class DropboxClient final : public CloudDrive {
public:
    struct Options {
        std::string apiHost;              // empty: ServiceURLs::dropboxAPI()
        std::string contentHost;          // empty: ServiceURLs::dropboxContent()
        Clock* clock = &Clock::system();  // back-off sleeps, folder-job polls, commit retries
        // How long a background folder batch may stay in progress before its group
        // fails with a transient error (the create queue then tries again).
        Duration folderJobDeadline = std::chrono::minutes(5);
    };
    // The id the store knew for an item at a lower-case Dropbox path (for deleted
    // entries of the change feed, which carry only a path).
    using DeletedID = std::function<std::optional<std::string>(const std::string& lowerPath)>;

    static constexpr int64_t uploadChunkSize = 33'554'432;
    static constexpr size_t maxBatch = 1000;
    // Sends of one commit that Dropbox turned away as too busy, before the error stands.
    static constexpr int maxCommitTries = 7;

    // Makes no request. `store` may be none (then provisional ids cannot resolve).
    DropboxClient(HttpSession& session, HTTPRetry::TokenFunction token, DeletedID deletedID,
                  std::shared_ptr<MetadataStore> store);
    DropboxClient(HttpSession& session, HTTPRetry::TokenFunction token, DeletedID deletedID,
                  std::shared_ptr<MetadataStore> store, Options options);
    // Cancels every waiting commit (Cancelled) and joins the worker threads.
    ~DropboxClient() override;
    DropboxClient(const DropboxClient&) = delete;
    DropboxClient& operator=(const DropboxClient&) = delete;

    using CloudDrive::createFolder;
    using CloudDrive::findOrCreateRoot;

    // --- Listing and lookups ---
    FileList list(const std::string& parent, const std::optional<std::string>& pageToken, std::stop_token stop = {}) override;
    // The root id gives the drive root (findOrCreateRoot); "dbx-all:" ids are refused.
    DriveFile get(const std::string& id, std::stop_token stop = {}) override;

    // --- Folders ---
    // One folder now ("autorename" false: a taken name is a 409).
    DriveFile createFolder(const std::string& name, const std::optional<std::string>& parent,
                           const std::optional<std::map<std::string, std::string>>& appProperties,
                           std::stop_token stop = {}) override;
    // Provisional ids; no request.
    std::vector<std::string> generateIds(int count, std::stop_token stop = {}) override;
    // Batches of 1000 paths; a provisional id is bound to the folder's real id.
    std::map<std::string, FolderResult> createFolders(const std::vector<FolderEntry>& entries,
                                                      std::stop_token stop = {}) override;

    // --- Moves, updates and deletes ---
    // A name or parent change is one move (two through " (renaming)" for a change of
    // letter case only, put back on failure; none when nothing moves); tdDeletedAt
    // deletes for good; tdEnc and tdLink live in the stored name.
    DriveFile update(const std::string& id, const std::optional<std::string>& name,
                     const std::vector<std::string>& addParents, const std::vector<std::string>& removeParents,
                     const std::optional<std::map<std::string, std::optional<std::string>>>& appProperties,
                     std::stop_token stop = {}) override;
    // Deletes for good; an item already gone counts as deleted.
    void remove(const std::string& id, std::stop_token stop = {}) override;

    // --- Drive folders: the root marker "/.td-root", "/.td-trash", "/.td-meta" ---
    DriveFile findOrCreateRoot(std::stop_token stop = {}) override;
    DriveFile findOrCreateTrash(const std::string& root, std::stop_token stop = {}) override;
    std::optional<DriveFile> findMeta(const std::string& root, std::stop_token stop = {}) override;

    // --- Change feed and space ---
    // A recursive cursor over the whole app folder.
    std::string startPageToken(std::stop_token stop = {}) override;
    ChangePage changes(const std::string& pageToken, std::stop_token stop = {}) override;
    DriveAbout about(std::stop_token stop = {}) override;
    std::optional<ContentHash> contentHash() const override;
    void warmContentConnection(std::stop_token stop = {}) override;

    // --- Reads and links ---
    std::string readRange(const std::string& id, ByteRange range, std::stop_token stop = {}) override;
    void download(const std::string& id, const std::filesystem::path& destination, std::stop_token stop = {}) override;
    // The item's shared link; an existing one (409 on creation) is listed instead.
    std::string sharedLink(const std::string& id, std::stop_token stop = {});

    // --- Uploads ---
    std::string startResumableUpload(const DriveMetadata& metadata, int64_t size, const std::string& mime,
                                     const std::optional<std::string>& overwriting, std::stop_token stop = {}) override;
    UploadStatus uploadChunk(const std::string& session, const std::string& data, int64_t offset, int64_t total,
                             std::stop_token stop = {}) override;
    UploadStatus queryUploadStatus(const std::string& session, int64_t total, std::stop_token stop = {}) override;
    // One "files/upload"; an overwrite lands where the file is now, under its
    // encrypted name when the upload is encrypted.
    DriveFile upload(const std::string& content, const DriveMetadata& metadata, const std::string& mime,
                     const std::optional<std::string>& overwriting, std::stop_token stop = {}) override;
    // The stored file when it already holds exactly these bytes (size and the whole
    // content's hash); none otherwise.
    std::optional<DriveFile> alreadyUploaded(const DriveMetadata& metadata, const std::optional<std::string>& overwriting,
                                             int64_t total, const ByteReader& bytes, std::stop_token stop = {}) override;
    // The file a new upload's session committed at its recorded path, when it holds
    // exactly these bytes (size and the whole content's hash); none otherwise.
    std::optional<DriveFile> committedUpload(const std::string& session, int64_t total, const ByteReader& bytes,
                                             std::stop_token stop = {}) override;
    // While uploads are on their way to the batch, a gathered batch waits for them
    // (up to a full batch); with none coming it goes out at once.
    void expectCommits(int delta) override;
    // The commit dictionary of an upload (private keys "tdFileID", "tdEncName"
    // included for an overwrite). Throws DriveError changedSinceBase when the cloud
    // file moved on from the upload's base.
    nlohmann::json commitInfo(const DriveMetadata& metadata, const std::optional<std::string>& overwriting,
                              std::stop_token stop = {});
    // Queues a closed session's commit entry {"cursor", "commit"} for the next batch;
    // the future gets the entry's status or error. commitBatched waits for it, and a
    // stop request ends the wait with Cancelled (a commit not yet sent never is).
    std::future<UploadStatus> commitLater(nlohmann::json entry, int64_t total);
    UploadStatus commitBatched(nlohmann::json entry, int64_t total, std::stop_token stop = {});
    // Commits waiting for their uploads' batch: queued or on the wire.
    size_t waitingCommits();

    bool pathAddressed() const override { return true; }
    bool deletesForReal() const override { return true; }

    // --- Ids and paths ---
    std::string rootID(std::stop_token stop = {});
    // What to send as Dropbox's path for an id; no request (see the header).
    std::string knownPath(const std::string& id);
    // The lower-case Dropbox path of an id ("" for the root).
    std::string path(const std::string& id, std::stop_token stop = {});

private:
    struct PendingCommit {
        uint64_t id = 0;
        nlohmann::json entry;
        int64_t total = 0;
        int tries = 0;
    };

    std::string parentID(const std::string& lowerPath, std::stop_token stop);
    dropbox::DropboxMeta metadata(const std::string& pathOrId, std::stop_token stop);
    std::optional<dropbox::DropboxMeta> lookup(const std::string& pathOrId, std::stop_token stop);
    const dropbox::DropboxMeta& remember(const dropbox::DropboxMeta& meta);
    DriveFile file(const dropbox::DropboxMeta& meta, std::stop_token stop);
    std::vector<DriveFile> referencedIDs(std::vector<DriveFile> files);
    DriveFile oneReferenced(DriveFile file);
    dropbox::DropboxMeta move(const std::string& from, const std::string& to, std::stop_token stop);
    std::vector<nlohmann::json> createBatch(const std::vector<std::string>& paths, std::stop_token stop);
    nlohmann::json moveIntoPlace(const std::string& fileId, const std::string& encName, nlohmann::json commit,
                                 std::stop_token stop);
    UploadStatus sessionCall(const std::string& endpoint, const nlohmann::json& arguments, std::string body,
                             const std::function<UploadStatus(const std::string& answer)>& success, std::stop_token stop);
    UploadStatus finishedFile(const std::string& answer, std::stop_token stop);
    // `entry` as a file when it holds exactly `total` bytes hashing as `bytes` do.
    std::optional<DriveFile> holding(const std::optional<dropbox::DropboxMeta>& entry, int64_t total,
                                     const ByteReader& bytes, std::stop_token stop);

    // The batched commits.
    void enqueue(PendingCommit commit);
    void resumeCancelled(uint64_t id);
    void resumeWaiter(uint64_t id, std::exception_ptr error, std::optional<UploadStatus> status = std::nullopt);
    void commitLoop(std::stop_token stop);
    void flushBatch(std::vector<PendingCommit> batch);
    UploadStatus settleBatch(const nlohmann::json& entry, int64_t total);

    dropbox::DropboxTransport transport_;
    DeletedID deletedID_;
    std::shared_ptr<MetadataStore> store_;
    Duration folderJobDeadline_;

    std::mutex mutex_;
    std::optional<std::string> rootID_;
    std::map<std::string, std::string> pathOf_;  // id -> lower-case path
    std::map<std::string, std::string> idOf_;    // lower-case path -> id
    std::map<std::string, std::string> realOf_;  // provisional id -> real id

    std::condition_variable_any commitsChanged_;
    std::deque<PendingCommit> commits_;
    std::map<uint64_t, std::promise<UploadStatus>> waiters_;
    std::set<uint64_t> sending_;
    std::set<uint64_t> cancelledWhileSending_;
    uint64_t nextCommitId_ = 0;
    int expected_ = 0;  // uploads announced through expectCommits, not yet arrived
    struct Retry {
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };
    std::vector<Retry> retries_;  // back-off waits of busy commits; finished ones pruned
    std::jthread committer_;             // declared last: stopped and joined first
};

}  // namespace tarvel

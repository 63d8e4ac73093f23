// An in-memory cloud drive behind the backend contract, for tests that need to script
// a cloud exactly: files with content and records, counted and logged calls, a gate
// that holds reads until a test opens it, and injected faults. Content checksums are
// MD5 hex, as Google Drive reports them. Resumable uploads are not modelled (they
// fail); whole uploads are. Thread-safe.
#pragma once

#include "CloudAccess/CloudDrive.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::testing {

class MemoryDrive : public CloudDrive {
public:
    using CloudDrive::createFolder;
    using CloudDrive::findOrCreateRoot;

    // Adds or replaces a file (version 1 and its MD5 unless the record says otherwise).
    DriveFile put(const std::string& id, std::string content, const std::string& parent = "root",
                  const std::string& name = "");
    const std::string& content(const std::string& id) const;
    // Changes a file's record without touching its content (a change made elsewhere).
    void setRecord(const std::string& id, const std::function<void(DriveFile&)>& change);

    // Calls seen so far, in order: "readRange id first-last", "get id", "download id".
    std::vector<std::string> calls() const;
    int count(const std::string& prefix) const;
    void clearCalls();
    // Blocks until `n` calls starting with `prefix` have been seen (false after 10 s).
    bool waitForCalls(const std::string& prefix, int n);

    // Reads wait until openReads() while held (or until their stop token asks, then
    // throw Cancelled).
    void holdReads();
    void openReads();
    // The next readRange answers one byte short.
    void shortenNextRead();
    // Every readRange and download fails with this error while set.
    void failReads(std::exception_ptr error);
    // Whether contentHash is offered.
    void offerContentHash(bool offer);
    // The next `times` account-side calls (root, trash and key-file lookups, reads,
    // uploads, listings, removals) whose logged text starts with `prefix` throw
    // `error`; with `afterDoing` each does its work first, as when the cloud acted
    // and its answer got lost on the way back.
    void failNext(const std::string& prefix, std::exception_ptr error, int times = 1, bool afterDoing = false);
    // The next account-side call whose logged text starts with `prefix` first runs
    // `action` (something another machine or process does meanwhile); the action may
    // call the drive.
    void onNext(const std::string& prefix, std::function<void()> action);
    // Listings answer pages of at most `size` entries (0: everything at once).
    void setPageSize(int size);
    // The window a random read is widened to (the contract's default until set).
    void setRandomReadWindow(int64_t bytes) { window_ = bytes; }
    int64_t randomReadWindow() const override { return window_ ? window_.load() : kRandomReadWindow; }

    // The contract. Calls are logged as "findOrCreateRoot" ("findOrCreateRoot owned"
    // when asked for owned folders only), "findOrCreateTrash", "findMeta", "upload"
    // ("upload <id>" when overwriting), "list <parent>" (then " <page token>" after the first page), "remove <id>".
    DriveFile findOrCreateRoot(std::stop_token stop = {}) override;
    DriveFile findOrCreateRoot(bool ownedOnly, std::stop_token stop = {}) override;
    DriveFile findOrCreateTrash(const std::string& root, std::stop_token stop = {}) override;
    std::optional<DriveFile> findMeta(const std::string& root, std::stop_token stop = {}) override;
    std::string readRange(const std::string& id, ByteRange range, std::stop_token stop = {}) override;
    DriveFile upload(const std::string& content, const DriveMetadata& metadata, const std::string& mime,
                     const std::optional<std::string>& overwriting, std::stop_token stop = {}) override;
    FileList list(const std::string& parent, const std::optional<std::string>& pageToken,
                  std::stop_token stop = {}) override;
    void remove(const std::string& id, std::stop_token stop = {}) override;
    DriveFile get(const std::string& id, std::stop_token stop = {}) override;
    DriveFile createFolder(const std::string& name, const std::optional<std::string>& parent,
                           const std::optional<std::map<std::string, std::string>>& appProperties,
                           std::stop_token stop = {}) override;
    DriveFile update(const std::string& id, const std::optional<std::string>& name,
                     const std::vector<std::string>& addParents, const std::vector<std::string>& removeParents,
                     const std::optional<std::map<std::string, std::optional<std::string>>>& appProperties,
                     std::stop_token stop = {}) override;
    std::string startPageToken(std::stop_token stop = {}) override;
    ChangePage changes(const std::string& pageToken, std::stop_token stop = {}) override;
    DriveAbout about(std::stop_token stop = {}) override;
    void download(const std::string& id, const std::filesystem::path& to, std::stop_token stop = {}) override;
    std::string startResumableUpload(const DriveMetadata& metadata, int64_t size, const std::string& mime,
                                     const std::optional<std::string>& overwriting, std::stop_token stop = {}) override;
    UploadStatus uploadChunk(const std::string& session, const std::string& data, int64_t offset, int64_t total,
                             std::stop_token stop = {}) override;
    UploadStatus queryUploadStatus(const std::string& session, int64_t total, std::stop_token stop = {}) override;
    std::optional<ContentHash> contentHash() const override;

private:
    std::atomic<int64_t> window_{0};
    struct Entry {
        DriveFile file;
        std::string content;
    };
    struct Fault {
        std::string prefix;
        std::exception_ptr error;
        int remaining = 0;
        bool afterDoing = false;
    };
    void log(std::string call);
    // Runs and forgets the first action waiting for this call. REQUIRES: mutex_ not held.
    void runAction(const std::string& call);
    // Logs the call and throws a fault meant to strike before its work; a fault meant
    // to strike after it is returned for throwAfter. REQUIRES: mutex_ held.
    std::optional<Fault> begin(std::string call);
    static void throwAfter(const std::optional<Fault>& fault);
    Entry& entry(const std::string& id);
    DriveFile newFile(const std::string& name, const std::optional<std::string>& parent, const std::string& mime);

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::map<std::string, Entry> files_;
    std::vector<std::string> calls_;
    bool held_ = false;
    bool shortenNext_ = false;
    bool offerHash_ = true;
    std::exception_ptr readError_;
    std::vector<Fault> faults_;
    std::vector<std::pair<std::string, std::function<void()>>> actions_;
    int pageSize_ = 0;
    int nextId_ = 1;
};

}  // namespace tarvel::testing

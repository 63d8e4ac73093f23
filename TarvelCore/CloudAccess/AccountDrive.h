// The part of the backend contract that setting up an account needs: find or create
// the drive's root, trash and key file, read a byte range, upload a small file, list
// a folder, delete and trash. Every cloud backend (Google Drive, Dropbox, SFTP)
// implements it through CloudDrive.
//
// Operations block until the cloud answered and throw the backend's errors
// (DriveError for the HTTP backends); each takes a stop token that ends it early.
// Implementations are services shared by many threads: every operation may be called
// from any thread at once, and the backend guards its own state.
#pragma once

#include "CloudRecords/DriveFile.h"
#include "CloudRecords/DriveMetadata.h"
#include "CloudRecords/FileList.h"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tarvel {

// An inclusive range of byte offsets: `first` and `last` are both read.
struct ByteRange {
    int64_t first = 0;
    int64_t last = 0;
    int64_t size() const { return last - first + 1; }
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

class AccountDrive {
public:
    virtual ~AccountDrive() = default;

    // The drive's root folder, created when missing.
    virtual DriveFile findOrCreateRoot(std::stop_token stop = {}) = 0;
    // The same, considering only folders the account owns where the backend can tell.
    // Default: findOrCreateRoot().
    virtual DriveFile findOrCreateRoot(bool ownedOnly, std::stop_token stop = {});
    // The drive's trash folder inside `root`, created when missing.
    virtual DriveFile findOrCreateTrash(const std::string& root, std::stop_token stop = {}) = 0;
    // The drive's key file inside `root`, or none.
    virtual std::optional<DriveFile> findMeta(const std::string& root, std::stop_token stop = {}) = 0;
    // The stored bytes in `range`.
    virtual std::string readRange(const std::string& id, ByteRange range, std::stop_token stop = {}) = 0;
    // Stores a whole small content: a new object from `metadata`, or new content of
    // `overwriting` (whose name, parents and properties stay).
    virtual DriveFile upload(const std::string& content, const DriveMetadata& metadata, const std::string& mime,
                             const std::optional<std::string>& overwriting, std::stop_token stop = {}) = 0;
    // One page of the folder's children; no token starts at the beginning.
    virtual FileList list(const std::string& parent, const std::optional<std::string>& pageToken,
                          std::stop_token stop = {}) = 0;
    virtual void remove(const std::string& id, std::stop_token stop = {}) = 0;
    // Into the cloud's own trash where it has one. Default: remove(id).
    virtual void trash(const std::string& id, std::stop_token stop = {});

    // Every child of the folder, page after page until the last; a failing page
    // throws its error and the pages read before it are dropped.
    std::vector<DriveFile> listAll(const std::string& parent, std::stop_token stop = {});
};

}  // namespace tarvel

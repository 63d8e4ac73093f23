// The Google Drive backend: one client per connected Google Drive account, speaking
// the Drive REST API v3 (files, generated ids, the change feed, the quota, content
// reads, permissions and resumable uploads) behind the backend contract. It keeps
// the contract's defaults for createFolders, alreadyUploaded, discard, createLink,
// pathAddressed and deletesForReal.
//
// Every request is formed and run as DriveTransport says: authorised (except the
// requests to a resumable-upload session, whose address is itself the credential),
// through HTTPRetry with the Google verdict, 8 attempts unless an operation says
// otherwise. Failures are DriveError values (signed out, not found, quota, daily
// cap, http with status/reason/message, invalid answers), the transport's
// TransportError once the runner gives up, Cancelled when `stop` ends a back-off.
// A session URL works without a token, so it is never logged.
//
// Holds no mutable state: any number of threads may call it at once; concurrency is
// bounded by the HTTP session's connections per host.
#pragma once

#include "CloudAccess/CloudDrive.h"
#include "CloudAccess/HTTPRetry.h"
#include "GoogleDrive/DriveTransport.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

class DriveClient final : public CloudDrive {
public:
    struct Options {
        std::string apiHost;              // empty: the configured Google API host
        Clock* clock = &Clock::system();  // the runner's back-off sleeps
    };

    // The largest chunk the upload engine sends to a session (32 MiB).
    static constexpr int64_t uploadChunkSize = 33'554'432;
    // The partial-answer field selection of every file record; `wide` adds
    // isAppAuthorized for list, get and setModified (and the change feed).
    static constexpr std::string_view fileFields =
        "id,name,mimeType,size,md5Checksum,version,modifiedTime,createdTime,parents,appProperties,trashed,"
        "ownedByMe,lastModifyingUser(me)";
    static constexpr std::string_view wideFileFields =
        "id,name,mimeType,size,md5Checksum,version,modifiedTime,createdTime,parents,appProperties,trashed,"
        "ownedByMe,lastModifyingUser(me),isAppAuthorized";

    // Makes no request. `token` gives the account's access token (the flag forces a
    // refresh); `wide` is the whole-drive flag of the account's sign-in.
    DriveClient(HttpSession& session, HTTPRetry::TokenFunction token, bool wide);
    DriveClient(HttpSession& session, HTTPRetry::TokenFunction token, bool wide, Options options);
    DriveClient(const DriveClient&) = delete;
    DriveClient& operator=(const DriveClient&) = delete;

    bool wide() const { return wide_; }

    // --- Listing and metadata changes ---

    // One page of the folder's untrashed children (1000 per page); the next page
    // token is absent after the last page. Nothing is filtered on this side.
    FileList list(const std::string& parent, const std::optional<std::string>& pageToken, std::stop_token stop = {}) override;
    DriveFile get(const std::string& id, std::stop_token stop = {}) override;
    // A new folder (in `parent`, or at the top of the drive without one), marked
    // madeEmpty; created under `id` when one reserved by generateIds is given.
    DriveFile createFolder(const std::string& name, const std::optional<std::string>& parent,
                           const std::optional<std::map<std::string, std::string>>& appProperties,
                           std::stop_token stop = {}) override;
    DriveFile createFolder(const std::string& name, const std::optional<std::string>& parent,
                           const std::optional<std::map<std::string, std::string>>& appProperties,
                           const std::optional<std::string>& id, std::stop_token stop = {}) override;
    // Ids reserved for objects yet to be created, in the server's order.
    std::vector<std::string> generateIds(int count, std::stop_token stop = {}) override;
    // Sets the modification time (milliseconds, UTC); none when the answer is null.
    std::optional<DriveFile> setModified(const std::string& id, SystemTime time, std::stop_token stop = {}) override;
    // Renames, moves (parents added and removed in one request) and changes file
    // properties; a property mapped to none is removed, unnamed ones stay.
    DriveFile update(const std::string& id, const std::optional<std::string>& name,
                     const std::vector<std::string>& addParents, const std::vector<std::string>& removeParents,
                     const std::optional<std::map<std::string, std::optional<std::string>>>& appProperties,
                     std::stop_token stop = {}) override;
    // Puts the object into the drive's own trash. A refusal with 403 that is no rate
    // limit throws std::system_error with EACCES.
    void trash(const std::string& id, std::stop_token stop = {}) override;
    // Deletes the object for good; an object that is already gone (404) counts as done.
    void remove(const std::string& id, std::stop_token stop = {}) override;

    // --- Drive root, trash folder and key file ---
    // Found by their marker property ("tdRoot", "tdTrash", "tdMeta" = "1"), never by
    // name; of several, the one created first wins. Nothing is cached.

    DriveFile findOrCreateRoot(std::stop_token stop = {}) override;
    // `ownedOnly` limits the search to folders this account owns; with a whole-drive
    // token the search is always limited so.
    DriveFile findOrCreateRoot(bool ownedOnly, std::stop_token stop = {}) override;
    // The trash folder among the root's direct children, created there when missing.
    DriveFile findOrCreateTrash(const std::string& root, std::stop_token stop = {}) override;
    // The key file among the root's direct children; none when there is none.
    std::optional<DriveFile> findMeta(const std::string& root, std::stop_token stop = {}) override;
    // Where the change feed stands now.
    std::string startPageToken(std::stop_token stop = {}) override;

    // --- Change feed, quota, reads and sharing ---

    // One page of changes (1000 at most); follow nextPageToken while present and
    // keep the last page's newStartPageToken.
    ChangePage changes(const std::string& pageToken, std::stop_token stop = {}) override;
    DriveAbout about(std::stop_token stop = {}) override;
    // MD5 of the bytes as 32 lower-case hex digits, the form of md5Checksum.
    std::optional<ContentHash> contentHash() const override;
    // Opens a connection to the API host ahead of content requests; never fails.
    void warmContentConnection(std::stop_token stop = {}) override;
    // The bytes of `range` of the stored content as the server sent them: a server
    // that ignores the range sends the whole file, so callers check the length.
    std::string readRange(const std::string& id, ByteRange range, std::stop_token stop = {}) override;
    void streamRange(const std::string& id, ByteRange range, const ByteSink& sink, std::stop_token stop = {}) override;
    // Streams the whole content to a temporary file beside `destination` and moves it
    // into place only after a 200 answer; on failure `destination` is untouched and
    // no temporary file stays. A 2xx other than 200 is an invalid answer.
    void download(const std::string& id, const std::filesystem::path& destination, std::stop_token stop = {}) override;
    // Lets anyone with the link read the file; each call sends a request.
    void createPermissionAnyoneReader(const std::string& id, std::stop_token stop = {});

    // --- Uploads (resumable sessions only) ---

    // Opens a session for a new file (POST) or new content of `overwriting` (PATCH)
    // and returns its URL from the Location header.
    std::string startResumableUpload(const DriveMetadata& metadata, int64_t size, const std::string& mime,
                                     const std::optional<std::string>& overwriting, std::stop_token stop = {}) override;
    // Sends bytes [offset, offset + size) of `total`, once: after a failure ask
    // queryUploadStatus and resume from its offset. 404/410: uploadSessionExpired.
    UploadStatus uploadChunk(const std::string& session, const std::string& data, int64_t offset, int64_t total,
                             std::stop_token stop = {}) override;
    // Where the session stands (retried like any read).
    UploadStatus queryUploadStatus(const std::string& session, int64_t total, std::stop_token stop = {}) override;
    // A whole small content in one session and one request. No precondition is sent:
    // the content replaces whatever the cloud holds.
    DriveFile upload(const std::string& content, const DriveMetadata& metadata, const std::string& mime,
                     const std::optional<std::string>& overwriting, std::stop_token stop = {}) override;

private:
    std::string_view fields() const { return wide_ ? wideFileFields : fileFields; }
    std::optional<DriveFile> firstMatch(const std::string& query, std::stop_token stop);
    std::optional<DriveFile> findMarked(const std::string& root, const std::string& key, std::stop_token stop);
    UploadStatus putChunk(const HttpRequest& request, int64_t attempts, std::stop_token stop);

    bool wide_;
    DriveTransport transport_;
};

}  // namespace tarvel

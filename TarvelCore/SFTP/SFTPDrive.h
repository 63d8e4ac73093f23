// The cloud backend of an SFTP server: the whole backend contract over one folder
// of the server (the login's folder), through SFTPRunner's one connection.
//
// A server names items by path only, so this object gives every place a stable id
// (the root's from the login, every other one from its parent's id and stored name)
// and keeps an in-memory node cache from ids to places and back; after a restart ids
// are found again through the cloud's metadata store. Listings hide the drive's own
// hidden files (upload staging, set-aside and case-rename files) and remove staging
// files abandoned a week ago by the server's clock. Reads fan out in 261,120-byte
// pieces under the drive's 24 read slots, over read handles the session keeps open
// between reads of a file (checked against the file at the path on every reuse). Deletion removes for good, depth first,
// never following a link. Names from the server or a caller that hold "/" or NUL, or
// are "." or "..", never become part of a request path.
//
// An actor: any thread may call anything at once. The drive-half lock is never held
// across a server request, the login provider or a wait; store reads run under it.
// Changes of an existing item's place (a move, a replacement's set-aside and placing
// steps, putting a set-aside copy back) run one at a time, so a move never finds a
// replaced file away from its name and a replacement never places over a moved one.
// Errors: DriveError (notFound, signedOut, http 400/403/503/507 refusals),
// SFTPError notAFolder for a root that is not a folder, TransportError for a lost
// connection, std::system_error (generic category) EEXIST / ENOTSUP / ENOSYS.
// Uploads: a refused write is "storage full" only when the server's free
// space says so, otherwise a retryable 500 "sftpWriteFailed".
// REQUIRES: `store`, when given, outlives this object.
#pragma once

#include "CloudAccess/CloudDrive.h"
#include "SFTP/SFTPFlag.h"
#include "SFTP/SFTPLogin.h"
#include "SFTP/SFTPReadBuffers.h"
#include "SFTP/SFTPRunner.h"
#include "SFTP/SFTPUploadSession.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

class MetadataStore;

class SFTPDrive : public CloudDrive {
public:
    using LoginProvider = SFTPRunner::LoginProvider;
    using Connector = SFTPRunner::Connector;
    // A test hook run at a fixed place of an operation; may throw to fail it.
    using Hook = std::function<void()>;

    // Where an item is: its parent's id and its stored name as the server spells it.
    struct Node {
        std::string parent;
        std::string name;
        friend bool operator==(const Node&, const Node&) = default;
    };

    // The service stack builds it with timeout 30 s and idleCheck 60 s. Sends nothing.
    SFTPDrive(LoginProvider login, MetadataStore* store, Duration timeout = std::chrono::seconds(30),
              Duration idleCheck = std::chrono::seconds(60), Clock& clock = Clock::system(), Connector connector = {});
    ~SFTPDrive() override;
    SFTPDrive(const SFTPDrive&) = delete;
    SFTPDrive& operator=(const SFTPDrive&) = delete;

    // Forgets the connection and refuses this login until it changes (service stop).
    void close();
    // Removes from the server the staging files an earlier run of the drive noted in
    // the store before making them and that no upload row names any more (a kill
    // between making one and saving its session, or during a whole upload); a file the
    // store has no note of is never touched, nor one this object made. Returns how
    // many went; stops at the first failure other than a file already gone (the notes
    // stay for the next start). Without a store: nothing.
    int removeLeftovers(std::stop_token stop = {});
    // Whether the drive folder is a Windows drive path ("/C:"); new names with a
    // backslash are refused while it is true.
    bool isWindows() const { return windows_.get(); }

    static std::string rootID(const SFTPLogin& login);
    // 507 "sftpNoTrash": something cannot be moved into the trash.
    static DriveError noTrash();
    // The user message of the backend's four readable refusals; none otherwise.
    static std::optional<std::string> readable(std::exception_ptr error);
    // (limit, usage) in bytes from a disk-space answer, each held to 2^63 - 1.
    static std::pair<int64_t, int64_t> diskFigures(const SFTPSpace& space);

    // AccountDrive
    using CloudDrive::findOrCreateRoot;
    DriveFile findOrCreateRoot(std::stop_token stop = {}) override;
    DriveFile findOrCreateTrash(const std::string& root, std::stop_token stop = {}) override;
    std::optional<DriveFile> findMeta(const std::string& root, std::stop_token stop = {}) override;
    std::string readRange(const std::string& id, ByteRange range, std::stop_token stop = {}) override;
    // The bytes and the record in one exchange (ranges up to kCheckedMost; a link's
    // record, the root's and the trash's are looked up after the read).
    CheckedRange readRangeChecked(const std::string& id, ByteRange range, std::stop_token stop = {}) override;
    // windowFor the connection's round trip.
    int64_t randomReadWindow() const override;
    // What a round trip carries at kLinkRate, in whole pages from 16 KiB to 512 KiB;
    // the contract's default for an untimed (zero) trip.
    static int64_t windowFor(Duration trip);
    // readRange's bytes in one piece, read into a buffer kept between reads.
    void streamRange(const std::string& id, ByteRange range, const ByteSink& sink, std::stop_token stop = {}) override;
    DriveFile upload(const std::string& content, const DriveMetadata& metadata, const std::string& mime,
                     const std::optional<std::string>& overwriting, std::stop_token stop = {}) override;
    FileList list(const std::string& parent, const std::optional<std::string>& pageToken,
                  std::stop_token stop = {}) override;
    void remove(const std::string& id, std::stop_token stop = {}) override;

    // CloudDrive
    DriveFile get(const std::string& id, std::stop_token stop = {}) override;
    using CloudDrive::createFolder;
    // A folder that already exists at the place (a retried request) is answered as made.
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
    // Compares the whole content, never only its size and tail.
    std::optional<DriveFile> alreadyUploaded(const DriveMetadata& metadata, const std::optional<std::string>& overwriting,
                                             int64_t total, const ByteReader& bytes, std::stop_token stop = {}) override;
    void discard(const std::string& session, std::stop_token stop = {}) override;
    // Recovers a session whose placing may have been cut short: finishes the clean-up
    // when the new file is in place, else puts the replaced file back.
    void putBack(const std::string& session, std::stop_token stop = {});
    void warmContentConnection(std::stop_token stop = {}) override;
    DriveFile createLink(const std::string& name, const std::string& parent, const std::string& content,
                         const std::optional<std::string>& target,
                         const std::map<std::string, std::string>& appProperties, std::stop_token stop = {}) override;
    bool pathAddressed() const override { return true; }
    // The server's path, including its terminating NUL, within PATH_MAX.
    bool pathFits(const std::string& parent, const std::string& name) override;

    // The folder's records in the server's order (the listing and change polling).
    std::vector<DriveFile> files(const std::string& folder, std::stop_token stop = {});
    // The id of the stored name `name` in folder `parent`; `known` is the folder's
    // stored names (knownNames) when the caller already read them (never copied: a
    // listing asks once per entry).
    std::string id(const std::string& parent, const std::string& name,
                   const std::map<std::string, std::string>* known = nullptr);
    // The server path of an id.
    std::string path(const std::string& id, std::stop_token stop = {});
    // The current login's root id.
    std::string root(std::stop_token stop = {});
    std::optional<Node> node(const std::string& id);

    // Pieces of one ranged read and how many run at once.
    static constexpr int64_t kPiece = 261'120;
    static constexpr int kPiecesInFlight = 32;
    // The rate a random read's window assumes of the link (bytes a second): on a short
    // link the window is a few pages, whose transfer costs no more than the trip.
    static constexpr int64_t kLinkRate = 100'000'000;
    static constexpr int64_t kLeastWindow = 16 * 1024;
    static constexpr int64_t kMostWindow = 512 * 1024;
    // The longest range readRangeChecked asks for with all its READs at once.
    static constexpr int64_t kCheckedMost = 1 << 20;
    static constexpr int64_t kDownloadChunk = 8'388'608;
    static constexpr int kDownloadRestarts = 3;
    static constexpr int kLinkResolutions = 32;
    static constexpr int kMaxTreeDepth = 512;

    // Tests: the server clock's offset, hooks, the runner, and the piece cut of a read.
    void setSkew(std::optional<double> seconds);
    void setAfterReaddir(Hook hook);
    void setAfterDownloadChunk(Hook hook);
    // Runs at the start of each link resolution of a listing (with the number in flight).
    void setOnLinkResolution(std::function<void(int inFlight)> hook);
    // Runs as each piece of a ranged read starts (with its index and the pieces in flight).
    void setOnPiece(std::function<void(int64_t index, int inFlight)> hook);
    // Runs as each folder scan of a change poll starts (with the scans in flight).
    void setOnScan(std::function<void(const std::string& folder, int inFlight)> hook);
    // Runs at named steps of a change of place, with its lock held: "set aside" (a
    // replacement's old file is away from its name), "moved" (a move's rename is done
    // on the server, not yet remembered) and "placed" (a status check found a renaming
    // replacement in place, not yet remembered under its new name).
    void setInPlace(std::function<void(std::string_view step)> hook);
    // Runs when a change of place is about to wait for another one to end.
    void setOnPlaceWait(Hook hook);
    SFTPRunner& runner() { return runner_; }
    // Piece i of a read of `count` bytes: offset within the read and length.
    static std::vector<std::pair<int64_t, int64_t>> pieces(int64_t count);

private:
    // A staging file kept open between the chunks of a one-pass upload.
    struct Pass {
        std::string handle;
        const SFTPClient* channel = nullptr;  // the client that opened it
        std::shared_ptr<SFTPClient> client;
        int64_t next = 0;
    };
    // Closes a pass's handle on a thread of its own: the server may be slow to answer,
    // and no caller waits for it.
    static void closeInBackground(Pass pass);
    // A poll's scan waiting for its token to come back.
    struct Pending {
        std::string token;
        std::map<std::string, std::map<std::string, std::string>> next;
        std::vector<std::string> gone;
        std::vector<std::string> removed;
    };
    struct Resolved {
        std::optional<SFTPAttributes> attributes;
        std::optional<std::string> target;
    };

    SFTPLogin readLogin();
    std::string fixedPath(const std::string& id, const std::string& folder, const std::string& rootId);
    std::map<std::string, std::string> knownNames(const std::string& parent);
    void remember(const std::string& id, const std::string& parent, const std::string& name);  // REQUIRES: mutex_
    void forget(const std::string& id);                                                        // REQUIRES: mutex_
    std::optional<Node> nodeLocked(const std::string& id);                                     // REQUIRES: mutex_
    // `stored`, when given, holds which of the folder's unnumbered ids (storedNaturalIDs) the
    // store had when the caller read them in one query: such an id that is not in it
    // counts as absent from the store without a read of its own.
    std::string idLocked(const std::string& parent, const std::string& name,
                         const std::map<std::string, std::string>* known,
                         const std::set<std::string>* stored = nullptr);  // REQUIRES: mutex_
    // The ids of `names` in `parent` before any numbering for a collision, and which of
    // them the store holds (one read; a store failure is thrown).
    std::set<std::string> storedNaturalIDs(const std::string& parent, const std::vector<std::string>& names);
    bool exists(const std::string& path, std::stop_token stop);
    std::optional<Resolved> linkTarget(const std::string& path, std::stop_token stop);
    std::optional<uint32_t> ownerUID(std::stop_token stop);
    // `owner` is the login's uid (ownerUID) when the caller already asked for it: a
    // listing asks once, not once per entry.
    DriveFile file(const std::string& id, const std::string& parent, const std::string& name,
                   const SFTPAttributes& attributes, std::optional<std::string> rootId,
                   const std::optional<std::string>& target, std::stop_token stop,
                   const std::optional<uint32_t>* owner = nullptr);
    std::vector<DriveFile> emptyTrashOrUnmounted(const std::string& rootId, std::stop_token stop);
    void removeTree(const std::string& path, std::optional<SFTPAttributes> attributes, std::stop_token stop,
                    int depth = 0);
    // Reads out.size() bytes of `path` from `first` into `out`; how many came (fewer
    // only at the end of the file). `owner` keeps `out` alive: after a time-out or a
    // cancel the request runs on until its answers are in, and writes into `out` until
    // then.
    size_t readSpan(const std::string& path, int64_t first, std::shared_ptr<void> owner, std::span<char> out,
                    std::stop_token stop);
    static SFTPUploadSession decodeSession(const std::string& url);
    std::string stagingPath(const SFTPUploadSession& session, std::stop_token stop);
    std::string freeName(const std::string& folderPath, const std::string& name, std::stop_token stop,
                         const std::set<std::string>& taken = {});
    DriveFile moveToTrash(const std::string& id, const std::string& current, const std::string& curPath,
                          const std::string& deletedAt, std::stop_token stop);
    void makeTrash(const std::string& trashPath, std::stop_token stop);
    void settleAside(const std::string& id, const std::string& path, std::stop_token stop);
    DriveError writeFailure(const DriveError& error, const std::string& staging, int64_t count, std::stop_token stop);
    DriveFile finishUpload(const SFTPUploadSession& session, int64_t total, std::stop_token stop);
    void restoreAside(const SFTPUploadSession& session, std::stop_token stop);
    // The store's note of a staging file: made before the file is, dropped once it is
    // gone (placed or removed). A note that cannot be made refuses the upload.
    void notePart(const std::string& staging);
    void forgetPart(const std::string& staging);
    SFTPAttributes statStep(const std::string& path, bool follow, std::stop_token stop);
    std::unique_lock<std::recursive_mutex> placing();
    void placeStep(std::string_view step);

    SFTPRunner runner_;
    // Enough for the range reader's fetches at once; each holds one download chunk.
    const std::shared_ptr<SFTPReadBuffers> buffers_ =
        std::make_shared<SFTPReadBuffers>(8, static_cast<size_t>(kDownloadChunk));
    LoginProvider login_;
    MetadataStore* const store_;
    Clock& clock_;
    SFTPFlag windows_;

    // Taken before mutex_, held across server requests; recursive because a move
    // settles a set-aside copy and a status check puts one back.
    std::recursive_mutex placing_;
    mutable std::mutex mutex_;  // guards everything below
    std::map<std::string, Node> nodes_;
    std::map<std::string, std::set<std::string>> kids_;
    std::map<std::string, std::string> byPath_;  // raw bytes of parent + "/" + name
    std::map<std::string, std::map<std::string, std::string>> watched_;
    std::set<std::string> gone_;
    std::map<std::string, Duration> vacated_;
    std::map<std::string, std::set<std::string>> rawNames_;  // as the server spells them
    std::set<std::string> refusedNames_;                      // folder id + "/" + a name that is not UTF-8
    std::map<std::string, Duration> asideSince_;
    std::optional<std::pair<std::string, std::optional<uint32_t>>> uidOf_;
    std::optional<double> skew_;
    bool onePass_ = false;
    std::map<std::string, Pass> passes_;
    std::set<std::string> discarded_;
    // Staging files this drive object noted in the store (never an earlier run's
    // leftover, whatever the store says of its upload).
    std::set<std::string> madeHere_;
    Hook afterReaddir_;
    Hook afterDownloadChunk_;
    std::function<void(int)> onLinkResolution_;
    std::function<void(int64_t, int)> onPiece_;
    std::function<void(const std::string&, int)> onScan_;
    std::function<void(std::string_view)> inPlace_;
    Hook onPlaceWait_;
    std::optional<Pending> pending_;
};

}  // namespace tarvel

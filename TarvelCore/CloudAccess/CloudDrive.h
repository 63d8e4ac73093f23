// The full backend contract: everything the drive volume, the upload engine and its
// queues, the sync engine, the chunked reader and the application ask of a cloud,
// without knowing which cloud it is. Refines AccountDrive.
//
// Defaults are provided where the contract has them (see each member); a backend
// overrides a default where its cloud can do better. The three properties answer
// without touching mutable state. Implementations are services shared by many
// threads; every operation may be called from any thread at once.
// findOrCreateRoot and createFolder are overloaded: a backend that overrides one form
// adds `using CloudDrive::findOrCreateRoot;` (or createFolder) so the other stays
// visible on the backend's own type.
#pragma once

#include "CloudAccess/AccountDrive.h"
#include "CloudRecords/ChangePage.h"
#include "CloudRecords/DriveAbout.h"
#include "CloudRecords/UploadStatus.h"
#include "Platform/Clock.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>

namespace tarvel {

class CloudDrive : public AccountDrive {
public:
    // One folder to make in createFolders.
    struct FolderEntry {
        std::string id;      // the key of its result; a reserved id where the backend takes one
        std::string name;
        std::string parent;
        std::map<std::string, std::string> props;
    };
    // A created folder, or the error its creation threw.
    struct FolderResult {
        std::optional<DriveFile> file;
        std::exception_ptr error;
    };
    // Reads `count` bytes of the local content at `offset`; may throw.
    using ByteReader = std::function<std::string(int64_t offset, size_t count)>;
    // Turns a whole stored content into the cloud's checksum text.
    using ContentHash = std::function<std::string(std::string_view bytes)>;
    // Takes stored bytes as they arrive; may throw to end the transfer.
    using ByteSink = std::function<void(std::string_view bytes)>;

    // The object's current record.
    virtual DriveFile get(const std::string& id, std::stop_token stop = {}) = 0;
    // A folder in `parent` (none: the account's top level).
    virtual DriveFile createFolder(const std::string& name, const std::optional<std::string>& parent,
                                   const std::optional<std::map<std::string, std::string>>& appProperties,
                                   std::stop_token stop = {}) = 0;
    // The same under an id from generateIds where the backend honours one.
    // Default: createFolder without the id.
    virtual DriveFile createFolder(const std::string& name, const std::optional<std::string>& parent,
                                   const std::optional<std::map<std::string, std::string>>& appProperties,
                                   const std::optional<std::string>& id, std::stop_token stop = {});
    // Up to `count` ids the backend will accept later. Default: none.
    virtual std::vector<std::string> generateIds(int count, std::stop_token stop = {});
    // What a path-addressed backend's createFolder throws, as DriveError::http(409,
    // reason), when something already stands at the path: kFolderExists when it is a
    // folder (e.g. a second MKDIR), kFileExists when it is a file.
    static constexpr const char* kFolderExists = "path/conflict/folder";
    static constexpr const char* kFileExists = "path/conflict/file";
    // Creates every entry; one folder's failure does not stop the others. Never
    // throws. Default: createFolder(..., id) for each, at most 8 at a time, each
    // carrying the caller's retry flag and retry watch (TaskLocals); on a
    // path-addressed cloud a kFolderExists answer adopts the folder found there by
    // name (a retry that finds its own earlier work).
    virtual std::map<std::string, FolderResult> createFolders(const std::vector<FolderEntry>& entries,
                                                              std::stop_token stop = {});
    // Renames, moves and changes properties of one object in one call; an absent
    // property value removes the key.
    virtual DriveFile update(const std::string& id, const std::optional<std::string>& name,
                             const std::vector<std::string>& addParents, const std::vector<std::string>& removeParents,
                             const std::optional<std::map<std::string, std::optional<std::string>>>& appProperties,
                             std::stop_token stop = {}) = 0;
    // The change feed: a token for the present, then the changes after a token.
    virtual std::string startPageToken(std::stop_token stop = {}) = 0;
    virtual ChangePage changes(const std::string& pageToken, std::stop_token stop = {}) = 0;
    virtual DriveAbout about(std::stop_token stop = {}) = 0;
    // Writes the object's whole content to the local file `to`.
    virtual void download(const std::string& id, const std::filesystem::path& to, std::stop_token stop = {}) = 0;
    // Resumable uploads: a session URL for `size` bytes, chunks into it, and where an
    // interrupted session stands.
    virtual std::string startResumableUpload(const DriveMetadata& metadata, int64_t size, const std::string& mime,
                                             const std::optional<std::string>& overwriting,
                                             std::stop_token stop = {}) = 0;
    virtual UploadStatus uploadChunk(const std::string& session, const std::string& data, int64_t offset,
                                     int64_t total, std::stop_token stop = {}) = 0;
    virtual UploadStatus queryUploadStatus(const std::string& session, int64_t total, std::stop_token stop = {}) = 0;
    // The stored object when the content `bytes` yields is already at the upload's
    // destination (so the upload can be skipped). Default: none.
    virtual std::optional<DriveFile> alreadyUploaded(const DriveMetadata& metadata,
                                                     const std::optional<std::string>& overwriting, int64_t total,
                                                     const ByteReader& bytes, std::stop_token stop = {});
    // The cloud file that `session` (a session URL an earlier run stored) committed
    // before anything recorded it, when that file holds exactly the content `bytes`
    // yields; none otherwise. Unlike alreadyUploaded it looks where the session put
    // the file, which still holds when the name has changed since (an encrypted name
    // is new each time it is made; a rename may have arrived). Default: none.
    virtual std::optional<DriveFile> committedUpload(const std::string& session, int64_t total,
                                                     const ByteReader& bytes, std::stop_token stop = {});
    // Counts uploads on their way to a commit the backend shares between uploads:
    // +1 when such an upload starts, -1 once it waits on that commit or ends. The
    // backend holds a gathering commit while any is still coming, so a burst of
    // small files commits together; with none coming it sends at once.
    // Default: nothing.
    virtual void expectCommits(int delta);
    // Hands the stored bytes in `range` to `sink` in order as they arrive, each byte
    // once (a retried transfer resumes after what the sink already has). More bytes
    // than the range holds: DriveError invalidResponse. Default: readRange, then its
    // bytes in one piece.
    virtual void streamRange(const std::string& id, ByteRange range, const ByteSink& sink, std::stop_token stop = {});
    // readRange's bytes with the file's record as the cloud holds it once they were
    // read: what readRange followed by get yields. Default: those two calls, in that
    // order; a backend that can ask for both in one exchange does.
    struct CheckedRange {
        std::string bytes;
        DriveFile file;
    };
    virtual CheckedRange readRangeChecked(const std::string& id, ByteRange range, std::stop_token stop = {});
    // The bytes a read that is not part of a stream is widened to: about what the link
    // carries in the time of one round trip, which a ranged read costs whatever its
    // size. Default: kRandomReadWindow.
    static constexpr int64_t kRandomReadWindow = 256 * 1024;
    virtual int64_t randomReadWindow() const;
    // The cloud's content checksum function. Default: none.
    virtual std::optional<ContentHash> contentHash() const;
    // Opens the connection to the content service ahead of a transfer; never throws.
    // Default: nothing.
    virtual void warmContentConnection(std::stop_token stop = {});
    // Releases what an abandoned upload session left in the cloud. Default: nothing.
    virtual void discard(const std::string& session, std::stop_token stop = {});
    // Stores a symbolic link file. Default: upload() as a new file in `parent` with
    // the properties, "text/plain" when a clear target is given, else
    // "application/octet-stream".
    virtual DriveFile createLink(const std::string& name, const std::string& parent, const std::string& content,
                                 const std::optional<std::string>& target,
                                 const std::map<std::string, std::string>& appProperties, std::stop_token stop = {});
    // Sets the modification time; none when the backend keeps no settable one.
    // Default: none.
    virtual std::optional<DriveFile> setModified(const std::string& id, SystemTime to, std::stop_token stop = {});
    // False when `name` in the folder `parent` would make a path the server cannot
    // take, known without asking it. Default: true.
    virtual bool pathFits(const std::string& parent, const std::string& name);
    // True when ids are built from paths (a rename changes them). Default: false.
    virtual bool pathAddressed() const;
    // True when deletes are final (the service stack then runs one at a time).
    // Default: false.
    virtual bool deletesForReal() const;

protected:
    // The folder already at `entry`'s path when `error` says one stands there.
    std::optional<DriveFile> existingFolder(const FolderEntry& entry, const std::exception_ptr& error,
                                            std::stop_token stop);
};

}  // namespace tarvel

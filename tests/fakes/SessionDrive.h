// A contract-level cloud for the upload engine's tests: MemoryDrive's files plus
// resumable upload sessions kept in memory, a log of every session call, scripted
// errors, per-chunk caps and stalled answers, and gates that hold a call until the
// test releases it (a held call gives up with Cancelled when its stop token fires).
//
// Sessions follow the real services: a chunk must start where the session stands
// (else the answer repeats the session's offset), the last byte completes the file, an
// overwrite whose base version or hash no longer matches is refused with
// changedSinceBase, an unknown or expired session gives uploadSessionExpired, and a new
// file needs an existing parent folder (notFound). Finished new files get ids "n1",
// "n2", ... Calls are logged as "start <name>" or "start over <id>", "chunk <offset>
// <length>", "status", "discard", "get <id>", "update <id>", "setModified <id>",
// "already", "mkdir <name>", "remove <id>", "batch <count>".
//
// Folders: in the default (id-addressed) mode a folder takes the id it is given
// (a second create under a taken id is refused with 409, as Google Drive refuses it);
// in path-addressed mode its id is "<parent id>/<name>" and a create where something
// already stands fails with 409 "path/conflict/folder" or "path/conflict/file", as a
// second MKDIR fails on an SFTP server; the answer carries the id the caller gave.
// remove deletes a whole tree. With refuseTrash,
// a move into the trash folder (an update carrying "tdDeletedAt") fails the way an
// SFTP server without a trash answers. Thread-safe.
#pragma once

#include "fakes/MemoryDrive.h"

#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::testing {

class SessionDrive : public MemoryDrive {
public:
    using CloudDrive::createFolder;
    SessionDrive();

    // A folder record (parent "root" by default).
    void folder(const std::string& id, const std::string& parent = "root", const std::string& name = "");
    // Backend flags: SFTP is path-addressed; Dropbox also deletes for real.
    void setFlags(bool pathAddressed, bool deletesForReal);
    // Whether alreadyUploaded looks for a file at the upload's place with the same bytes.
    void findExisting(bool on);

    // Moves into the trash folder fail with the SFTP backend's "no trash" answer.
    void refuseTrash(bool on);
    // generateIds answers this many ids per call ("g1", "g2", ...); 0: none. Its next
    // call fails with failIds' error; idRequests counts its calls (it is not logged).
    void offerIds(int count);
    void failIds(std::exception_ptr error);
    int idRequests() const;
    // The next `times` calls starting with `prefix` do their work, then fail with
    // `error` (default: a time-out), raising the retry flag: the caller cannot know
    // what the cloud did.
    void loseAnswers(const std::string& prefix, int times = 1, std::exception_ptr error = nullptr);

    std::vector<std::string> log() const;
    int logged(const std::string& prefix) const;
    void clearLog();
    // Blocks (real time, 10 s at most) until `n` calls starting with `prefix` were seen.
    bool waitLogged(const std::string& prefix, int n);

    // The next `times` calls whose logged text starts with `prefix` throw `error`.
    void failNextCall(const std::string& prefix, std::exception_ptr error, int times = 1);
    // Calls starting with `prefix` wait until release(prefix). held(prefix): how many wait.
    void hold(const std::string& prefix);
    void release(const std::string& prefix);
    int held(const std::string& prefix) const;
    bool waitHeld(const std::string& prefix, int n);
    // Calls waiting at any gate.
    int heldTotal() const;
    // Each chunk takes at most `bytes` (0: all).
    void takeAtMost(int64_t bytes);
    // The next `times` chunks are answered with the session's offset, storing nothing.
    void stallChunks(int times);
    void expireSessions();
    // The sessions opened so far, and the bytes each holds.
    std::vector<std::string> sessions() const;
    int64_t received(const std::string& session) const;
    // Ids of the files finished through sessions, in order.
    std::vector<std::string> finished() const;

    DriveFile get(const std::string& id, std::stop_token stop = {}) override;
    DriveFile update(const std::string& id, const std::optional<std::string>& name,
                     const std::vector<std::string>& addParents, const std::vector<std::string>& removeParents,
                     const std::optional<std::map<std::string, std::optional<std::string>>>& appProperties,
                     std::stop_token stop = {}) override;
    std::string startResumableUpload(const DriveMetadata& metadata, int64_t size, const std::string& mime,
                                     const std::optional<std::string>& overwriting, std::stop_token stop = {}) override;
    UploadStatus uploadChunk(const std::string& session, const std::string& data, int64_t offset, int64_t total,
                             std::stop_token stop = {}) override;
    UploadStatus queryUploadStatus(const std::string& session, int64_t total, std::stop_token stop = {}) override;
    std::optional<DriveFile> alreadyUploaded(const DriveMetadata& metadata, const std::optional<std::string>& overwriting,
                                             int64_t total, const ByteReader& bytes, std::stop_token stop = {}) override;
    void discard(const std::string& session, std::stop_token stop = {}) override;
    std::optional<DriveFile> setModified(const std::string& id, SystemTime to, std::stop_token stop = {}) override;
    DriveFile createFolder(const std::string& name, const std::optional<std::string>& parent,
                           const std::optional<std::map<std::string, std::string>>& appProperties,
                           const std::optional<std::string>& id, std::stop_token stop = {}) override;
    std::vector<std::string> generateIds(int count, std::stop_token stop = {}) override;
    // Logs "batch <count>" and creates through the contract's default.
    std::map<std::string, FolderResult> createFolders(const std::vector<FolderEntry>& entries,
                                                      std::stop_token stop = {}) override;
    void remove(const std::string& id, std::stop_token stop = {}) override;
    bool pathAddressed() const override;
    bool deletesForReal() const override;

private:
    struct Session {
        DriveMetadata metadata;
        int64_t total = 0;
        std::string mime;
        std::optional<std::string> overwriting;
        std::string bytes;
        std::optional<DriveFile> done;
    };
    // Logs `call`, waits at a gate and throws a scripted error. REQUIRES: lock held.
    void enter(std::unique_lock<std::mutex>& lock, const std::string& call, std::stop_token stop);
    DriveFile complete(std::unique_lock<std::mutex>& lock, Session& s);
    // Throws the time-out of a lost answer for `call` when one is due. REQUIRES: lock held.
    void loseAnswer(const std::string& call);

    mutable std::mutex m_;
    std::condition_variable_any cv_;
    std::vector<std::string> log_;
    std::vector<std::pair<std::string, std::pair<std::exception_ptr, int>>> faults_;
    std::map<std::string, int> holds_;  // prefix -> waiting calls; present while held
    std::map<std::string, Session> sessions_;
    std::vector<std::string> order_;
    std::vector<std::string> finished_;
    int64_t cap_ = 0;
    int stall_ = 0;
    int nextSession_ = 1;
    int nextFile_ = 1;
    bool pathAddressed_ = false;
    bool deletesForReal_ = false;
    bool findExisting_ = false;
    bool refuseTrash_ = false;
    int offerIds_ = 0;
    int idRequests_ = 0;
    std::exception_ptr idsError_;
    int nextGenerated_ = 1;
    int nextFolder_ = 1;
    std::vector<std::pair<std::string, std::pair<int, std::exception_ptr>>> lost_;
};

}  // namespace tarvel::testing

// One upload from its staged copy to a finished cloud file: settle older sessions of
// the same file, resume or open a resumable session, send chunks of at most 32 MiB
// under the bandwidth pacing, and land the result.
#include "UploadEngine/UploadEngine.h"

#include "CloudAccess/CommitWait.h"
#include "CloudAccess/DriveError.h"
#include "CloudAccess/EngineError.h"

#include <utility>

namespace tarvel {

namespace {

constexpr Duration kFreshTargetCheck = std::chrono::seconds(10);
constexpr auto kPullLookBack = std::chrono::seconds(30);
constexpr Duration kPullWait = std::chrono::seconds(2);
constexpr Duration kDeleteWait = std::chrono::seconds(5);
// Answers that do not move the offset forward end the run after this many in a row.
constexpr int kStalledAnswers = 3;

bool isKind(const DriveError& e, DriveError::Kind k) { return e.kind() == k; }

// The steps of a small upload (opening its session, sending its one chunk) are short:
// its next store write is announced as coming, so that lanes share their commits.
bool shortSteps(const UploadSource& source) { return source.total <= UploadEngine::smallFileLimit; }

}  // namespace

std::string UploadEngine::sessionMime(const Upload& upload, const DriveMetadata& metadata) const {
    if (upload.encrypt) return "application/octet-stream";
    if (metadata.appProperties) {
        auto it = metadata.appProperties->find("tdLink");
        if (it != metadata.appProperties->end() && it->second == "1") return "text/plain";
    }
    return upload.mime.value_or("application/octet-stream");
}

void UploadEngine::noteThroughput(int64_t bytes, Duration took) {
    const double seconds = std::chrono::duration<double>(took).count();
    if (bytes <= smallFileLimit || seconds <= 0) return;
    const double rate = double(bytes) * 8 / seconds;
    measuredBps_ = measuredBps_ ? 0.7 * *measuredBps_ + 0.3 * rate : rate;
}

void UploadEngine::run(Lock& lock, Upload upload, std::stop_token stop) {
    if (!upload.localPath || !std::filesystem::exists(*upload.localPath))
        throw EngineError(EngineError::Kind::missingFile);
    const UploadSource source = UploadSource::make(*upload.localPath, upload.encrypt, masterKey_);
    auto reader = [&source](int64_t offset, size_t count) { return source.read(offset, count); };

    const bool hasOlder = !(upload.targetDriveId ? store_.openSessions(upload.targetDriveId, std::nullopt, std::nullopt)
                                                 : store_.openSessions(std::nullopt, upload.parentId, upload.name))
                               .empty();
    if (hasOlder) {
        resolveSessionsLocked(lock, upload, true, stop);
        if (std::optional<Upload> again = store_.upload(upload.id)) upload = *again;
    }

    std::optional<std::string> session = upload.sessionURL;
    int64_t offset = upload.offset;
    std::optional<Duration> lastTargetCheck;
    bool parentRetried = false;
    // A session opened to replace a target that is gone: the cloud may keep it, which
    // costs nothing but space, so a failure to discard it does not stop the upload.
    auto dropSession = [&] {
        {
            Unlocked u(lock);
            try {
                drive_.discard(*session, stop);
            } catch (...) {
            }
        }
        session.reset();
    };

    if (session) {
        try {
            UploadStatus status;
            {
                Unlocked u(lock);
                status = drive_.queryUploadStatus(*session, source.total, stop);
            }
            if (status.isComplete()) {
                land(lock, upload, *status.file, stop);
                return;
            }
            offset = status.nextOffset;
            if (upload.targetDriveId) {
                upload = remoteTarget(lock, upload, stop);
                lastTargetCheck = clock_.uptime();
                if (!upload.targetDriveId) dropSession();
            }
        } catch (const DriveError& e) {
            if (!isKind(e, DriveError::Kind::uploadSessionExpired)) throw;
            const std::string expired = *std::exchange(session, std::nullopt);
            DriveMetadata metadata = uploadProperties(upload, source.plainSize);
            std::optional<DriveFile> already;
            {
                Unlocked u(lock);
                // A new file's session may have committed before a crash left that
                // unrecorded, under a name the upload no longer has (a rename since,
                // or an encrypted name, which is new each time it is made).
                if (!upload.targetDriveId) already = drive_.committedUpload(expired, source.total, reader, stop);
                if (!already)
                    already = drive_.alreadyUploaded(metadata, upload.targetDriveId, source.total, reader, stop);
            }
            if (already) {
                bool take = true;
                if (!upload.targetDriveId && store_.claimed(already->id, upload.id)) take = false;
                if (take && store_.isPendingDelete(already->id)) take = false;
                if (take) {
                    land(lock, upload, *already, stop);
                    return;
                }
            }
        }
    }

    // A cloud that reports an offset outside the stream is not answering this upload.
    auto checkOffset = [&](int64_t next) {
        if (next < 0 || next > source.total) throw DriveError(DriveError::Kind::invalidResponse);
    };
    if (session) checkOffset(offset);

    while (true) {
        std::optional<db::DatabasePool::Coming> sessionComing;
        if (!session) {
            {
                if (pull_ && !drive_.pathAddressed()) {
                    Unlocked u(lock);
                    pull_(clock_.now() - kPullLookBack, kPullWait, stop);
                }
                upload = remoteTarget(lock, upload, stop);
                lastTargetCheck = clock_.uptime();
                if (!upload.targetDriveId) {
                    upload = recover(lock, upload, stop);
                    if (!upload.targetDriveId) landDeletes(lock, upload.parentId, upload.name, kDeleteWait, stop);
                }
                const bool replacing = upload.targetDriveId.has_value();
                DriveMetadata metadata = uploadProperties(upload, source.plainSize);
                const std::string mime = sessionMime(upload, metadata);
                if (shortSteps(source)) sessionComing.emplace(store_.pool());
                try {
                    Unlocked u(lock);
                    session = drive_.startResumableUpload(metadata, source.total, mime, upload.targetDriveId, stop);
                } catch (const DriveError& e) {
                    if (isKind(e, DriveError::Kind::changedSinceBase)) {
                        upload = detachFromTarget(lock, upload, true);
                        continue;
                    }
                    if (isKind(e, DriveError::Kind::notFound) && !replacing && !parentRetried) {
                        liveParents_.erase(upload.parentId);
                        parentRetried = true;
                        continue;
                    }
                    throw;
                }
                offset = 0;
            }
        }

        // The session must be durable before bytes go out; the write needs no engine
        // state, so other lanes go on meanwhile.
        writeRowUnlocked(lock, upload.id, [&] {
            std::optional<Upload> row = store_.upload(upload.id);
            if (row && row->state == UploadState::queued) {
                UploadTransition with;
                with.sessionURL = session;
                with.offset = offset;
                store_.transition(upload.id, UploadState::uploading, with);
            } else {
                store_.updateProgress(upload.id, offset, session);
            }
        });
        sessionComing.reset();
        notify();

        int stalled = 0;
        bool reopen = false;
        std::string bytes;  // one chunk's memory, kept from chunk to chunk
        while (!reopen) {
            const int64_t length = std::min(source.total - offset, chunkSize);
            if (upload.targetDriveId && offset + length >= source.total &&
                (!lastTargetCheck || clock_.uptime() - *lastTargetCheck > kFreshTargetCheck)) {
                upload = remoteTarget(lock, upload, stop);
                lastTargetCheck = clock_.uptime();
                if (!upload.targetDriveId) {
                    dropSession();
                    reopen = true;
                    continue;
                }
            }
            {
                Unlocked u(lock);
                source.readInto(offset, size_t(length), bytes);
            }
            pace(lock, int64_t(bytes.size()), stop);
            // The completion follows the final chunk of a small upload at once.
            std::optional<db::DatabasePool::Coming> completionComing;
            if (shortSteps(source) && offset + length >= source.total) completionComing.emplace(store_.pool());
            const Duration sentAt = clock_.uptime();
            UploadStatus status;
            try {
                // A final chunk that joins a shared commit gives its lane to the next
                // upload while the commit gathers others (which takes long: no store
                // write waits for its completion meanwhile).
                CommitWait::Scope waiting([this, id = upload.id, n = int64_t(bytes.size()), &completionComing] {
                    completionComing.reset();
                    parkForCommit(id, n);
                });
                Unlocked u(lock);
                status = drive_.uploadChunk(*session, bytes, offset, source.total, stop);
            } catch (const DriveError& e) {
                if (!isKind(e, DriveError::Kind::changedSinceBase)) throw;
                {
                    Unlocked u(lock);
                    try {
                        drive_.discard(*session, stop);
                    } catch (...) {
                    }
                }
                upload = detachFromTarget(lock, upload, true);
                session.reset();
                reopen = true;
                continue;
            }
            const bool wholeNewFile = !upload.targetDriveId && offset == 0 && length >= source.total;
            if (!(kind_ == BackendKind::dropbox && wholeNewFile))
                noteThroughput(int64_t(bytes.size()), clock_.uptime() - sentAt);
            if (status.isComplete()) {
                land(lock, upload, *status.file, stop);
                return;
            }
            // A shared commit that sent the upload back for more bytes: they go out
            // under a lane again.
            unpark(lock, upload.id);
            checkOffset(status.nextOffset);
            // An answer that does not move forward (or stays at the end without
            // completing) would send forever.
            if (status.nextOffset <= offset || (status.nextOffset == source.total && length == 0)) {
                if (++stalled >= kStalledAnswers) throw DriveError(DriveError::Kind::invalidResponse);
            } else {
                stalled = 0;
            }
            store_.updateProgress(upload.id, status.nextOffset, std::nullopt);
            notify();
            offset = status.nextOffset;
        }
    }
}

}  // namespace tarvel

// The uploads table: staging, state changes, choosing what may start, recording how
// uploads landed, cancellation, clean-up and live observation. The writes every upload
// makes (enqueue, its state changes and progress, its completion) are grouped writes:
// lanes finishing together share one commit.
#include "CloudRecords/DriveFile.h"
#include "Store/MetadataStore.h"
#include "Store/RowCodec.h"
#include "Store/StoreError.h"
#include "Store/StoreSql.h"

#include <algorithm>

#include <limits>

namespace tarvel {

namespace {
constexpr const char* kSuperseded = "superseded by a newer edit";
}  // namespace

std::optional<Upload> MetadataStore::upload(db::ReadTx& tx, const std::string& id) {
    return sql::firstRow<Upload>(tx.db, "SELECT * FROM uploads WHERE id = ?", {id});
}

void MetadataStore::enqueue(const Upload& u) {
    pool_->groupWrite([&](db::WriteTx& tx) { u.insert(tx.db); });
}

std::vector<std::exception_ptr> MetadataStore::enqueueAll(const std::vector<Upload>& uploads) {
    std::vector<std::exception_ptr> errors(uploads.size());
    pool_->groupWrite([&](db::WriteTx& tx) {
        for (size_t i = 0; i < uploads.size(); ++i) {
            errors[i] = nullptr;
            tx.db.exec("SAVEPOINT row");
            try {
                uploads[i].insert(tx.db);
                tx.db.exec("RELEASE row");
            } catch (...) {
                errors[i] = std::current_exception();
                tx.db.exec("ROLLBACK TO row; RELEASE row");
            }
        }
    });
    return errors;
}

Upload MetadataStore::enqueueAfter(const std::string& older,
                                   const std::function<Upload(const std::optional<Upload>&)>& build) {
    return pool_->groupWrite([&](db::WriteTx& tx) {
        Upload u = build(upload(tx, older));
        u.insert(tx.db);
        return u;
    });
}

void MetadataStore::saveUpload(Upload u) {
    pool_->write([&](db::WriteTx& tx) {
        // A cancel asked for by the application survives an older copy of the row.
        if (!u.cancelRequested &&
            sql::integer(tx.db, "SELECT cancelRequested FROM uploads WHERE id = ?", {u.id}) != 0)
            u.cancelRequested = true;
        if (u.columns().update(tx.db, Upload::databaseTableName, "id", u.id) == 0) u.insert(tx.db);
    });
}

std::optional<Upload> MetadataStore::upload(const std::string& id) const {
    return pool_->read([&](db::ReadTx& tx) { return upload(tx, id); });
}

std::vector<Upload> MetadataStore::pendingUploads() const {
    return pool_->read([](db::ReadTx& tx) {
        return sql::rows<Upload>(tx.db, "SELECT * FROM uploads WHERE state != 'done' ORDER BY rowid");
    });
}

void MetadataStore::removeUpload(const std::string& id) {
    pool_->write([&](db::WriteTx& tx) { tx.db.cached("DELETE FROM uploads WHERE id = ?").bind(1, id).run(); });
}

void MetadataStore::updateProgress(const std::string& id, int64_t offset, const std::optional<std::string>& sessionURL) {
    pool_->groupWrite([&](db::WriteTx& tx) {
        if (sessionURL)
            tx.db.cached("UPDATE uploads SET \"offset\" = ?, sessionURL = ? WHERE id = ?")
                .bindAll({offset, *sessionURL, id})
                .run();
        else
            tx.db.cached("UPDATE uploads SET \"offset\" = ? WHERE id = ?").bindAll({offset, id}).run();
    });
}

void MetadataStore::transition(const std::string& id, UploadState to, const UploadTransition& with) {
    pool_->groupWrite([&](db::WriteTx& tx) {
        std::optional<Upload> row = upload(tx, id);
        if (!row) throw StoreError::notFound(id);
        if (!canTransition(row->state, to)) throw StoreError::invalidTransition(row->state, to);
        Upload& u = *row;
        switch (to) {
            case UploadState::queued:
                u.pausedReason.reset();
                u.retryAt.reset();
                break;
            case UploadState::uploading:
                if (with.sessionURL) u.sessionURL = with.sessionURL;
                if (with.offset) u.offset = *with.offset;
                break;
            case UploadState::committing:
            case UploadState::done:
                break;
            case UploadState::failed:
                u.attempts += 1;
                u.lastError = with.error;
                u.retryAt = with.retryAt;
                break;
            case UploadState::paused:
                u.pausedReason = with.pausedReason;
                if (with.retryAt) {
                    u.retryAt = with.retryAt;
                    u.attempts += 1;
                }
                break;
        }
        u.state = to;
        u.update(tx.db);
    });
}

std::vector<Upload> MetadataStore::nextRunnable(int limit, double quiet, SystemTime now,
                                                std::optional<int64_t> quietUpTo) {
    const std::string nowText = StoreDate::format(now);
    const std::string quietText =
        StoreDate::format(now - std::chrono::duration_cast<SystemTime::duration>(std::chrono::duration<double>(quiet)));
    auto select = [&](db::ReadTx& tx) {
        return sql::rows<Upload>(tx.db,
                            "SELECT * FROM uploads WHERE state = 'queued' AND cancelRequested = 0 "
                            "AND (targetDriveId IS NOT NULL OR createdAt <= ? OR size > ?) "
                            "AND parentId NOT IN (SELECT driveId FROM pendingCreates) "
                            "ORDER BY createdAt LIMIT ?",
                            {quietText, quietUpTo ? *quietUpTo : std::numeric_limits<int64_t>::max(),
                             int64_t(std::max(limit, 0))});
    };
    static const std::string kDue = "state = 'failed' AND retryAt IS NOT NULL AND retryAt <= ?";
    // Usually nothing is due: then one read answers (the scheduler asks at the end of
    // every upload).
    std::optional<std::vector<Upload>> undisturbed =
        pool_->read([&](db::ReadTx& tx) -> std::optional<std::vector<Upload>> {
            if (sql::integer(tx.db, "SELECT EXISTS (SELECT 1 FROM uploads WHERE " + kDue + ")", {nowText}) != 0)
                return std::nullopt;
            return select(tx);
        });
    if (undisturbed) return std::move(*undisturbed);
    return pool_->write([&](db::WriteTx& tx) {
        tx.db.cached("UPDATE uploads SET state = 'queued' WHERE " + kDue).bind(1, nowText).run();
        return select(tx);
    });
}

std::vector<Upload> MetadataStore::resetInterruptedOnLaunch() {
    return pool_->write([](db::WriteTx& tx) {
        tx.db.cached("UPDATE uploads SET state = 'queued' WHERE state = 'uploading' AND sessionURL IS NULL").run();
        return sql::rows<Upload>(tx.db,
                            "SELECT * FROM uploads WHERE state IN ('uploading', 'committing') ORDER BY createdAt");
    });
}

void MetadataStore::resetAttempts(const std::string& id) {
    pool_->write([&](db::WriteTx& tx) { tx.db.cached("UPDATE uploads SET attempts = 0 WHERE id = ?").bind(1, id).run(); });
}

std::vector<Upload> MetadataStore::supersede(const std::string& target, const std::string& olderThan,
                                             const std::set<std::string>& keep) {
    return pool_->write([&](db::WriteTx& tx) {
        std::vector<Upload> older = sql::rows<Upload>(tx.db,
                                                 "SELECT * FROM uploads WHERE targetDriveId = ? AND state != 'done'\n"
                                                 "AND rowid < (SELECT rowid FROM uploads WHERE id = ?)",
                                                 {target, olderThan});
        std::vector<Upload> superseded;
        for (const Upload& u : older) {
            if (keep.count(u.id) || u.state == UploadState::committing) continue;
            Upload done = u;
            done.state = UploadState::done;
            done.lastError = kSuperseded;
            done.update(tx.db);
            superseded.push_back(u);
        }
        return superseded;
    });
}

std::optional<UploadCompletion> MetadataStore::recordCompletion(const std::string& id, const DriveFile& file,
                                                                const Item& landed) {
    return pool_->groupWrite([&](db::WriteTx& tx) -> std::optional<UploadCompletion> {
        std::optional<Upload> row = upload(tx, id);
        if (!row || row->state == UploadState::done) return std::nullopt;
        upsert(tx, {landed}, true);
        markLocalChange(tx, {file.id});
        Upload& u = *row;
        u.resultDriveId = file.id;
        u.resultVersion = file.version;
        u.resultHash = file.md5Checksum;
        u.state = UploadState::done;
        u.update(tx.db);
        if (!u.targetDriveId) return UploadCompletion{u, {}};

        std::vector<Upload> dropped = sql::rows<Upload>(tx.db,
                                                   "SELECT * FROM uploads WHERE targetDriveId = ? AND state != 'done' "
                                                   "AND rowid < (SELECT rowid FROM uploads WHERE id = ?)",
                                                   {*u.targetDriveId, id});
        for (const Upload& old : dropped) {
            Upload done = old;
            done.state = UploadState::done;
            done.lastError = kSuperseded;
            done.sessionURL.reset();
            done.update(tx.db);
        }
        if (file.id == *u.targetDriveId && file.version)
            tx.db.cached("UPDATE uploads SET baseVersion = ?, baseHash = ? WHERE targetDriveId = ? AND state != 'done'")
                .bindAll({*file.version, sql::optional(file.md5Checksum), *u.targetDriveId})
                .run();
        return UploadCompletion{u, dropped};
    });
}

bool MetadataStore::resolveSession(const std::string& id, const std::optional<DriveFile>& landed,
                                   const std::optional<Item>& landedItem) {
    return pool_->write([&](db::WriteTx& tx) {
        std::optional<Upload> row = upload(tx, id);
        if (!row || !row->sessionURL || row->resultDriveId) return false;
        Upload& u = *row;
        u.sessionURL.reset();
        if (landed && landedItem && u.targetDriveId) {
            std::optional<Item> stored = item(tx, landed->id);
            if (landed->id == *u.targetDriveId) {
                u.resultDriveId = landed->id;
                u.resultVersion = landed->version;
                u.resultHash = landed->md5Checksum;
                // Only when the file is still the one the edit started from: a newer
                // state from elsewhere must not be overwritten.
                if (stored && stored->version == u.baseVersion) {
                    upsert(tx, {*landedItem}, true);
                    markLocalChange(tx, {landed->id});
                }
                if (landed->version)
                    tx.db.cached("UPDATE uploads SET baseVersion = ?, baseHash = ? WHERE targetDriveId = ? AND state != 'done'\n"
                                 "AND rowid > (SELECT rowid FROM uploads WHERE id = ?)")
                        .bindAll({*landed->version, sql::optional(landed->md5Checksum), *u.targetDriveId, id})
                        .run();
            } else if (!stored) {
                upsert(tx, {*landedItem}, true);
                markLocalChange(tx, {landed->id});
            }
        }
        u.update(tx.db);
        return true;
    });
}

std::vector<Upload> MetadataStore::openSessions(const std::optional<std::string>& target,
                                                const std::optional<std::string>& parent,
                                                const std::optional<std::string>& name) const {
    static const std::string kOpen = "SELECT * FROM uploads WHERE state = 'done' AND sessionURL IS NOT NULL "
                                     "AND resultDriveId IS NULL ";
    return pool_->read([&](db::ReadTx& tx) {
        if (target) return sql::rows<Upload>(tx.db, kOpen + "AND targetDriveId = ? ORDER BY rowid", {*target});
        if (parent && name)
            return sql::rows<Upload>(tx.db, kOpen + "AND targetDriveId IS NULL AND parentId = ? AND name = ? ORDER BY rowid",
                                {*parent, *name});
        return sql::rows<Upload>(tx.db, kOpen + "ORDER BY rowid");
    });
}

std::vector<std::string> MetadataStore::sessionURLs() const {
    return pool_->read([&](db::ReadTx& tx) {
        std::vector<std::string> urls;
        auto stmt = tx.db.prepare("SELECT sessionURL FROM uploads WHERE sessionURL IS NOT NULL ORDER BY rowid");
        while (stmt->step()) urls.push_back(stmt->text(0));
        return urls;
    });
}

// Neither note waits for the disk: both survive a killed process as they are, and the
// synced commit that follows each one in an upload carries it to the disk (the session's
// record before any byte goes out, the completion after the move into place). A power
// cut between can lose a note only with that record: what is left then is an empty
// staging file nothing removes, or a note of a path that no longer exists.
void MetadataStore::noteServerPart(const std::string& path) {
    pool_->writeUnsynced(
        [&](db::WriteTx& tx) { tx.db.execute("INSERT OR IGNORE INTO serverParts (path) VALUES (?)", {path}); });
}

void MetadataStore::forgetServerPart(const std::string& path) {
    pool_->writeUnsynced([&](db::WriteTx& tx) { tx.db.execute("DELETE FROM serverParts WHERE path = ?", {path}); });
}

std::vector<std::string> MetadataStore::serverParts() const {
    return pool_->read([&](db::ReadTx& tx) {
        std::vector<std::string> paths;
        auto stmt = tx.db.prepare("SELECT path FROM serverParts ORDER BY rowid");
        while (stmt->step()) paths.push_back(stmt->text(0));
        return paths;
    });
}

bool MetadataStore::claimed(const std::string& cloudId, const std::string& except) const {
    return pool_->read([&](db::ReadTx& tx) {
        return sql::integer(tx.db, "SELECT EXISTS (SELECT 1 FROM uploads WHERE resultDriveId = ? AND id != ?)",
                            {cloudId, except}) != 0;
    });
}

bool MetadataStore::detachUpload(const std::string& id, const std::string& name) {
    return pool_->write([&](db::WriteTx& tx) {
        tx.db.cached("UPDATE uploads SET targetDriveId = NULL, baseVersion = NULL, baseHash = NULL, sessionURL = NULL, "
                     "\"offset\" = 0, name = ? WHERE id = ?")
            .bindAll({name, id})
            .run();
        return sqlite3_changes64(tx.db.handle()) > 0;
    });
}

bool MetadataStore::moveUpload(const std::string& id, const std::string& parentId, const std::string& name) {
    return pool_->write([&](db::WriteTx& tx) {
        tx.db.cached("UPDATE uploads SET parentId = ?, name = ? WHERE id = ?").bindAll({parentId, name, id}).run();
        return sqlite3_changes64(tx.db.handle()) > 0;
    });
}

void MetadataStore::setRenamedLate(const std::string& id) {
    pool_->write([&](db::WriteTx& tx) { tx.db.cached("UPDATE uploads SET renamedLate = 1 WHERE id = ?").bind(1, id).run(); });
}

bool MetadataStore::clearRenamedLate(const std::string& id, const std::string& ifNamed, const std::string& parentId) {
    return pool_->write([&](db::WriteTx& tx) {
        tx.db.cached("UPDATE uploads SET renamedLate = 0 WHERE id = ? AND name = ? AND parentId = ?")
            .bindAll({id, ifNamed, parentId})
            .run();
        return sqlite3_changes64(tx.db.handle()) > 0;
    });
}

std::vector<Upload> MetadataStore::lateRenames() const {
    return pool_->read([](db::ReadTx& tx) {
        return sql::rows<Upload>(tx.db, "SELECT * FROM uploads WHERE state = 'done' AND renamedLate = 1");
    });
}

void MetadataStore::abandonUpload(const std::string& id) {
    pool_->write([&](db::WriteTx& tx) {
        tx.db.cached("UPDATE uploads SET state = 'done', lastError = 'cancelled' WHERE id = ?").bind(1, id).run();
    });
}

std::set<std::string> MetadataStore::requestCancelAll(const std::vector<std::string>& ids) {
    return pool_->write([&](db::WriteTx& tx) {
        std::set<std::string> marked;
        for (const std::string& id : ids) {
            tx.db.cached("UPDATE uploads SET cancelRequested = 1 WHERE id = ? AND state != 'done'").bind(1, id).run();
            if (sqlite3_changes64(tx.db.handle()) > 0) marked.insert(id);
        }
        return marked;
    });
}

bool MetadataStore::requestCancel(const std::string& id) { return !requestCancelAll({id}).empty(); }

std::vector<Upload> MetadataStore::cancelRequestedUploads() const {
    return pool_->read([](db::ReadTx& tx) {
        return sql::rows<Upload>(tx.db, "SELECT * FROM uploads WHERE state != 'done' AND cancelRequested = 1");
    });
}

void MetadataStore::purgeFinishedUploads(SystemTime before) {
    pool_->write([&](db::WriteTx& tx) {
        tx.db.cached("DELETE FROM uploads WHERE state = 'done' AND createdAt < ? "
                     "AND (sessionURL IS NULL OR resultDriveId IS NOT NULL)")
            .bind(1, StoreDate::format(before))
            .run();
    });
}

std::unique_ptr<StoreObservation> MetadataStore::observeInFlight(std::function<void(std::vector<Upload>)> onValue,
                                                                 std::function<void(std::exception_ptr)> onError) {
    // Only the observation's thread touches `last`.
    auto last = std::make_shared<std::optional<std::vector<Upload>>>();
    return std::make_unique<StoreObservation>(
        *observers_, [this, last, onValue = std::move(onValue), onError = std::move(onError)](bool always) {
            std::vector<Upload> rows;
            try {
                rows = pool_->read([](db::ReadTx& tx) {
                    return sql::rows<Upload>(tx.db, "SELECT * FROM uploads WHERE state != 'done' ORDER BY createdAt");
                });
            } catch (...) {
                if (onError) onError(std::current_exception());
                return;
            }
            if (!always && *last == rows) return;
            *last = rows;
            onValue(std::move(rows));
        });
}

}  // namespace tarvel

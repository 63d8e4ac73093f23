// Mode, quarantine and time changes made here, waiting to be pushed to the cloud,
// and the counts of all pending local-first work.
#include "Store/MetadataStore.h"
#include "Store/RowCodec.h"
#include "Store/StoreSql.h"

namespace tarvel {

// Applies the given changes to the item and, with push, merges them into its queue row; absent
// values leave the field as it is. With push false only the item changes. Returns whether the
// change was held back.
bool MetadataStore::queueMeta(const std::string& driveId, std::optional<int64_t> mode,
                              const std::optional<std::string>& quarantine, std::optional<SystemTime> modified,
                              bool push, std::optional<Duration> holdFolderTimes) {
    bool held = false;
    // Only a change of nothing but a folder's time may wait. A mode or quarantine change in the
    // same call makes the whole change due at once.
    if (holdFolderTimes && push && modified && !mode && !quarantine) {
        held = pool_->read([&](db::ReadTx& tx) {
            std::optional<Item> found = item(tx, driveId);
            return found && found->isFolder;
        });
    }
    auto body = [&](db::WriteTx& tx) {
        if (!item(tx, driveId)) return;
        // Starts from the row already waiting, so that a mode change followed by a time change
        // ends up as one row carrying both.
        PendingMeta row = pendingMeta(tx, driveId).value_or(PendingMeta{driveId});
        Columns assignments;
        if (mode) {
            row.mode = mode;
            assignments.add("mode", *mode).addFlag("linkForeign", false);
        }
        if (quarantine) {
            row.quarantine = quarantine;
            assignments.add("quarantine", *quarantine);
            // Clearing the quarantine is the user vouching for the file.
            if (quarantine->empty() && !mode) assignments.addFlag("linkForeign", false);
        }
        if (modified) {
            row.modified = StoreDate::seconds(*modified);
            assignments.add("modifiedTime", std::optional<SystemTime>(*modified));
        }
        // Each change gets a new number, starting at 1 for a new row. finishMeta compares it to
        // see whether the row changed again while a push was under way.
        row.gen += 1;
        row.at = nowSeconds();
        row.attempts = 0;
        // A held change keeps a retry time that is still ahead, so steady changes cannot put the
        // push off forever. With a hold of 5 seconds, a change at 1000 sets 1005, one at 1003
        // leaves 1005, and one at 1006 sets 1011. A change that is not held is due at once.
        if (!held) row.retryAt.reset();
        else if (!row.retryAt || *row.retryAt <= row.at)
            row.retryAt = row.at + std::chrono::duration<double>(*holdFolderTimes).count();
        if (push) {
            // An update that matches no row means that nothing was queued yet, so the row is
            // inserted.
            if (row.columns().update(tx.db, PendingMeta::databaseTableName, "driveId", driveId) == 0)
                row.columns().insert(tx.db, PendingMeta::databaseTableName);
        }
        // With no columns to set, the UPDATE would have an empty SET list, which is not valid SQL.
        if (!assignments.empty()) assignments.update(tx.db, Item::databaseTableName, "driveId", driveId);
        markLocalChange(tx, {driveId});
    };
    if (held) pool_->writeUnsynced(body);
    else pool_->write(body);
    return held;
}

// Keeps a late cloud answer from overwriting newer data: with version 7 stored, version 6 is
// skipped, while 7 or 8 is written. If either side has no version, the cloud item is written.
void MetadataStore::writeUnlessOlder(db::WriteTx& tx, const Item& cloudItem) {
    if (cloudItem.version) {
        std::optional<Item> stored = item(tx, cloudItem.driveId);
        if (stored && stored->version && *stored->version > *cloudItem.version) return;
    }
    upsertRemote(tx, {cloudItem});
}

// Ends a push of the change numbered gen. If the row has moved on, say from 3 to 4 during the
// push, it stays queued with its attempts reset, so that the newer change is pushed too. A pending
// delete makes the change pointless, and the row is dropped whatever its number.
void MetadataStore::finishMeta(const std::string& driveId, int64_t gen, const std::optional<Item>& cloudItem) {
    pool_->write([&](db::WriteTx& tx) {
        std::optional<PendingMeta> row = pendingMeta(tx, driveId);
        if ((row && row->gen == gen) || isPendingDelete(tx, driveId))
            tx.db.cached("DELETE FROM pendingMeta WHERE driveId = ?").bind(1, driveId).run();
        else
            tx.db.cached("UPDATE pendingMeta SET attempts = 0 WHERE driveId = ?").bind(1, driveId).run();
        markLocalChange(tx, {driveId});
        if (cloudItem) writeUnlessOlder(tx, *cloudItem);
    });
}

// Gives up a refused change. The item goes back to the cloud's state only if a cloud item is given
// and is not older than the stored one; otherwise the values set here stay.
void MetadataStore::dropRefusedMeta(const std::string& driveId, const std::optional<Item>& cloudItem,
                                    const std::string& reason) {
    pool_->write([&](db::WriteTx& tx) {
        tx.db.cached("DELETE FROM pendingMeta WHERE driveId = ?").bind(1, driveId).run();
        if (cloudItem) {
            markLocalChange(tx, {driveId});
            writeUnlessOlder(tx, *cloudItem);
        }
        logRefusal(tx, "change", driveId, "an item", reason);
    });
}

std::optional<PendingMeta> MetadataStore::pendingMeta(db::ReadTx& tx, const std::string& driveId) const {
    return sql::firstRow<PendingMeta>(tx.db, "SELECT * FROM pendingMeta WHERE driveId = ?", {driveId});
}

// Lists the changes that are due, oldest first; a missing retry time counts as 0 and so as due.
// Items with a pending delete or create are passed over, but their rows stay queued and come up
// once that work is gone.
std::vector<std::string> MetadataStore::nextMeta(db::ReadTx& tx, int limit) const {
    return sql::texts(tx.db,
                      "SELECT driveId FROM pendingMeta WHERE IFNULL(retryAt, 0) <= ? "
                      "AND driveId NOT IN (SELECT driveId FROM pendingDeletes) "
                      "AND driveId NOT IN (SELECT driveId FROM pendingCreates) ORDER BY at LIMIT ?",
                      {nowSeconds(), int64_t(limit)});
}

void MetadataStore::bumpMetaAttempts(db::WriteTx& tx, const std::string& driveId) {
    tx.db.cached("UPDATE pendingMeta SET attempts = attempts + 1 WHERE driveId = ?").bind(1, driveId).run();
}

void MetadataStore::setMetaRetry(db::WriteTx& tx, const std::string& driveId, SystemTime at) {
    tx.db.cached("UPDATE pendingMeta SET retryAt = ? WHERE driveId = ?").bindAll({StoreDate::seconds(at), driveId}).run();
}

void MetadataStore::clearMetaRetries(db::WriteTx& tx) {
    tx.db.cached("UPDATE pendingMeta SET retryAt = NULL WHERE retryAt IS NOT NULL").run();
}

// One read covers the four counts, so they describe the same moment. Rows waiting for a retry time
// are included.
PendingWorkCounts MetadataStore::pendingWorkCounts() const {
    return pool_->read([](db::ReadTx& tx) {
        PendingWorkCounts c;
        c.deletes = sql::integer(tx.db, "SELECT COUNT(*) FROM pendingDeletes");
        c.creates = sql::integer(tx.db, "SELECT COUNT(*) FROM pendingCreates");
        c.meta = sql::integer(tx.db, "SELECT COUNT(*) FROM pendingMeta");
        c.refused = sql::integer(tx.db, "SELECT COUNT(*) FROM refusedChanges");
        return c;
    });
}

}  // namespace tarvel

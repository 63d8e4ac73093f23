// Items made on this machine that wait for their creation in the cloud, and the
// pool of ids the cloud generated in advance.
#include "Store/MetadataStore.h"
#include "Store/StoreSql.h"

namespace tarvel {

namespace {
// takeId deletes ids older than this and countPoolIds leaves them out. Both compare with now minus
// 604800: at now = 1000000 the limit is 395200, so an id stamped 395199 is expired and one stamped
// 395200 still counts.
constexpr double kPoolIdFresh = 604800;  // seconds: a generated id is good for 7 days
// Upper bound on the ids one nextCreates call returns. Later ones show up in a following call,
// once earlier ones have landed or been put off.
constexpr int kCreatesPerPass = 100;
}  // namespace

// Stores the item and its queue row in one write, so that neither is seen without the other.
// Queueing an id again replaces its row: the time becomes now, attempts go back to 0 and a retry
// time is dropped.
void MetadataStore::queueCreate(const Item& item) {
    pool_->write([&](db::WriteTx& tx) {
        upsert(tx, {item}, true);
        tx.db.cached("INSERT OR REPLACE INTO pendingCreates (driveId, at, attempts, retryAt) VALUES (?, ?, 0, NULL)")
            .bindAll({item.driveId, nowSeconds()})
            .run();
        markLocalChange(tx, {item.driveId});
    });
}

bool MetadataStore::isPendingCreate(db::ReadTx& tx, const std::string& driveId) {
    return sql::integer(tx.db, "SELECT EXISTS (SELECT 1 FROM pendingCreates WHERE driveId = ?)", {driveId}) != 0;
}

bool MetadataStore::isPendingCreate(const std::string& driveId) const {
    return pool_->read([&](db::ReadTx& tx) { return isPendingCreate(tx, driveId); });
}

// Lists creates that are due, oldest first. An item whose parent is itself pending is held back,
// so a new tree goes up level by level: with new folder A holding new file b, only A is returned
// until landCreate removes A's row, then b. Items without a parent are left out, and the join
// drops queue rows that have no item.
std::vector<std::string> MetadataStore::nextCreates() const {
    return pool_->read([&](db::ReadTx& tx) {
        return sql::texts(tx.db,
                          "SELECT p.driveId FROM pendingCreates p JOIN items i USING (driveId) "
                          "WHERE (p.retryAt IS NULL OR p.retryAt <= ?) AND i.parentId IS NOT NULL "
                          "AND i.parentId NOT IN (SELECT driveId FROM pendingCreates) "
                          "ORDER BY p.at LIMIT ?",
                          {nowSeconds(), int64_t(kCreatesPerPass)});
    });
}

// Lists the pending creates among the item and its ancestors. GROUP BY keeps an id reached more
// than once to a single entry, placed by its smallest n, and the largest n comes first.
std::vector<std::string> MetadataStore::pendingCreateChain(db::ReadTx& tx, const std::string& driveId) const {
    std::vector<std::string> chain = sql::texts(
        tx.db,
        sql::kItemAndAncestors +
            "SELECT up.id FROM up JOIN pendingCreates p ON p.driveId = up.id GROUP BY up.id ORDER BY MIN(up.n) DESC",
        {driveId});
    return chain;
}

// Without retry, only a create that was not tried before (attempts = 0) passes; with retry, any
// queued one does. With attempts = 2 the answer is false for retry = false and true for retry =
// true. An id listed as an alias in idAlias is refused either way. The retry time plays no part
// here; nextCreates applies it.
bool MetadataStore::mayCreate(db::ReadTx& tx, const std::string& driveId, bool retry) const {
    return sql::integer(tx.db,
                        "SELECT EXISTS (SELECT 1 FROM pendingCreates WHERE driveId = ? AND (attempts = 0 OR ?)) "
                        "AND NOT EXISTS (SELECT 1 FROM idAlias WHERE alias = ?)",
                        {driveId, int64_t(retry ? 1 : 0), driveId}) != 0;
}

// Tells "not queued" (nullopt) apart from "queued but not tried yet" (0).
std::optional<int64_t> MetadataStore::createAttempts(db::ReadTx& tx, const std::string& driveId) const {
    auto v = sql::scalar(tx.db, "SELECT attempts FROM pendingCreates WHERE driveId = ?", {driveId});
    if (!v || !std::holds_alternative<int64_t>(*v)) return std::nullopt;
    return std::get<int64_t>(*v);
}

void MetadataStore::bumpCreateAttempts(db::WriteTx& tx, const std::string& driveId) {
    tx.db.cached("UPDATE pendingCreates SET attempts = attempts + 1 WHERE driveId = ?").bind(1, driveId).run();
}

void MetadataStore::setCreateRetry(db::WriteTx& tx, const std::string& driveId, SystemTime at) {
    tx.db.cached("UPDATE pendingCreates SET retryAt = ? WHERE driveId = ?")
        .bindAll({StoreDate::seconds(at), driveId})
        .run();
}

// Makes put-off creates due again for nextCreates. Attempts stay as they are, so mayCreate still
// needs retry = true for those already tried.
void MetadataStore::clearCreateRetries(db::WriteTx& tx) {
    tx.db.cached("UPDATE pendingCreates SET retryAt = NULL WHERE retryAt IS NOT NULL").run();
}

// Ends the wait of a create that reached the cloud, and takes over the cloud's version of the item
// in the same write.
void MetadataStore::landCreate(const std::string& driveId, const Item& created) {
    pool_->write([&](db::WriteTx& tx) {
        // This comes before the check below, so the queue row goes even when the item has been
        // deleted here; otherwise isPendingCreate would keep answering true for it.
        tx.db.cached("DELETE FROM pendingCreates WHERE driveId = ?").bind(1, driveId).run();
        // Deleted here meanwhile: the cloud's copy must not bring it back.
        if (!item(tx, driveId)) return;
        markLocalChange(tx, {driveId});
        upsertRemote(tx, {created});
    });
}

// Gives up a create and removes the item with everything under it. Without a reason the removal is
// not logged.
void MetadataStore::dropRefusedCreate(const std::string& driveId, const std::optional<std::string>& reason) {
    pool_->write([&](db::WriteTx& tx) {
        if (reason) {
            // The row has to be read before deleteSubtree removes it, since the kind of item in
            // the log comes from it. A missing row is logged as a folder.
            std::optional<Item> row = item(tx, driveId);
            const char* kind = !row || row->isFolder ? "folder" : row->isLink() ? "link" : "file";
            logRefusal(tx, kind, driveId, "a folder", *reason);
        }
        deleteSubtree(tx, driveId);
    });
}

// Renames or moves an item that is still waiting to be created. The pending check is part of the
// UPDATE, so false means that no row was both stored and pending, and nothing was changed. folded
// is derived from the name and has to change along with it.
bool MetadataStore::renamePendingCreate(const std::string& driveId, const std::string& name,
                                        const std::optional<std::string>& encName, const std::string& parentId) {
    return pool_->write([&](db::WriteTx& tx) {
        tx.db.cached("UPDATE items SET name = ?, folded = ?, encName = ?, parentId = ?, shownAs = NULL "
                     "WHERE driveId = ? AND driveId IN (SELECT driveId FROM pendingCreates)")
            .bindAll({name, Item::fold(name), sql::optional(encName), parentId, driveId})
            .run();
        // SQLite reports the count of the latest finished change on the connection, so it must be
        // read before markLocalChange can run statements of its own.
        if (sqlite3_changes64(tx.db.handle()) == 0) return false;
        markLocalChange(tx, {driveId});
        return true;
    });
}

// Takes the oldest fresh id out of the pool. Selecting and deleting happen in one write, so two
// callers cannot get the same id. Expired ids are removed first, even if that leaves the pool
// empty and the result is nullopt.
std::optional<std::string> MetadataStore::takeId() {
    return pool_->write([&](db::WriteTx& tx) -> std::optional<std::string> {
        tx.db.cached("DELETE FROM idPool WHERE at < ?").bind(1, nowSeconds() - kPoolIdFresh).run();
        auto v = sql::scalar(tx.db, "SELECT id FROM idPool ORDER BY at LIMIT 1");
        if (!v || !std::holds_alternative<std::string>(*v)) return std::nullopt;
        std::string id = std::get<std::string>(*v);
        tx.db.cached("DELETE FROM idPool WHERE id = ?").bind(1, id).run();
        return id;
    });
}

// Expired ids are filtered out rather than deleted, because this is a read; the next takeId
// removes them.
int64_t MetadataStore::countPoolIds() const {
    return pool_->read([&](db::ReadTx& tx) {
        return sql::integer(tx.db, "SELECT COUNT(*) FROM idPool WHERE at >= ?", {nowSeconds() - kPoolIdFresh});
    });
}

// An id that conflicts with a stored row is skipped and the stored row keeps its time. The whole
// batch shares one time, from which its 7 days are counted.
void MetadataStore::addPoolIds(db::WriteTx& tx, const std::vector<std::string>& ids, double at) {
    for (const std::string& id : ids)
        tx.db.cached("INSERT OR IGNORE INTO idPool (id, at) VALUES (?, ?)").bindAll({id, at}).run();
}

}  // namespace tarvel

// Local deletes waiting to land in the cloud, and the trash marks of items.
#include "Store/MetadataStore.h"
#include "Store/StoreSql.h"

namespace tarvel {

namespace {

}  // namespace

// Walks up parentId and returns the ancestors, nearest first, without the item at the start: for c
// in b in a, where a has no parent, the result is {b, a}. The walk ends at a null parent or a
// missing row; a parent id whose own row is missing is still listed.
std::vector<std::string> MetadataStore::ancestorChain(db::ReadTx& tx, const std::string& driveId) {
    std::vector<std::string> chain;
    auto parentOf = [&](const std::string& id) -> std::optional<std::string> {
        auto v = sql::scalar(tx.db, "SELECT parentId FROM items WHERE driveId = ?", {id});
        if (!v || !std::holds_alternative<std::string>(*v)) return std::nullopt;
        return std::get<std::string>(*v);
    };
    std::optional<std::string> current = parentOf(driveId);
    while (current) {
        // Stops a loop in the parent links from running forever. If a and b name each other as
        // parent, starting from a gives {b, a} and then ends, because b is already listed. The
        // level limit also bounds the repeated linear search.
        if (chain.size() >= size_t(sql::kMaxAncestorLevels) ||
            std::find(chain.begin(), chain.end(), *current) != chain.end())
            break;
        chain.push_back(*current);
        current = parentOf(*current);
    }
    return chain;
}

// Marks the item as trashed and queues its delete, with the version and md5 stored at this moment
// as the state the delete was based on. Returns the ancestors of the item, or nullopt when there
// is no such item and nothing was queued.
std::optional<std::vector<std::string>> MetadataStore::queueDelete(const std::string& driveId, bool verify) {
    return pool_->write([&](db::WriteTx& tx) -> std::optional<std::vector<std::string>> {
        std::optional<Item> row = item(tx, driveId);
        if (!row) return std::nullopt;
        // A queued delete further down that asks for verification passes this on to the delete of
        // the whole tree, even if the caller did not ask for it.
        const bool verifyBelow =
            sql::integer(tx.db,
                         sql::kDescendants + "SELECT EXISTS (SELECT 1 FROM pendingDeletes WHERE verify = 1 AND driveId IN t)",
                         {driveId}) != 0;
        tx.db.cached("UPDATE items SET trashedAt = ? WHERE driveId = ?")
            .bindAll({StoreDate::format(clock_.now()), driveId})
            .run();
        // Replacing an earlier row starts the delete afresh: new time, version and md5, no
        // attempts and no retry time.
        tx.db.cached("INSERT OR REPLACE INTO pendingDeletes (driveId, at, version, md5, verify, attempts, retryAt) "
                     "VALUES (?, ?, ?, ?, ?, 0, NULL)")
            .bindAll({driveId, nowSeconds(), sql::optional(row->version), sql::optional(row->md5),
                      int64_t(verifyBelow || verify ? 1 : 0)})
            .run();
        markLocalChange(tx, {driveId});
        return ancestorChain(tx, driveId);
    });
}

// Queues the delete of an item known from the cloud, storing it first if it has no row here.
// Unlike queueDelete, it leaves what is already there: IFNULL keeps an earlier trash time, and OR
// IGNORE keeps a row already queued with its verify flag, attempts and retry time. The version and
// md5 come from the given cloud item, not from the stored row.
std::optional<std::vector<std::string>> MetadataStore::queueDeletes(const Item& cloudItem) {
    return pool_->write([&](db::WriteTx& tx) -> std::optional<std::vector<std::string>> {
        const std::string& id = cloudItem.driveId;
        if (!item(tx, id)) upsert(tx, {cloudItem}, false);
        tx.db.cached("UPDATE items SET trashedAt = IFNULL(trashedAt, ?) WHERE driveId = ?")
            .bindAll({StoreDate::format(clock_.now()), id})
            .run();
        tx.db.cached("INSERT OR IGNORE INTO pendingDeletes (driveId, at, version, md5, verify, attempts, retryAt) "
                     "VALUES (?, ?, ?, ?, 0, 0, NULL)")
            .bindAll({id, nowSeconds(), sql::optional(cloudItem.version), sql::optional(cloudItem.md5)})
            .run();
        markLocalChange(tx, {id});
        if (!item(tx, id)) return std::nullopt;
        return ancestorChain(tx, id);
    });
}

// Takes back a local delete: drops the queue row and works out which trash mark the item should
// have without it. An item directly in the trash folder keeps its mark. Elsewhere it gets the time
// inherited through its parent, or null if there is none, so an item inside a trashed folder does
// not look alive. An item without a parent has its mark cleared.
void MetadataStore::restoreDelete(db::WriteTx& tx, const std::string& driveId) {
    tx.db.cached("DELETE FROM pendingDeletes WHERE driveId = ?").bind(1, driveId).run();
    const std::optional<std::string> trash = trashId(tx);
    std::optional<Item> row = item(tx, driveId);
    if (!row) return;
    std::optional<SystemTime> trashedAt;
    if (row->parentId) {
        if (directlyInTrash(row->parentId, trash)) return;
        trashedAt = inheritedTrashTime(tx, *row->parentId, trash);
    }
    tx.db.cached("UPDATE items SET trashedAt = ? WHERE driveId = ?")
        .bindAll({trashedAt ? db::Value(StoreDate::format(*trashedAt)) : db::Value(), driveId})
        .run();
}

void MetadataStore::unqueueDelete(const std::string& driveId) {
    pool_->write([&](db::WriteTx& tx) {
        // Without a queued delete there is nothing to take back. Going on would let restoreDelete
        // rewrite a trash mark that did not come from a local delete.
        if (!pendingDelete(tx, driveId)) return;
        restoreDelete(tx, driveId);
        markVerifyUp(tx, driveId);
    });
}

void MetadataStore::markVerify(const std::string& driveId) {
    pool_->write([&](db::WriteTx& tx) { markVerifyUp(tx, driveId); });
}

// Undoes a delete that was refused, in one write: the local marks are restored first, then the
// cloud's copy, if given, is written over the result, and the refusal is logged.
void MetadataStore::refuseDelete(const std::string& driveId, const std::optional<Item>& cloudItem,
                                 const std::string& kind, const std::string& reason) {
    pool_->write([&](db::WriteTx& tx) {
        restoreDelete(tx, driveId);
        if (cloudItem) upsertRemote(tx, {*cloudItem});
        markVerifyUp(tx, driveId);
        logRefusal(tx, kind, driveId, "an item", reason);
    });
}

// Drops the queued deletes and metadata changes of the whole tree, then takes one of two ways.
// With a cloud item, that item is stored, the rows below it stay, and the result is empty. Without
// one, the tree's rows are deleted and their ids returned.
std::vector<std::string> MetadataStore::forgetTree(const std::string& driveId, const std::optional<Item>& cloudItem) {
    return pool_->write([&](db::WriteTx& tx) {
        tx.db.cached(sql::kSubtree + "DELETE FROM pendingDeletes WHERE driveId IN t").bind(1, driveId).run();
        tx.db.cached(sql::kSubtree + "DELETE FROM pendingMeta WHERE driveId IN t").bind(1, driveId).run();
        markLocalChange(tx, {driveId});
        if (cloudItem) {
            upsert(tx, {*cloudItem}, false);
            return std::vector<std::string>();
        }
        // The id itself is listed even when its row is already gone: the delete queue
        // relies on it to keep the just-deleted item from coming back.
        std::vector<std::string> removed = subtree(tx, driveId);
        // The ids must be collected before this, as the tree cannot be walked once its rows are
        // gone.
        deleteSubtree(tx, driveId);
        return removed;
    });
}

// nullopt means all queued deletes, while an empty list means none and returns without opening a
// write. Attempts are not reset.
void MetadataStore::clearDeleteRetries(const std::optional<std::vector<std::string>>& ids) {
    if (ids && ids->empty()) return;
    pool_->write([&](db::WriteTx& tx) {
        if (!ids) {
            tx.db.cached("UPDATE pendingDeletes SET retryAt = NULL WHERE retryAt IS NOT NULL").run();
            return;
        }
        // SQLite limits the number of parameters in a statement, so a long list is split. All
        // chunks run in the same write and take effect together.
        sql::forEachChunk(*ids, sql::kMaxIdsPerStatement, [&](std::span<const std::string> chunk) {
            tx.db.cached("UPDATE pendingDeletes SET retryAt = NULL WHERE retryAt IS NOT NULL AND driveId IN (" +
                         sql::marks(chunk.size()) + ")")
                .bindAll(sql::values(chunk))
                .run();
        });
    });
}

std::optional<PendingDelete> MetadataStore::pendingDelete(db::ReadTx& tx, const std::string& driveId) const {
    return sql::firstRow<PendingDelete>(tx.db, "SELECT * FROM pendingDeletes WHERE driveId = ?", {driveId});
}

void MetadataStore::bumpDeleteAttempts(db::WriteTx& tx, const std::string& driveId) {
    tx.db.cached("UPDATE pendingDeletes SET attempts = attempts + 1 WHERE driveId = ?").bind(1, driveId).run();
}

void MetadataStore::setDeleteRetry(db::WriteTx& tx, const std::string& driveId, SystemTime at) {
    tx.db.cached("UPDATE pendingDeletes SET retryAt = ? WHERE driveId = ?").bindAll({StoreDate::seconds(at), driveId}).run();
}

// Removes only the queue row. The trash mark stays, unlike in restoreDelete.
void MetadataStore::dropPendingDelete(db::WriteTx& tx, const std::string& driveId) {
    tx.db.cached("DELETE FROM pendingDeletes WHERE driveId = ?").bind(1, driveId).run();
}

// Replaces the version and md5 that were recorded when the delete was queued. Its time, verify
// flag, attempts and retry time are kept; an absent value is stored as null.
void MetadataStore::rebaseDelete(db::WriteTx& tx, const std::string& driveId, std::optional<int64_t> version,
                                 const std::optional<std::string>& md5) {
    tx.db.cached("UPDATE pendingDeletes SET version = ?, md5 = ? WHERE driveId = ?")
        .bindAll({sql::optional(version), sql::optional(md5), driveId})
        .run();
}

// Deletes what lies directly in the trash folder and was trashed before the given time, together
// with everything below it. Rows without a trash time do not match, as a comparison with null is
// not true. The result counts the top items only: a folder with ten files adds 1. Without a known
// trash folder it is 0.
int64_t MetadataStore::purgeTrashed(SystemTime before) {
    return pool_->write([&](db::WriteTx& tx) -> int64_t {
        const std::optional<std::string> trash = trashId(tx);
        if (!trash) return 0;
        // The dates are compared as text, so this relies on the StoreDate form sorting in time
        // order.
        std::vector<std::string> ids = sql::texts(tx.db, "SELECT driveId FROM items WHERE parentId = ? AND trashedAt < ?",
                                                  {*trash, StoreDate::format(before)});
        for (const std::string& id : ids) deleteSubtree(tx, id);
        return static_cast<int64_t>(ids.size());
    });
}

// True if the item or one of its ancestors has a trash mark or lies directly in the trash folder.
// The marks alone decide when no trash folder is known. A mark on a folder therefore covers its
// contents, whose own rows queueDelete does not mark.
bool MetadataStore::inDeletedTree(db::ReadTx& tx, const std::string& driveId) const {
    const std::optional<std::string> trash = trashId(tx);
    return sql::integer(tx.db,
                        sql::kItemAndAncestors + "SELECT EXISTS (SELECT 1 FROM items WHERE driveId IN (SELECT id FROM up) "
                                      "AND (trashedAt IS NOT NULL OR (? IS NOT NULL AND parentId = ?)))",
                        {driveId, sql::optional(trash), sql::optional(trash)}) != 0;
}

bool MetadataStore::inDeletedTree(const std::string& driveId) const {
    return pool_->read([&](db::ReadTx& tx) { return inDeletedTree(tx, driveId); });
}

// Looks only at the place in the tree. An item that queueDelete has marked but that still sits in
// its old folder does not count, whereas inDeletedTree includes it.
bool MetadataStore::inTrashFolder(db::ReadTx& tx, const std::string& driveId) const {
    const std::optional<std::string> trash = trashId(tx);
    if (!trash) return false;
    return sql::integer(tx.db,
                        sql::kAncestors + "SELECT EXISTS (SELECT 1 FROM items WHERE driveId IN (SELECT id FROM up) AND parentId = ?)",
                        {driveId, *trash}) != 0;
}

// Brings the trash marks in line with the tree. Items directly in the trash folder are left alone
// by both updates. With folder F in the trash and file x in F, dead is {F, x}: x gets a mark if it
// lacks one, while F is skipped because its parent is the trash folder.
void MetadataStore::repairTrashMarks(db::WriteTx& tx) {
    const std::optional<std::string> trash = trashId(tx);
    if (!trash) return;
    // UNION drops ids already found, so the recursion ends even if the parent links form a loop.
    static const std::string kDead =
        "WITH RECURSIVE dead(id) AS (SELECT driveId FROM items WHERE parentId = ?1 AND isFolder = 1 "
        "UNION SELECT items.driveId FROM items JOIN dead ON items.parentId = dead.id) ";
    // Clears marks left on items that are neither in the trash nor below a folder in it. Items
    // with a queued delete are spared, since their mark stands for a delete that has yet to land.
    tx.db.cached(kDead +
                 "UPDATE items SET trashedAt = NULL WHERE trashedAt IS NOT NULL AND (parentId IS NULL OR parentId != ?1) "
                 "AND driveId NOT IN (SELECT driveId FROM pendingDeletes) AND driveId NOT IN dead")
        .bind(1, *trash)
        .run();
    // The time an item came into the trash is not known here, so one that lacks a mark gets the
    // current time.
    tx.db.cached(kDead +
                 "UPDATE items SET trashedAt = ?2 WHERE trashedAt IS NULL AND (parentId IS NULL OR parentId != ?1) "
                 "AND driveId IN dead")
        .bindAll({*trash, StoreDate::format(clock_.now())})
        .run();
}

namespace {

// `sql` sets one date column of the item named by its second parameter.
int64_t setItemDate(db::WriteTx& tx, const std::string& sql, const std::string& driveId, SystemTime at) {
    tx.db.cached(sql).bindAll({StoreDate::format(at), driveId}).run();
    return sqlite3_changes64(tx.db.handle());
}

}  // namespace

// Returns the number of rows changed, so 0 means that no such item is stored.
int64_t MetadataStore::setLocalModified(db::WriteTx& tx, const std::string& driveId, SystemTime at) {
    return setItemDate(tx, "UPDATE items SET localModified = ? WHERE driveId = ?", driveId, at);
}

int64_t MetadataStore::setAccessed(db::WriteTx& tx, const std::string& driveId, SystemTime at) {
    return setItemDate(tx, "UPDATE items SET accessedAt = ? WHERE driveId = ?", driveId, at);
}

}  // namespace tarvel

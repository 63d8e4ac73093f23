// The item merge: every item that reaches the store goes through it, so what only
// this machine knows survives the cloud's view of the item.
#include "Platform/Log.h"
#include "Store/MetadataStore.h"
#include "Store/StoreSql.h"

#include <map>

namespace tarvel {

namespace {

const Logger& cryptoLog() {
    static const Logger log(kCoreSubsystem, "crypto");
    return log;
}

bool sameParent(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }

// While an item waits for its delete, its trash time does not count.
bool isTrashed(const Item& row, bool inTrash, bool hadPendingDelete) {
    // Lying directly in the trash counts even while a delete is pending; only a trash time
    // elsewhere is discounted.
    if (inTrash) return true;
    if (!row.trashedAt) return false;
    return !hadPendingDelete;
}

}  // namespace

// None without an account or a known trash folder; directlyInTrash is then false for every item.
std::optional<std::string> MetadataStore::trashId(db::ReadTx& tx) {
    std::optional<Account> acc = account(tx);
    return acc ? acc->trashId : std::nullopt;
}

// Both ids must be present, so an item without a parent never matches an unknown trash folder.
bool MetadataStore::directlyInTrash(const std::optional<std::string>& parentId,
                                    const std::optional<std::string>& trashId) {
    return trashId && parentId && *parentId == *trashId;
}

// Gives the trash time a child takes from its parent. Only the parent's row is read, not the whole
// chain, so it depends on that row already holding the time it inherited itself.
std::optional<SystemTime> MetadataStore::inheritedTrashTime(db::ReadTx& tx, const std::string& parentId,
                                                            const std::optional<std::string>& trash) const {
    db::Statement& s = tx.db.cached("SELECT trashedAt, parentId FROM items WHERE driveId = ?");
    s.bind(1, parentId);
    if (!s.step()) return std::nullopt;
    std::optional<SystemTime> trashedAt = s.isNull(0) ? std::nullopt : StoreDate::parse(s.text(0));
    std::optional<std::string> grandParent = s.isNull(1) ? std::nullopt : std::optional<std::string>(s.text(1));
    // The cached statement still stands on its row; it is released once both columns are copied
    // and before isPendingDelete runs another query.
    s.reset();
    if (directlyInTrash(grandParent, trash)) return trashedAt ? trashedAt : clock_.now();
    if (!trashedAt) return std::nullopt;
    // This parent's time may come only from its waiting delete, which is no reason to mark its
    // children as trashed.
    if (isPendingDelete(tx, parentId)) return std::nullopt;
    return trashedAt;
}

// For each item, local knowledge from the stored row is merged in first, then queued metadata
// changes, then trash times, and the row is written last. A folder whose trash state changed
// passes that on at once. `ours` turns off the two protections against marks that disappear from
// the cloud's copy.
void MetadataStore::upsert(db::WriteTx& tx, std::vector<Item> items, bool ours) {
    const std::optional<std::string> trash = trashId(tx);
    // Asked once for the whole batch, so a listing with no pending work is spared these lookups
    // for every item.
    const bool anyPendingDelete = sql::integer(tx.db, "SELECT EXISTS (SELECT 1 FROM pendingDeletes)") != 0;
    const bool anyPendingMeta = sql::integer(tx.db, "SELECT EXISTS (SELECT 1 FROM pendingMeta)") != 0;

    // A listing merges many children of one folder: what they inherit from it is read
    // once. Only a folder's merge can change what a parent passes on (its own row, or
    // the trash times below it), so each one forgets what was read.
    std::map<std::string, std::optional<SystemTime>> inherited;
    // Item numbers: the counter is read once and written back after the loop.
    std::optional<int64_t> nextId;

    for (Item& item : items) {
        const bool inTrash = directlyInTrash(item.parentId, trash);
        // A trash time from the cloud counts only directly inside the trash folder. Elsewhere it
        // is dropped, and the steps below may set another.
        if (item.trashedAt && !inTrash) item.trashedAt.reset();

        // The loop variable hides the member function of the same name, hence `this->`.
        const std::optional<Item> stored = this->item(tx, item.driveId);
        if (stored) {
            const bool sameContent = stored->contentVersion() == item.contentVersion();
            if (stored->isEncrypted && !item.isEncrypted && !ours) {
                // The cloud copy lost its mark: trusting it would show sealed bytes as
                // plain content, or let plain content replace an encrypted file.
                if (!stored->tampered)
                    cryptoLog().error("encryption tag gone from {}: kept encrypted, refused", item.driveId);
                item.isEncrypted = true;
                item.tampered = true;
                item.name = stored->name;
                item.encName = stored->encName;
                item.size = stored->size;
            }
            // The update writes the whole row, so what the cloud does not know has to be carried
            // over here or it would be lost.
            item.pinned = stored->pinned;
            item.lastOpenedAt = stored->lastOpenedAt;
            item.lastOpenedBy = stored->lastOpenedBy;
            if (!item.accessedAt) item.accessedAt = stored->accessedAt;
            item.fileId = stored->fileId;
            if (!item.mode) item.mode = stored->mode;
            // A foreign file whose content changed does not keep the quarantine value of its old
            // content. An empty value counts as present and is not replaced.
            if (!item.quarantine && !(item.linkForeign && !sameContent)) item.quarantine = stored->quarantine;
            // A file known as foreign stays foreign while its content is the same, even when the
            // cloud no longer says so. Its mode loses the execute bits, so 0755 becomes 0644.
            if (stored->linkForeign && !item.linkForeign && !item.isFolder && sameContent && !ours) {
                item.linkForeign = true;
                item.mode = item.mode ? *item.mode & ~int64_t(0111) : Item::defaultMode;
            }
            // Keeps a target already known when the new item brings none, but only while the
            // content is the same.
            if (item.isLink() && !item.linkTarget && stored->isLink() && sameContent) item.linkTarget = stored->linkTarget;
            // The shown name belongs to one name in one folder; after a rename or a move it no
            // longer applies.
            item.shownAs = stored->name == item.name && sameParent(stored->parentId, item.parentId) ? stored->shownAs
                                                                                                  : std::nullopt;
            // A folder keeps its local time regardless of version; a file keeps it only with
            // unchanged content.
            if (!item.localModified && (stored->isFolder || sameContent)) item.localModified = stored->localModified;
        }

        if (anyPendingMeta) {
            const bool changed = stored && item.linkForeign && stored->contentVersion() != item.contentVersion();
            applyPendingMeta(tx, item, inTrash, changed);
        }

        if (!item.trashedAt && !inTrash && item.parentId) {
            // The map also remembers a parent that passes nothing on, so the search result is
            // tested, not the time.
            auto known = inherited.find(*item.parentId);
            if (known == inherited.end())
                known = inherited.emplace(*item.parentId, inheritedTrashTime(tx, *item.parentId, trash)).first;
            item.trashedAt = known->second;
        }
        bool hadPendingDelete = false;
        if (anyPendingDelete && isPendingDelete(tx, item.driveId)) {
            hadPendingDelete = true;
            // Keeps the time already stored, so repeated listings do not move it forward. It also
            // replaces a time inherited just above.
            if (!inTrash) item.trashedAt = stored && stored->trashedAt ? stored->trashedAt : clock_.now();
        }

        // Computed after the merge, which may have put the stored name back.
        item.folded = Item::fold(item.name);
        // A stored number was copied above, so a known item keeps its number and only one without
        // it draws a new one.
        if (!item.fileId) {
            if (!nextId) nextId = peekFileId(tx);
            item.fileId = takeFileId(*nextId);
        }

        if (stored) item.update(tx.db);
        else item.insert(tx.db);

        if (item.isFolder) {
            inherited.clear();
            const bool wasInTrash = stored && directlyInTrash(stored->parentId, trash);
            const bool wasTrashed = stored && isTrashed(*stored, wasInTrash, hadPendingDelete);
            const bool nowTrashed = isTrashed(item, inTrash, hadPendingDelete);
            // The second test catches a folder that was already trashed and now enters or leaves
            // the trash folder itself: its trashed state is the same, yet what lies below must be
            // marked again. The pending delete is discounted on both sides, so queueing a delete
            // alone does not mark the children.
            if (wasTrashed != nowTrashed || wasInTrash != inTrash)
                markTrashedBelow(tx, item.driveId,
                                 nowTrashed ? std::optional<SystemTime>(item.trashedAt ? *item.trashedAt : clock_.now())
                                            : std::nullopt);
        }
    }
    if (nextId) putFileId(tx, *nextId);
}

void MetadataStore::upsert(std::vector<Item> items, bool ours) {
    pool_->write([&](db::WriteTx& tx) { upsert(tx, std::move(items), ours); });
}

// `row` was built from `before`. If the stored content has changed since, its size, checksum,
// version and time win while the new name and parent stay: with version 5 in `before` and 6 in the
// store, 6 is kept.
void MetadataStore::upsertMoved(Item row, const Item& before) {
    pool_->write([&](db::WriteTx& tx) {
        const std::optional<Item> now = item(tx, row.driveId);
        if (now && (now->version != before.version || now->md5 != before.md5 || now->size != before.size)) {
            row.size = now->size;
            row.md5 = now->md5;
            row.version = now->version;
            row.modifiedTime = now->modifiedTime;
        }
        upsert(tx, {std::move(row)}, false);
    });
}

void MetadataStore::upsertRemote(db::WriteTx& tx, std::vector<Item> items) {
    resolveAliases(tx, items);
    const bool anyPendingDelete = sql::integer(tx.db, "SELECT EXISTS (SELECT 1 FROM pendingDeletes)") != 0;

    std::vector<std::string> changedIds;
    std::set<std::string> changedParents;
    if (anyPendingDelete) {
        // Must run before the merge, which overwrites the rows compared here.
        for (const Item& i : items) {
            std::optional<Item> stored = item(tx, i.driveId);
            bool changed = !stored || !sameParent(stored->parentId, i.parentId) || stored->name != i.name;
            if (!changed && !i.isFolder) {
                // Checksums decide when both sides have one, so a version going from 7 to 8 with
                // an equal checksum is no change. Otherwise the versions are compared.
                changed = stored->md5 && i.md5 ? *stored->md5 != *i.md5 : stored->version != i.version;
            }
            if (!changed) continue;
            changedIds.push_back(i.driveId);
            if (i.parentId) changedParents.insert(*i.parentId);
        }
    }

    upsert(tx, std::move(items), false);

    // Pending deletes of the changed items themselves are flagged for verification.
    sql::forEachChunk(changedIds, sql::kMaxIdsPerStatement, [&](std::span<const std::string> chunk) {
        tx.db.cached("UPDATE pendingDeletes SET verify = 1 WHERE driveId IN (" + sql::marks(chunk.size()) + ")")
            .bindAll(sql::values(chunk))
            .run();
    });
    // A waiting delete of a folder also reaches what has just changed inside it, so the ones
    // further up are flagged too. The walk starts at the item's new parent.
    for (const std::string& parent : changedParents) markVerifyUp(tx, parent);
}

void MetadataStore::upsertRemote(std::vector<Item> items) {
    pool_->write([&](db::WriteTx& tx) { upsertRemote(tx, std::move(items)); });
}

void MetadataStore::markVerifyUp(db::WriteTx& tx, const std::string& driveId) {
    tx.db.cached(sql::kItemAndAncestors + "UPDATE pendingDeletes SET verify = 1 WHERE driveId IN (SELECT id FROM up)")
        .bind(1, driveId)
        .run();
}

}  // namespace tarvel

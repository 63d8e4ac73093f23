// The change feed in batches, the local-change and listed-folder rows, and the late
// decryption of names stored before the name key was known.
#include "Platform/UnicodeText.h"
#include "Store/MetadataStore.h"
#include "Encryption/NameCipher.h"
#include "Store/StoreSql.h"

namespace tarvel {

namespace {
// With now at 10000, rows stamped 6400 to 10300 survive the pruning. The upper limit keeps a row
// written before the clock was set back from shielding its item for long.
constexpr double kLocalChangeAhead = 300;     // seconds a local change may lie ahead of now
constexpr double kLocalChangeKept = 3600;     // seconds local changes are kept
}  // namespace

// Applies updates first, then deletions, each batch in its own transaction, so a failure leaves
// the earlier batches applied. Items changed locally at or after `since` are skipped, and their
// ids are returned so that the caller knows what the feed did not overwrite.
std::set<std::string> MetadataStore::applyChanges(const std::vector<Item>& updated,
                                                  const std::vector<std::string>& deleted, SystemTime since) {
    std::set<std::string> keptLocal;
    for (size_t start = 0; start < updated.size(); start += sql::kMaxRowsPerTransaction) {
        std::vector<Item> batch(updated.begin() + start,
                                updated.begin() + std::min(updated.size(), start + sql::kMaxRowsPerTransaction));
        pool_->write([&](db::WriteTx& tx) {
            // Has to come before the comparison below, which looks up driveId among the locally
            // changed ids; the deletion loop likewise maps its ids through the aliases first.
            resolveAliases(tx, batch);
            // Read anew in each write transaction, so a local change committed between two batches
            // is still respected.
            const std::set<std::string> recent = changedLocally(tx, since);
            std::vector<Item> apply;
            for (Item& i : batch) {
                if (recent.count(i.driveId)) keptLocal.insert(i.driveId);
                else apply.push_back(std::move(i));
            }
            upsertRemote(tx, std::move(apply));
        });
    }
    for (size_t start = 0; start < deleted.size(); start += sql::kMaxRowsPerTransaction) {
        std::vector<std::string> batch(deleted.begin() + start,
                                       deleted.begin() + std::min(deleted.size(), start + sql::kMaxRowsPerTransaction));
        pool_->write([&](db::WriteTx& tx) {
            const std::set<std::string> recent = changedLocally(tx, since);
            const std::map<std::string, std::string> alias = aliases(tx, batch);
            for (const std::string& removed : batch) {
                auto it = alias.find(removed);
                const std::string& id = it == alias.end() ? removed : it->second;
                if (recent.count(id)) keptLocal.insert(id);
                else applyRemoval(tx, id);
            }
        });
    }
    // Pruning comes after both loops, so this call has already seen the rows that it now drops.
    const double now = nowSeconds();
    pool_->write([&](db::WriteTx& tx) {
        tx.db.cached("DELETE FROM localChanges WHERE at < ? OR at > ?")
            .bindAll({now - kLocalChangeKept, now + kLocalChangeAhead})
            .run();
    });
    return keptLocal;
}

// Removes a subtree except for work not yet uploaded. If folder A holds B and C, and B holds the
// pending file x, then local is {x}, keep grows to {x, B, A}, and only C is deleted. The walk up
// stops at the removed folder itself (?1), so its parents are never counted.
void MetadataStore::applyRemoval(db::WriteTx& tx, const std::string& driveId) {
    // Work that exists only on this machine: items still waiting for their creation
    // (a new file's data lives only here), and unfinished uploads onto or into the
    // subtree. Those, and the folders leading to them, stay; the rest goes.
    static const std::string kKeep =
        sql::kSubtree +
        ",\nlocal(id) AS (SELECT driveId FROM pendingCreates WHERE driveId IN t\n"
        "    UNION SELECT targetDriveId FROM uploads WHERE state != 'done' AND targetDriveId IN t\n"
        "    UNION SELECT parentId FROM uploads WHERE state != 'done' AND parentId IN t),\n"
        // Walking up stays inside the subtree and the union ends on repeats, so every
        // kept item keeps its whole path to the removed folder, however deep.
        "keep(id) AS (SELECT id FROM local UNION SELECT items.parentId FROM items JOIN keep ON items.driveId = keep.id\n"
        "    WHERE keep.id != ?1 AND items.parentId IN t)\n";
    // Zero means that nothing local lies in the subtree, and it can go as a whole. Otherwise the
    // same query text selects the rows to delete, so the count and the deletion follow one rule.
    const int64_t kept = sql::integer(tx.db, kKeep + "SELECT COUNT(*) FROM keep", {driveId});
    if (kept == 0) {
        deleteSubtree(tx, driveId);
        return;
    }
    logRefusal(tx, "delete", driveId, "a folder", "deleted elsewhere, kept what was not uploaded");
    tx.db.cached(kKeep + "DELETE FROM items WHERE driveId IN t AND driveId NOT IN keep").bind(1, driveId).run();
}

// Takes part in the caller's transaction, so the mark commits or rolls back together with the
// change it describes. Marking an id again replaces its row and so renews its time.
void MetadataStore::markLocalChange(db::WriteTx& tx, const std::vector<std::string>& ids) {
    const double now = nowSeconds();
    for (const std::string& id : ids)
        tx.db.cached("INSERT OR REPLACE INTO localChanges (driveId, at) VALUES (?, ?)").bindAll({id, now}).run();
}

void MetadataStore::markLocalChange(const std::vector<std::string>& ids) {
    pool_->write([&](db::WriteTx& tx) { markLocalChange(tx, ids); });
}

// Both ends are inclusive: with `since` at 1000 and now at 2000, rows stamped 1000 to 2300 count.
// Later stamps are ignored even before applyChanges deletes them.
std::set<std::string> MetadataStore::changedLocally(db::ReadTx& tx, SystemTime since) const {
    std::vector<std::string> ids = sql::texts(tx.db, "SELECT driveId FROM localChanges WHERE at >= ? AND at <= ?",
                                              {StoreDate::seconds(since), nowSeconds() + kLocalChangeAhead});
    return {ids.begin(), ids.end()};
}

std::set<std::string> MetadataStore::changedLocally(SystemTime since) const {
    return pool_->read([&](db::ReadTx& tx) { return changedLocally(tx, since); });
}

void MetadataStore::markListed(const std::string& folderId) {
    pool_->write([&](db::WriteTx& tx) {
        tx.db.cached("INSERT OR REPLACE INTO listedFolders (driveId, at) VALUES (?, ?)")
            .bindAll({folderId, nowSeconds()})
            .run();
    });
}

// Empty when the folder has no row. The time is accepted as a real or an integer, since SQLite can
// hand back a whole number as either; other value types count as not listed.
std::optional<SystemTime> MetadataStore::listedAt(const std::string& folderId) const {
    return pool_->read([&](db::ReadTx& tx) -> std::optional<SystemTime> {
        auto v = sql::scalar(tx.db, "SELECT at FROM listedFolders WHERE driveId = ?", {folderId});
        if (!v) return std::nullopt;
        if (const double* d = std::get_if<double>(&*v)) return StoreDate::fromSeconds(*d);
        if (const int64_t* i = std::get_if<int64_t>(&*v)) return StoreDate::fromSeconds(static_cast<double>(*i));
        return std::nullopt;
    });
}

void MetadataStore::clearListed() {
    pool_->write([](db::WriteTx& tx) { tx.db.execute("DELETE FROM listedFolders"); });
}

// All trees are handled in one transaction, so they are forgotten together or not at all. An empty
// list returns early and opens no write transaction.
void MetadataStore::forgetListed(const std::vector<std::string>& trees) {
    if (trees.empty()) return;
    pool_->write([&](db::WriteTx& tx) {
        for (const std::string& id : trees)
            tx.db.cached(sql::kSubtree + "DELETE FROM listedFolders WHERE driveId IN t")
                .bind(1, id)
                .run();
    });
}

// A row whose name still equals encName is one that was stored without being decrypted. Decryption
// runs between the read and the write, so no write transaction is held open meanwhile. A name that
// fails to open is left alone and is selected again on the next call.
void MetadataStore::decryptScrambledNames(const NameCipher& nameKey) {
    std::vector<Item> scrambled = pool_->read([](db::ReadTx& tx) {
        return sql::rows<Item>(tx.db, "SELECT * FROM items WHERE isEncrypted = 1 AND encName IS NOT NULL AND name = encName");
    });
    std::vector<Item> decrypted;
    for (Item& i : scrambled) {
        try {
            std::string plain = nameKey.openName(*i.encName);
            // Checked before the item is changed, so bytes that are not text never replace the
            // stored name.
            if (!isValidUTF8(plain)) continue;
            i.name = std::move(plain);
            decrypted.push_back(std::move(i));
        } catch (...) {
        }
    }
    if (decrypted.empty()) return;
    pool_->write([&](db::WriteTx& tx) { upsert(tx, std::move(decrypted), false); });
}

}  // namespace tarvel

// The local-first state the item merge consults while it writes: pending deletes,
// pending metadata, provisional-id aliases, and the log of refused changes.
#include "Store/MetadataStore.h"
#include "Store/StoreSql.h"

namespace tarvel {

namespace {
// Begins the ids that items carry here until their creation lands. It holds neither % nor _, so
// the LIKE patterns built from it match it literally.
constexpr const char* kProvisionalPrefix = "/.td-new-";
}  // namespace

bool MetadataStore::isPendingDelete(db::ReadTx& tx, const std::string& driveId) {
    return sql::integer(tx.db, "SELECT EXISTS (SELECT 1 FROM pendingDeletes WHERE driveId = ?)", {driveId}) != 0;
}

bool MetadataStore::isPendingDelete(const std::string& driveId) const {
    return pool_->read([&](db::ReadTx& tx) { return isPendingDelete(tx, driveId); });
}

// Takes the name from the stored row; `defaultName` serves only when the item has no row. It must
// therefore run before that row is removed if the log is to show the stored name.
void MetadataStore::logRefusal(db::WriteTx& tx, const std::string& kind, const std::string& driveId,
                               const std::string& defaultName, const std::string& reason) {
    std::string name = defaultName;
    if (std::optional<Item> row = item(tx, driveId)) {
        // A name never decrypted would show the user sealed text.
        name = row->isEncrypted && row->encName && row->name == *row->encName ? "an encrypted item" : row->name;
    }
    tx.db.cached("INSERT INTO refusedChanges (kind, name, reason, at) VALUES (?, ?, ?, ?)")
        .bindAll({kind, name, reason, nowSeconds()})
        .run();
    // Runs after the insert, so the new row counts towards the limit. With 250 as the highest n
    // and 200 kept, rows up to 50 go and 51 to 250 stay.
    tx.db.cached("DELETE FROM refusedChanges WHERE n <= (SELECT MAX(n) FROM refusedChanges) - " +
                 std::to_string(kRefusedChangesKept))
        .run();
}

// Changes only the `item` in memory; writing it is up to the caller. When the pending values are
// laid over it, the pendingMeta row stays, so the next listing is treated the same way until the
// change is settled.
void MetadataStore::applyPendingMeta(db::WriteTx& tx, Item& item, bool inTrash, bool changed) {
    std::optional<PendingMeta> pending = pendingMeta(tx, item.driveId);
    if (!pending) return;
    if (inTrash || changed) {
        tx.db.cached("DELETE FROM pendingMeta WHERE driveId = ?").bind(1, item.driveId).run();
        // The item is in the trash because it was deleted here, so the lost change is no news to
        // the user and is not logged.
        if (inTrash && isPendingDelete(tx, item.driveId)) return;
        logRefusal(tx, "change", item.driveId, item.name, inTrash ? "deleted elsewhere" : "changed elsewhere");
        return;
    }
    if (pending->mode) {
        item.mode = pending->mode;
        item.linkForeign = false;
    }
    if (pending->quarantine) item.quarantine = pending->quarantine;
    if (pending->modified) item.modifiedTime = StoreDate::fromSeconds(*pending->modified);
}

bool MetadataStore::addAlias(db::WriteTx& tx, const std::string& alias, const std::string& real) {
    auto hasRow = [&](const std::string& id) {
        return sql::integer(tx.db, "SELECT EXISTS (SELECT 1 FROM items WHERE driveId = ?)", {id}) != 0;
    };
    // The provisional item must have a row and the real id must not, or two rows would stand for
    // one item.
    if (!hasRow(alias) || hasRow(real)) return false;
    tx.db.cached("INSERT OR IGNORE INTO idAlias (alias, real) VALUES (?, ?)").bindAll({alias, real}).run();
    // An ignored insert raises no error, so the stored row decides. Repeating the same pair
    // answers true; an alias already tied to another real id answers false.
    auto stored = sql::scalar(tx.db, "SELECT real FROM idAlias WHERE alias = ?", {alias});
    return stored && *stored == db::Value(real);
}

bool MetadataStore::addAlias(const std::string& alias, const std::string& real) {
    return pool_->write([&](db::WriteTx& tx) { return addAlias(tx, alias, real); });
}

std::optional<std::string> MetadataStore::realId(const std::string& alias) const {
    return pool_->read([&](db::ReadTx& tx) -> std::optional<std::string> {
        auto v = sql::scalar(tx.db, "SELECT real FROM idAlias WHERE alias = ?", {alias});
        if (!v || !std::holds_alternative<std::string>(*v)) return std::nullopt;
        return std::get<std::string>(*v);
    });
}

// Removes repeats first, as resolveAliases passes the parent id once per sibling. Ids without an
// alias are absent from the result.
std::map<std::string, std::string> MetadataStore::aliases(db::ReadTx& tx, const std::vector<std::string>& reals) {
    std::set<std::string> seen;
    std::vector<std::string> unique;
    for (const auto& id : reals)
        if (seen.insert(id).second) unique.push_back(id);
    std::map<std::string, std::string> out;
    sql::forEachChunk(unique, sql::kMaxIdsPerStatement, [&](std::span<const std::string> chunk) {
        db::Statement& s = tx.db.cached("SELECT alias, real FROM idAlias WHERE real IN (" + sql::marks(chunk.size()) + ")");
        s.bindAll(sql::values(chunk));
        while (s.step()) out[s.text(1)] = s.text(0);
    });
    return out;
}

std::map<std::string, std::string> MetadataStore::aliases(const std::vector<std::string>& reals) const {
    return pool_->read([&](db::ReadTx& tx) { return aliases(tx, reals); });
}

// Rewrites the items in place in two ways: recorded aliases are looked up for all ids at once,
// then a folder still unknown is matched by its place and name against creations waiting here.
void MetadataStore::resolveAliases(db::WriteTx& tx, std::vector<Item>& items) {
    if (items.empty()) return;
    const bool provisionalCreates =
        sql::integer(tx.db, "SELECT EXISTS (SELECT 1 FROM pendingCreates WHERE driveId LIKE ? || '%')",
                     {kProvisionalPrefix}) != 0;
    // With no alias recorded and no provisional creation waiting, nothing could be replaced, so
    // such a listing costs two small queries.
    if (!provisionalCreates && sql::integer(tx.db, "SELECT EXISTS (SELECT 1 FROM idAlias)") == 0) return;

    std::vector<std::string> ids;
    for (const Item& i : items) ids.push_back(i.driveId);
    for (const Item& i : items)
        if (i.parentId) ids.push_back(*i.parentId);
    std::map<std::string, std::string> map = aliases(tx, ids);

    for (Item& i : items) {
        // The parent comes first because the search below looks for the waiting folder under the
        // parent id used here, and because a known item leaves the loop early.
        if (i.parentId) {
            if (auto it = map.find(*i.parentId); it != map.end()) i.parentId = it->second;
        }
        if (auto it = map.find(i.driveId); it != map.end()) {
            i.driveId = it->second;
            continue;
        }
        if (!provisionalCreates || !i.isFolder || i.driveId.starts_with(kProvisionalPrefix) || !i.parentId) continue;
        // A folder already stored under its real id is known here, and addAlias would refuse it
        // anyway.
        if (sql::integer(tx.db, "SELECT EXISTS (SELECT 1 FROM items WHERE driveId = ?)", {i.driveId}) != 0) continue;
        // A folder made here may come back from the cloud under its real id before its
        // creation landed: find the provisional folder waiting in the same place.
        auto waiting = sql::scalar(
            tx.db,
            "SELECT items.driveId FROM items JOIN pendingCreates USING (driveId) "
            "WHERE items.parentId = ? AND (items.folded = ? OR items.encName = ?) AND items.driveId LIKE ? || '%' LIMIT 1",
            {*i.parentId, Item::fold(i.name), sql::optional(i.encName), kProvisionalPrefix});
        // An item without encName binds null there, which SQL's = never matches, so only the
        // folded name can have found a folder.
        if (!waiting || !std::holds_alternative<std::string>(*waiting)) continue;
        const std::string alias = std::get<std::string>(*waiting);
        if (addAlias(tx, alias, i.driveId)) {
            // Later items in the list may have this folder as parent, and the map gives them its
            // provisional id. If "r7" matched "/.td-new-1", a following child of "r7" is placed
            // under "/.td-new-1".
            map[i.driveId] = alias;
            i.driveId = alias;
        }
    }
}

}  // namespace tarvel

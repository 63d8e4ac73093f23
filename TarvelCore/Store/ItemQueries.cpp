// Reading the item tree, the account row, and the small direct item writes.
#include "Store/MetadataStore.h"
#include "Store/NameFitting.h"
#include "Store/RowCodec.h"
#include "Store/StoreSql.h"

#include <map>

namespace tarvel {


// Runs in the caller's transaction, so code that is writing sees the rows as it has changed them
// so far. The member overload below opens its own snapshot instead.
std::optional<Item> MetadataStore::item(db::ReadTx& tx, const std::string& driveId) {
    return sql::firstRow<Item>(tx.db, "SELECT * FROM items WHERE driveId = ?", {driveId});
}

std::optional<Item> MetadataStore::item(const std::string& driveId) const {
    return pool_->read([&](db::ReadTx& tx) { return item(tx, driveId); });
}

std::vector<Item> MetadataStore::children(const std::string& folderId) const {
    return pool_->read([&](db::ReadTx& tx) {
        return sql::rows<Item>(tx.db, "SELECT * FROM items WHERE parentId = ? ORDER BY name", {folderId});
    });
}

std::vector<Item> MetadataStore::children(const std::string& folderId, const std::string& folded) const {
    return pool_->read([&](db::ReadTx& tx) {
        return sql::rows<Item>(tx.db, "SELECT * FROM items WHERE parentId = ? AND folded = ?", {folderId, folded});
    });
}

// Filters in two stages: the query fetches every child whose folded name equals the fold of
// `name`, then the rule drops those it tells apart. This relies on names that are the same under a
// rule also sharing a fold, since a child with another fold never reaches the rule.
std::vector<Item> MetadataStore::children(const std::string& folderId, const std::string& name,
                                          const NameRule& rule) const {
    std::vector<Item> rows = children(folderId, Item::fold(name));
    std::erase_if(rows, [&](const Item& it) { return !rule.same(it.name, name); });
    return rows;
}

std::vector<MetadataStore::ChildKey> MetadataStore::childKeys(const std::string& folderId) const {
    return pool_->read([&](db::ReadTx& tx) {
        // The numbers given to `s` below are positions in this column list, from driveId at 0 to
        // version at 6. A column added or moved here must be matched there.
        db::Statement& s = tx.db.cached(
            "SELECT driveId, name, encName, isEncrypted, mime, linkReal, version FROM items WHERE parentId = ?");
        s.bindAll({folderId});
        std::vector<ChildKey> out;
        while (s.step()) {
            // The stored name's rule is the item's own: fill what it reads.
            Item it;
            it.name = s.text(1);
            // A null column leaves the field at its default, so storedName() sees "no encrypted
            // name" rather than an empty one.
            if (!s.isNull(2)) it.encName = s.text(2);
            it.isEncrypted = s.int64(3) != 0;
            if (!s.isNull(4)) it.mime = s.text(4);
            it.linkReal = s.int64(5) != 0;
            out.push_back(ChildKey{s.text(0), it.storedName(),
                                   s.isNull(6) ? std::nullopt : std::optional<int64_t>(s.int64(6))});
        }
        return out;
    });
}

bool MetadataStore::hasChildren(const std::string& folderId) const {
    return pool_->read([&](db::ReadTx& tx) {
        return sql::integer(tx.db, "SELECT EXISTS (SELECT 1 FROM items WHERE parentId = ?)", {folderId}) != 0;
    });
}

std::set<std::string> MetadataStore::existingIDs(const std::vector<std::string>& ids) const {
    std::set<std::string> found;
    if (ids.empty()) return found;
    pool_->read([&](db::ReadTx& tx) {
        // All chunks run in one read, so the answer is a single snapshot however many ids there
        // are. With at most 500 ids to a statement, 1200 ids become chunks of 500, 500 and 200.
        sql::forEachChunk(ids, sql::kMaxIdsPerStatement, [&](std::span<const std::string> chunk) {
            db::Statement& s = tx.db.cached("SELECT driveId FROM items WHERE driveId IN (" + sql::marks(chunk.size()) + ")");
            s.bindAll(sql::values(chunk));
            while (s.step()) found.insert(s.text(0));
        });
    });
    return found;
}

// kDescendants is the opening of a recursive query that defines `t`, and its one placeholder takes
// the folder id. The text added after it says what to do with the ids.
std::vector<std::string> MetadataStore::descendants(const std::string& folderId) const {
    return pool_->read([&](db::ReadTx& tx) {
        return sql::texts(tx.db, sql::kDescendants + "SELECT id FROM t", {folderId});
    });
}

std::vector<std::string> MetadataStore::subtree(db::ReadTx& tx, const std::string& driveId) {
    return sql::texts(tx.db, sql::kSubtree + "SELECT id FROM t", {driveId});
}

// Finds and deletes the tree in one statement inside the caller's transaction, so the parent links
// it follows cannot change between the two. The item itself goes too, unlike with kDescendants.
void MetadataStore::deleteSubtree(db::WriteTx& tx, const std::string& driveId) {
    tx.db.cached(sql::kSubtree + "DELETE FROM items WHERE driveId IN t").bind(1, driveId).run();
}

// Walks down from the root one part at a time, with `current` holding the id reached so far. Empty
// parts are skipped, so "/Docs//a.txt" looks up "Docs" and then "a.txt", and a path without any
// part gives the root.
std::optional<std::string> MetadataStore::driveID(std::string_view path) const {
    std::optional<Account> acc = account();
    if (!acc) return std::nullopt;
    std::string current = acc->rootId;
    size_t start = 0;
    // Equality is allowed because `start` may stand just past a trailing slash: "a/" makes a last
    // pass at 2 with an empty part. The last part sets `start` to size + 1, which ends the loop.
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        std::string_view part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        start = slash == std::string_view::npos ? path.size() + 1 : slash + 1;
        if (part.empty()) continue;
        // Only directly below the root does this name mean the trash folder; deeper down, or when
        // the account has no trash id, it is looked up like other names.
        if (current == acc->rootId && part == ".td-trash" && acc->trashId) {
            current = *acc->trashId;
            continue;
        }
        const std::string key = Item::fold(part);
        std::optional<std::string> next;
        // Reads the whole folder because a part may match an item by its plain, encrypted or
        // stored name, each compared folded. If several children match, the first in name order
        // wins.
        for (const Item& child : children(current)) {
            if (Item::fold(child.name) == key || (child.encName && Item::fold(*child.encName) == key) ||
                Item::fold(child.storedName()) == key) {
                next = child.driveId;
                break;
            }
        }
        if (!next) return std::nullopt;
        current = *next;
    }
    return current;
}

// Two links to the same target give that target twice, as the query does not merge duplicates.
std::vector<std::string> MetadataStore::keptLinkTargets() const {
    return pool_->read([](db::ReadTx& tx) {
        return sql::texts(tx.db,
                          "SELECT linkTarget FROM items WHERE linkTarget LIKE '/~/.tarveldrive/local/%' "
                          "AND trashedAt IS NULL AND linkForeign = 0");
    });
}

// Compares the target exactly and, unlike keptLinkTargets, also counts links with linkForeign set.
bool MetadataStore::hasLink(const std::string& target) const {
    return pool_->read([&](db::ReadTx& tx) {
        return sql::integer(tx.db, "SELECT COUNT(*) FROM items WHERE linkTarget = ? AND trashedAt IS NULL", {target}) > 0;
    });
}

// Compares folded names, so a candidate that differs from an existing child only in ways the fold
// ignores counts as taken. The suffix is added even when `name` itself is free. Nothing reserves
// the result: it holds for the moment the folder was read.
std::string MetadataStore::freeName(const std::string& name, const std::string& suffix,
                                    const std::string& folderId) const {
    std::set<std::string> taken;
    for (const Item& child : children(folderId)) taken.insert(Item::fold(child.name));
    std::string candidate = NameFitting::fit(name, " (" + suffix + ")");
    // The first candidate carries no number, so counting starts at 2. With "a.txt" and suffix
    // "copy", a folder holding "a (copy).txt" gets "a (copy 2).txt".
    for (int n = 2; taken.count(Item::fold(candidate)); ++n)
        candidate = NameFitting::fit(name, " (" + suffix + " " + std::to_string(n) + ")");
    return candidate;
}

// All names go in one transaction, so they appear together or not at all. If an id is listed
// twice, its later entry stays.
void MetadataStore::setShownAs(const std::vector<std::pair<std::string, std::optional<std::string>>>& names) {
    if (names.empty()) return;
    pool_->write([&](db::WriteTx& tx) {
        for (const auto& [id, shown] : names)
            tx.db.cached("UPDATE items SET shownAs = ? WHERE driveId = ?")
                .bindAll({sql::optional(shown), id})
                .run();
    });
}

// The mime test is part of the WHERE clause, so the check and the write are one step, and an id
// that is missing or not a link changes nothing without an error.
void MetadataStore::setLinkTarget(const std::string& driveId, const std::string& target) {
    pool_->write([&](db::WriteTx& tx) {
        tx.db.execute("UPDATE items SET linkTarget = ? WHERE driveId = ? AND mime = ?", {target, driveId, Item::linkMime});
    });
}

void MetadataStore::setAccount(const std::optional<Account>& acc) {
    pool_->write([&](db::WriteTx& tx) {
        if (!acc) {
            tx.db.execute("DELETE FROM account");
            // Leaves only the lambda, as a normal result, so the delete is committed.
            return;
        }
        setAccount(tx, *acc);
    });
}

void MetadataStore::markOpened(const std::string& driveId, SystemTime at) {
    // The vector type is written out to pick the overload that takes marks rather than the one
    // that takes plain ids.
    markOpenedAll(std::vector<OpenedMark>{{driveId, std::nullopt}}, at);
}

void MetadataStore::markOpenedAll(const std::vector<std::string>& ids, SystemTime at) {
    std::vector<OpenedMark> marks;
    marks.reserve(ids.size());
    for (const auto& id : ids) marks.push_back({id, std::nullopt});
    markOpenedAll(marks, at);
}

void MetadataStore::markOpenedAll(const std::vector<OpenedMark>& marks, SystemTime at) {
    // One statement per reader: a pass holds a handful of programs at most.
    std::map<std::optional<std::string>, std::vector<std::string>> byReader;
    // Marks without a reader form a group of their own, which sorts first. If one id comes with
    // several readers, the groups are written in map order, so the reader sorting last stays,
    // whatever the order of `marks`.
    for (const auto& m : marks) byReader[m.by].push_back(m.driveId);
    pool_->write([&](db::WriteTx& tx) {
        for (const auto& entry : byReader)
            sql::forEachChunk(entry.second, sql::kMaxIdsPerStatement, [&](std::span<const std::string> chunk) {
                // Values must follow the order of the placeholders: time, reader, then the ids. A
                // chunk of 3 ids therefore binds 5 values.
                std::vector<db::Value> params{StoreDate::format(at), sql::optional(entry.first)};
                for (const auto& id : chunk) params.emplace_back(id);
                tx.db.cached("UPDATE items SET lastOpenedAt = ?, lastOpenedBy = ? WHERE driveId IN (" +
                             sql::marks(chunk.size()) + ")")
                    .bindAll(params)
                    .run();
            });
    });
}

void MetadataStore::remove(const std::string& driveId) {
    pool_->write([&](db::WriteTx& tx) { deleteSubtree(tx, driveId); });
}

// Leaves the folder's own mark to the caller, since kDescendants excludes it. Setting a date skips
// items that already have one, so something trashed earlier keeps its own time. Clearing does not
// tell inherited marks from earlier ones; an entry in pendingDeletes is what keeps a mark.
void MetadataStore::markTrashedBelow(db::WriteTx& tx, const std::string& folderId, std::optional<SystemTime> at) {
    if (at) {
        // The folder id is bound first because the placeholder in kDescendants comes before the
        // one for the date.
        tx.db.cached(sql::kDescendants +
                     "UPDATE items SET trashedAt = ? WHERE driveId IN t AND trashedAt IS NULL")
            .bindAll({folderId, StoreDate::format(*at)})
            .run();
    } else {
        tx.db.cached(sql::kDescendants +
                     "UPDATE items SET trashedAt = NULL WHERE driveId IN t "
                     "AND driveId NOT IN (SELECT driveId FROM pendingDeletes)")
            .bind(1, folderId)
            .run();
    }
}

}  // namespace tarvel

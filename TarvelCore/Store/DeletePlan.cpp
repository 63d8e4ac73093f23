// The delete queue's plan, and the lookups of other pending work that the queues and
// the drive volume consult before acting on an item.
#include "Store/MetadataStore.h"
#include "Store/RowCodec.h"
#include "Store/StoreSql.h"

#include <algorithm>

namespace tarvel {


// Builds the plan in two steps inside one read, so every key of `nearest` is also the id of one of
// the `rows`. The first query gives the rows and the second climbs the folder tree from each of
// them.
DeletePlan MetadataStore::deletePlan() const {
    return pool_->read([](db::ReadTx& tx) {
        DeletePlan plan;
        // The left join keeps a pending delete whose items row is gone. With an inner join such a
        // delete would be missing from the plan.
        db::Statement& rows = tx.db.cached(
            "SELECT p.driveId, i.parentId, IFNULL(i.isFolder, 0) AS isFolder, p.verify, p.at, p.attempts, p.retryAt "
            "FROM pendingDeletes p LEFT JOIN items i ON i.driveId = p.driveId");
        while (rows.step()) {
            RowReader r(rows);
            plan.rows.push_back(DeleteRow{r.text("driveId"), r.optText("parentId"), r.flag("isFolder"), r.flag("verify"),
                                          r.real("at"), r.int64("attempts"), r.optReal("retryAt")});
        }
        // Each climb starts at the parent of a pending delete and stops at the first ancestor that
        // is pending too, so the outer SELECT finds at most that one per id while the parent links
        // form a tree. With A/B/c and deletes on A and c, the climb yields (c, B, 0), then (c, A,
        // 1), and nearest[c] is A. Were B pending as well, it would stop at (c, B, 0). Because n
        // makes each round's rows distinct, UNION alone would not end a cycle of parents; the
        // level limit does.
        db::Statement& up = tx.db.cached(
            "WITH RECURSIVE up(id, anc, n) AS ("
            "SELECT p.driveId, i.parentId, 0 FROM pendingDeletes p JOIN items i ON i.driveId = p.driveId "
            "WHERE i.parentId IS NOT NULL "
            "UNION SELECT up.id, i.parentId, up.n + 1 FROM up JOIN items i ON i.driveId = up.anc "
            "WHERE up.n < " + std::to_string(sql::kMaxAncestorLevels) + " AND i.parentId IS NOT NULL "
            "AND NOT EXISTS (SELECT 1 FROM pendingDeletes d WHERE d.driveId = up.anc)) "
            "SELECT up.id, up.anc FROM up WHERE EXISTS (SELECT 1 FROM pendingDeletes d WHERE d.driveId = up.anc)");
        while (up.step()) {
            std::string id = up.text(0), anc = up.text(1);
            if (id != anc) plan.nearest[id] = anc;  // an ancestor that is the id itself is a cycle
        }
        return plan;
    });
}

// The set t comes from the kDescendants prefix, which takes `below` as its one bound value; the
// rest of the statement only intersects t with the queue.
std::vector<std::string> MetadataStore::pendingDeletes(const std::string& below) const {
    return pool_->read([&](db::ReadTx& tx) {
        return sql::texts(tx.db, sql::kDescendants + "SELECT driveId FROM pendingDeletes WHERE driveId IN t", {below});
    });
}

// Tests the same set as pendingDeletes, but EXISTS can stop at the first match instead of
// collecting ids.
bool MetadataStore::hasPendingDeletes(const std::string& below) const {
    return pool_->read([&](db::ReadTx& tx) {
        return sql::integer(tx.db, sql::kDescendants + "SELECT EXISTS (SELECT 1 FROM pendingDeletes WHERE driveId IN t)",
                            {below}) != 0;
    });
}

// Runs in the caller's transaction instead of opening a read of its own, so the answer agrees with
// whatever else the caller reads there.
std::vector<PendingDelete> MetadataStore::pendingDeletesAbove(db::ReadTx& tx, const std::string& driveId) const {
    return sql::rows<PendingDelete>(
        tx.db,
        sql::kAncestors + "SELECT * FROM pendingDeletes WHERE driveId IN (SELECT id FROM up)",
        {driveId});
}

// Matches in two stages: the folded key narrows the rows in SQL, then the rule decides on the real
// names. "Notes" and "notes" share a key, yet a rule that tells case apart keeps only one. A
// pending delete without an items row has no name to compare and is not found.
std::vector<std::string> MetadataStore::pendingDeletesNamed(db::ReadTx& tx, const std::string& parentId,
                                                            const std::string& name, const NameRule& rule) const {
    db::Statement& s = tx.db.cached(
        "SELECT p.driveId, i.name FROM pendingDeletes p JOIN items i USING (driveId) "
        "WHERE i.parentId = ? AND i.folded = ?");
    s.bindAll({parentId, Item::fold(name)});
    std::vector<std::string> ids;
    while (s.step())
        if (rule.same(s.text(1), name)) ids.push_back(s.text(0));
    s.reset();
    return ids;
}

// An upload can match by its parent in one chunk and by its target in another, so results are
// gathered by id and the second find is ignored.
std::vector<Upload> MetadataStore::openUploads(const std::vector<std::string>& ids) const {
    std::map<std::string, Upload> byId;
    pool_->read([&](db::ReadTx& tx) {
        sql::forEachChunk(ids, sql::kMaxIdsPerStatement, [&](std::span<const std::string> chunk) {
            // The same list of marks stands twice in the statement, so sql::values must repeat the
            // ids twice, in step with it.
            const std::string m = sql::marks(chunk.size());
            for (Upload& u : sql::rows<Upload>(tx.db,
                                          "SELECT * FROM uploads WHERE state != 'done' AND (parentId IN (" + m +
                                              ") OR targetDriveId IN (" + m + ")) ORDER BY rowid",
                                          sql::values(chunk, 2)))
                byId.emplace(u.id, std::move(u));
        });
    });
    std::vector<Upload> out;
    for (auto& [id, u] : byId) out.push_back(std::move(u));
    // The map hands the uploads out in id order, so the stable sort leaves those with equal
    // createdAt ordered by id.
    std::stable_sort(out.begin(), out.end(), [](const Upload& a, const Upload& b) { return a.createdAt < b.createdAt; });
    return out;
}

std::map<std::string, std::string> MetadataStore::firstOpenUploads(const std::vector<std::string>& targets) const {
    std::map<std::string, std::string> out;
    pool_->read([&](db::ReadTx& tx) {
        sql::forEachChunk(targets, sql::kMaxIdsPerStatement, [&](std::span<const std::string> chunk) {
            // With a single MIN, SQLite takes the bare column id from the row that holds the
            // minimum: for rowids 4 and 9 on one target, the id of row 4 is returned. A failed
            // upload without a retry time is passed over, though openUploads still lists it.
            db::Statement& s = tx.db.cached("SELECT targetDriveId, id, MIN(rowid) FROM uploads WHERE targetDriveId IN (" +
                                            sql::marks(chunk.size()) +
                                            ") AND state != 'done' AND NOT (state = 'failed' AND retryAt IS NULL) "
                                            "GROUP BY targetDriveId");
            s.bindAll(sql::values(chunk));
            while (s.step()) out[s.text(0)] = s.text(1);
        });
    });
    return out;
}

// Looks uploads up whatever their state, finished ones included. An id without a row is simply
// absent from the result.
std::map<std::string, Upload> MetadataStore::uploads(const std::vector<std::string>& ids) const {
    std::map<std::string, Upload> out;
    pool_->read([&](db::ReadTx& tx) {
        sql::forEachChunk(ids, sql::kMaxIdsPerStatement, [&](std::span<const std::string> chunk) {
            for (Upload& u : sql::rows<Upload>(tx.db, "SELECT * FROM uploads WHERE id IN (" + sql::marks(chunk.size()) + ")",
                                          sql::values(chunk)))
                out.emplace(u.id, std::move(u));
        });
    });
    return out;
}

// A match on either the hash or the version is enough. Each is bound twice, once for the IS NOT
// NULL test and once for the comparison, so a missing one switches off its own arm only.
bool MetadataStore::isOwnResult(db::ReadTx& tx, const std::string& driveId, const std::optional<std::string>& hash,
                                std::optional<int64_t> version) const {
    // With neither value both arms would be false, so the query is skipped.
    if (!hash && !version) return false;
    return sql::integer(tx.db,
                        "SELECT EXISTS (SELECT 1 FROM uploads WHERE resultDriveId = ? "
                        "AND ((? IS NOT NULL AND resultHash = ?) OR (? IS NOT NULL AND resultVersion = ?)))",
                        {driveId, sql::optional(hash), sql::optional(hash), sql::optional(version),
                         sql::optional(version)}) != 0;
}

// An id counts when it waits for a delete or a create; one that waits for both appears once.
std::set<std::string> MetadataStore::pendingIds(const std::vector<std::string>& ids) const {
    std::set<std::string> out;
    pool_->read([&](db::ReadTx& tx) {
        sql::forEachChunk(ids, sql::kMaxIdsPerStatement, [&](std::span<const std::string> chunk) {
            const std::string m = sql::marks(chunk.size());
            for (std::string& id : sql::texts(tx.db,
                                              "SELECT driveId FROM pendingDeletes WHERE driveId IN (" + m +
                                                  ") UNION SELECT driveId FROM pendingCreates WHERE driveId IN (" + m + ")",
                                              sql::values(chunk, 2)))
                out.insert(std::move(id));
        });
    });
    return out;
}

}  // namespace tarvel

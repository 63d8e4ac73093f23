// Extended attributes, stale names, recent folders and item numbers.
#include "Store/MetadataStore.h"
#include "Store/StoreSql.h"

#include <chrono>

namespace tarvel {

namespace {

using std::chrono::seconds;

constexpr seconds kStaleNameFoundLimit{600};    // a name whose release never started
constexpr seconds kStaleNameReleaseLimit{60};   // a release that never finished
// How many numbers one reserveFileIds() call takes from the counter.
constexpr int64_t kFileIdBlock = 64;

// Also raised when the counter row is missing or not an integer: without a known next number, any
// guess could repeat one already in use.
[[noreturn]] void noItemNumberLeft() { throw db::DatabaseError(SQLITE_ERROR, "no item number left"); }

}  // namespace

// None means there is no such attribute; an attribute that exists but is empty gives an empty
// string. Text is accepted beside blobs because SQLite keeps a text value as text in a BLOB
// column.
std::optional<std::string> MetadataStore::xattr(const std::string& driveId, const std::string& name) const {
    return pool_->read([&](db::ReadTx& tx) -> std::optional<std::string> {
        auto v = sql::scalar(tx.db, "SELECT value FROM xattrs WHERE driveId = ? AND name = ?", {driveId, name});
        if (!v) return std::nullopt;
        if (const db::Blob* b = std::get_if<db::Blob>(&*v)) return b->bytes;
        if (const std::string* t = std::get_if<std::string>(&*v)) return *t;
        return std::string();  // an empty blob reads as null
    });
}

std::vector<std::string> MetadataStore::xattrNames(const std::string& driveId) const {
    return pool_->read([&](db::ReadTx& tx) { return sql::texts(tx.db, "SELECT name FROM xattrs WHERE driveId = ?", {driveId}); });
}

// No value deletes the attribute, and deleting one that is absent does nothing. An empty string is
// a value, so it stores an empty attribute.
void MetadataStore::setXattr(const std::string& driveId, const std::string& name, const std::optional<std::string>& value) {
    pool_->write([&](db::WriteTx& tx) {
        if (value)
            tx.db.cached("INSERT INTO xattrs (driveId, name, value) VALUES (?, ?, ?)\n"
                         "ON CONFLICT(driveId, name) DO UPDATE SET value = excluded.value")
                .bindAll({driveId, name, db::Blob{*value}})
                .run();
        else
            tx.db.cached("DELETE FROM xattrs WHERE driveId = ? AND name = ?").bindAll({driveId, name}).run();
    });
}

// The delete and the inserts share one write transaction, so a reader sees the old set or the new
// one, not a mixture. An empty map leaves the item without attributes.
void MetadataStore::replaceXattrs(const std::string& driveId, const std::map<std::string, std::string>& values) {
    pool_->write([&](db::WriteTx& tx) {
        tx.db.cached("DELETE FROM xattrs WHERE driveId = ?").bind(1, driveId).run();
        for (const auto& [name, value] : values)
            tx.db.cached("INSERT INTO xattrs (driveId, name, value) VALUES (?, ?, ?)")
                .bindAll({driveId, name, db::Blob{value}})
                .run();
    });
}

// A name already listed for its folder is ignored, so seeing it again neither restarts its time
// limit through `foundAt` nor clears a release in progress.
void MetadataStore::addStaleNames(const std::vector<StaleName>& names) {
    if (names.empty()) return;
    pool_->write([&](db::WriteTx& tx) {
        for (const StaleName& n : names)
            tx.db.cached("INSERT OR IGNORE INTO staleNames (dir, name, itemId, foundAt, releasingAt) VALUES (?, ?, ?, ?, NULL)")
                .bindAll({n.dir, n.name, StaleName::storedId(n.itemId), StoreDate::format(clock_.now())})
                .run();
    });
}

// Needs a write because it clears out expired rows before listing the rest. Names whose release is
// under way are listed too, so a caller claims one with startReleasing() before acting on it.
std::vector<StaleName> MetadataStore::staleNames() {
    return pool_->write([&](db::WriteTx& tx) {
        const SystemTime now = clock_.now();
        // With the time at 12:00:00, an unreleased name found at 11:49:59 goes and one found at
        // 11:50:00 stays; a release begun at 11:58:59 goes however recently its name was found. A
        // null `releasingAt` makes the second comparison null, so unreleased rows are judged by
        // `foundAt` alone. The comparison needs StoreDate::format() to give values that sort in
        // time order.
        tx.db.cached("DELETE FROM staleNames WHERE (releasingAt IS NULL AND foundAt < ?) OR releasingAt < ?")
            .bindAll({StoreDate::format(now - kStaleNameFoundLimit), StoreDate::format(now - kStaleNameReleaseLimit)})
            .run();
        db::Statement& s = tx.db.cached("SELECT dir, name, itemId FROM staleNames");
        std::vector<StaleName> out;
        while (s.step()) {
            db::Value dir = s.value(0), name = s.value(1), id = s.value(2);
            if (!std::holds_alternative<std::string>(dir) || !std::holds_alternative<std::string>(name) ||
                !std::holds_alternative<int64_t>(id))
                throw db::DatabaseError(SQLITE_MISMATCH, "unreadable stale name row");
            out.push_back(StaleName{std::get<std::string>(dir), std::get<std::string>(name),
                                    StaleName::itemIdFromStored(std::get<int64_t>(id))});
        }
        return out;
    });
}

// Acts as a claim: the update matches only while `releasingAt` is null, so of several callers one
// gets true and the others false. False also means the row is gone.
bool MetadataStore::startReleasing(const StaleName& name) {
    return pool_->write([&](db::WriteTx& tx) {
        tx.db.cached("UPDATE staleNames SET releasingAt = ? WHERE dir = ? AND name = ? AND releasingAt IS NULL")
            .bindAll({StoreDate::format(clock_.now()), name.dir, name.name})
            .run();
        // Counts the rows of the latest statement on this connection, so no other change may come
        // between it and the update.
        return sqlite3_changes64(tx.db.handle()) > 0;
    });
}

// Removes the row whatever its state, ending the claim made by startReleasing().
void MetadataStore::finishReleasing(const StaleName& name) {
    pool_->write([&](db::WriteTx& tx) {
        tx.db.cached("DELETE FROM staleNames WHERE dir = ? AND name = ?").bindAll({name.dir, name.name}).run();
    });
}

// Leaves a name alone once its release has started; that row belongs to whoever claimed it, until
// finishReleasing() or the time limit removes it.
void MetadataStore::dropStaleName(const StaleName& name) {
    pool_->write([&](db::WriteTx& tx) {
        tx.db.cached("DELETE FROM staleNames WHERE dir = ? AND name = ? AND releasingAt IS NULL")
            .bindAll({name.dir, name.name})
            .run();
    });
}

// Names are compared by their keys under `rule`, which SQL equality cannot do, so the rows are
// scanned here. Nothing expires in this read: a release past its limit still counts until
// staleNames() next clears it.
bool MetadataStore::isReleasing(const std::string& name, const std::optional<std::string>& dir,
                                const NameRule& rule) const {
    const std::string key = rule.key(name);
    return pool_->read([&](db::ReadTx& tx) {
        db::Statement& s =
            tx.db.cached("SELECT name FROM staleNames WHERE releasingAt IS NOT NULL AND (? IS NULL OR dir = ?)");
        // The folder is bound twice: a null in the first place turns the filter off and searches
        // every folder.
        s.bindAll({sql::optional(dir), sql::optional(dir)});
        while (s.step()) {
            if (rule.key(s.text(0)) == key) {
                // The statement is cached and stops partway here; without the reset it would stay
                // active on its current row.
                s.reset();
                return true;
            }
        }
        return false;
    });
}

// Updates first and inserts only if no row matched, which keeps one row per folder and refreshes a
// changed name as well as the time.
void MetadataStore::touchRecentFolder(const std::string& id, const std::string& name, SystemTime at) {
    pool_->write([&](db::WriteTx& tx) {
        tx.db.cached("UPDATE recentFolders SET id = ?, name = ?, usedAt = ? WHERE id = ?")
            .bindAll({id, name, StoreDate::format(at), id})
            .run();
        if (sqlite3_changes64(tx.db.handle()) == 0)
            tx.db.cached("INSERT INTO recentFolders (id, name, usedAt) VALUES (?, ?, ?)")
                .bindAll({id, name, StoreDate::format(at)})
                .run();
    });
}

// A negative limit means no limit in SQLite. One unreadable date fails the whole call instead of
// dropping its row.
std::vector<RecentFolder> MetadataStore::recentFolders(int limit) const {
    return pool_->read([&](db::ReadTx& tx) {
        db::Statement& s = tx.db.cached("SELECT id, name, usedAt FROM recentFolders ORDER BY usedAt DESC LIMIT ?");
        s.bind(1, int64_t(limit));
        std::vector<RecentFolder> out;
        while (s.step()) {
            std::optional<SystemTime> used = StoreDate::parse(s.text(2));
            if (!used) throw db::DatabaseError(SQLITE_MISMATCH, "not a date in usedAt");
            out.push_back(RecentFolder{s.text(0), s.text(1), *used});
        }
        return out;
    });
}

// The counter holds the first unused number: at 40, this returns 40 and stores 41. Split into
// three steps so that a caller can read once, take several numbers and store once, all within the
// same write transaction.
int64_t MetadataStore::nextFileId(db::WriteTx& tx) {
    int64_t next = peekFileId(tx);
    const int64_t n = takeFileId(next);
    putFileId(tx, next);
    return n;
}

int64_t MetadataStore::peekFileId(db::WriteTx& tx) {
    auto v = sql::scalar(tx.db, "SELECT next FROM fileIds");
    const int64_t* n = v ? std::get_if<int64_t>(&*v) : nullptr;
    if (!n) noItemNumberLeft();
    return *n;
}

// Advances only the caller's copy; the numbers count as used once putFileId() stores it. The limit
// itself is not handed out, so the last number is one below it.
int64_t MetadataStore::takeFileId(int64_t& next) {
    if (next >= kFileIdLimit) noItemNumberLeft();
    return next++;
}

// Has no WHERE clause because the table holds a single counter row.
void MetadataStore::putFileId(db::WriteTx& tx, int64_t next) {
    tx.db.cached("UPDATE fileIds SET next = ?").bind(1, next).run();
}

// The number is used up and returned even if no item has this id.
int64_t MetadataStore::newFileId(const std::string& driveId) {
    return pool_->write([&](db::WriteTx& tx) {
        int64_t n = nextFileId(tx);
        tx.db.cached("UPDATE items SET fileId = ? WHERE driveId = ?").bindAll({n, driveId}).run();
        return n;
    });
}

// Does not move the counter, so the number should be one the counter has already passed, such as
// one from reserveFileIds(); otherwise it could be given out a second time.
void MetadataStore::setFileId(const std::string& driveId, int64_t fileId) {
    pool_->write([&](db::WriteTx& tx) {
        tx.db.cached("UPDATE items SET fileId = ? WHERE driveId = ?").bindAll({fileId, driveId}).run();
    });
}

// Returns a half-open range: with the counter at 100 it becomes 164 and the result is (100, 164),
// for numbers 100 to 163. Those the caller leaves unused are not given back.
std::pair<int64_t, int64_t> MetadataStore::reserveFileIds() {
    // Any later synced write carries the reservation to disk with it, so no number a
    // stored row holds can come back after a crash.
    return pool_->writeUnsynced([&](db::WriteTx& tx) {
        tx.db.cached("UPDATE fileIds SET next = next + ?").bind(1, kFileIdBlock).run();
        auto v = sql::scalar(tx.db, "SELECT next FROM fileIds");
        const int64_t* n = v ? std::get_if<int64_t>(&*v) : nullptr;
        // The end may equal the limit, since the last number reserved is one below it, the same
        // bound takeFileId() keeps.
        if (!n || *n > kFileIdLimit) noItemNumberLeft();
        return std::pair<int64_t, int64_t>(*n - kFileIdBlock, *n);
    });
}

}  // namespace tarvel

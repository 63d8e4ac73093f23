// An in-memory list of a store's item names for the palette's search, so a keystroke
// scans a few megabytes of memory instead of every row of the items table.
//
// search() answers exactly what MetadataStore::search answers for the same text and
// limit: items outside the trash whose name contains the trimmed text (ASCII letters
// without regard to case, every other byte exactly, no wildcards), the opened ones
// first (latest first), then by name byte by byte.
//
// The index reads the file through a connection of its own that never writes. The
// store's triggers count, in the table "nameChanges", every change of the items that
// can alter an answer (a row added or removed; a name, trash state, opened time or
// folder flag changed), whoever writes the file (the mount daemon writes it too), and
// log the changed row in the ring "nameChangeLog". Each search is one read
// transaction: it reads that counter; when it moved, it mends the names in place from
// the logged rows (a rename, add, remove, trash or open costs one row read, not a
// read of every name), or reads all names again when the ring no longer holds every
// change since the last look or the mended rows grew past kMendLimit. It then scans
// and reads the hits' rows from that same snapshot, so a write the counter ignores
// (upload progress, a size) shows in the hits without reading the names. Rows come
// back by rowid; a hit whose row is gone (a replace logs only its new row) is dropped
// and the scan goes on.
//
// Memory: one entry of 16 bytes per item outside the trash plus its name and a
// separator byte (about 5 MB per 100,000 items of 35-byte names), and for each
// mended row its name twice and its rowid; built while a search waits, once per
// counted change.
// NameIndex::of keeps one index per open store for the whole process; an index whose
// store is gone is dropped (with its connection) at the next lookup.
// Thread-safe: one search at a time per index (a mutex); different indexes run side
// by side. REQUIRES: the file is a migrated store and outlives the index.
#pragma once

#include "Platform/Database/Database.h"
#include "Store/Item.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tarvel {

namespace db {
class Connection;
}
class MetadataStore;

class NameIndex {
public:
    // Opens nothing yet: the connection and the names are read at the first call.
    explicit NameIndex(std::string path);
    ~NameIndex();
    NameIndex(const NameIndex&) = delete;
    NameIndex& operator=(const NameIndex&) = delete;

    // The index of `store`'s file, made at the first call for that store; later calls
    // while the store lives answer the same one. Any thread.
    static std::shared_ptr<NameIndex> of(const std::shared_ptr<MetadataStore>& store);
    // Brings the indexes of `stores` up to date (see refresh); a store whose names
    // cannot be read is skipped, and its search tries again.
    static void warm(const std::vector<std::shared_ptr<MetadataStore>>& stores);

    // As MetadataStore::search (a negative limit is none). A blank text reads
    // nothing. Throws db::DatabaseError.
    std::vector<Item> search(const std::string& text, int64_t limit);
    // Brings the names up to date with the file without searching (a warm-up before
    // the first keystroke). Throws db::DatabaseError.
    void refresh();
    // Bytes the names and entries hold now.
    size_t bytes() const;
    // How many times all names were read from the file.
    uint64_t builds() const;
    // How many times the names were mended in place from the change log.
    uint64_t mends() const;

    // Mended rows (changed rows and rows dropped from the full list) kept beside the
    // full list before all names are read again.
    static constexpr size_t kMendLimit = 1024;

private:
    struct Entry {
        int64_t rowid;
        size_t begin;  // of the folded name in names_; it ends at the next entry's begin - 1
    };

    db::Connection& connection();
    // Runs `body` in one read transaction after bringing the names up to date.
    template <typename F>
    auto inSnapshot(F&& body) -> decltype(body(std::declval<db::Connection&>()));
    // A row changed since the full list was read, kept apart in search order.
    struct Mended {
        int64_t rowid;
        std::string folded;
        std::string name;
        db::Value opened;  // lastOpenedAt as stored (NULL: never opened)
    };

    // Inside an open read transaction: mends or reads the names when the counter moved.
    void update();
    void rebuild();
    // Mends the names from the log's changes after `from` up to `to`; false when the
    // log does not hold them all (the caller reads every name again).
    bool mend(int64_t from, int64_t to);
    // The next entry at or after byte `at` of names_ whose name holds `needle`
    // (folded), outside `dropped_`; entries_.size() when there is none. Moves `at`
    // past it.
    size_t nextMatch(const std::string& needle, size_t& at) const;

    const std::string path_;
    mutable std::mutex mutex_;
    std::unique_ptr<db::Connection> connection_;
    std::optional<int64_t> counter_;
    // Folded names in result order, each followed by a NUL; entries_ ends with a
    // sentinel whose begin is names_.size().
    std::string names_;
    std::vector<Entry> entries_;
    // Rows of entries_ that no longer answer as listed (changed or gone).
    std::unordered_set<int64_t> dropped_;
    // Changed rows outside the trash, in search order.
    std::vector<Mended> mended_;
    uint64_t builds_ = 0;
    uint64_t mends_ = 0;
};

}  // namespace tarvel

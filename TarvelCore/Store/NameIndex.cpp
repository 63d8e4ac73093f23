#include "Store/NameIndex.h"

#include "Platform/Database/Database.h"
#include "Platform/UnicodeText.h"
#include "Store/MetadataStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarvel {

namespace {

// LIKE's case rule: only the 26 ASCII letters fold; UTF-8 never uses those bytes
// inside a longer character, so folding bytes cannot touch one.
void foldASCII(std::string& text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
}

// SQLite's order of values in one column: NULL, then numbers by value, then text
// byte by byte (the column's collation is BINARY), then blobs.
int rank(const db::Value& v) {
    if (std::holds_alternative<std::monostate>(v)) return 0;
    if (std::holds_alternative<int64_t>(v) || std::holds_alternative<double>(v)) return 1;
    if (std::holds_alternative<std::string>(v)) return 2;
    return 3;
}

int compare(const db::Value& a, const db::Value& b) {
    int ra = rank(a);
    int rb = rank(b);
    if (ra != rb) return ra < rb ? -1 : 1;
    switch (ra) {
        case 1: {
            if (std::holds_alternative<int64_t>(a) && std::holds_alternative<int64_t>(b)) {
                auto x = std::get<int64_t>(a), y = std::get<int64_t>(b);
                return x < y ? -1 : (x > y ? 1 : 0);
            }
            auto number = [](const db::Value& v) {
                return std::holds_alternative<int64_t>(v) ? double(std::get<int64_t>(v)) : std::get<double>(v);
            };
            double x = number(a), y = number(b);
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        case 2: return std::get<std::string>(a).compare(std::get<std::string>(b));
        case 3: return std::get<db::Blob>(a).bytes.compare(std::get<db::Blob>(b).bytes);
        default: return 0;
    }
}

}  // namespace

NameIndex::NameIndex(std::string path) : path_(std::move(path)) {}

std::shared_ptr<NameIndex> NameIndex::of(const std::shared_ptr<MetadataStore>& store) {
    struct Kept {
        std::weak_ptr<MetadataStore> store;
        std::shared_ptr<NameIndex> index;
    };
    static std::mutex mutex;
    static std::vector<Kept> kept;
    std::lock_guard lock(mutex);
    // A store that is gone takes its index along: no connection stays on a file
    // whose cloud was removed.
    std::erase_if(kept, [](const Kept& k) { return k.store.expired(); });
    for (const Kept& k : kept)
        if (k.store.lock() == store) return k.index;
    auto index = std::make_shared<NameIndex>(store->pool().path());
    kept.push_back(Kept{store, index});
    return index;
}

void NameIndex::warm(const std::vector<std::shared_ptr<MetadataStore>>& stores) {
    for (const auto& store : stores) {
        try {
            of(store)->refresh();
        } catch (const std::exception&) {
            // the search that needs the names reads them again, or leaves the cloud out
        }
    }
}

NameIndex::~NameIndex() = default;

db::Connection& NameIndex::connection() {
    if (!connection_) {
        auto c = std::make_unique<db::Connection>(path_, db::Connection::Mode::readWrite);
        sqlite3_busy_timeout(c->handle(), 5000);
        // Only ever reads: the index must not hold the file's write lock.
        c->exec("PRAGMA query_only = ON");
        connection_ = std::move(c);
    }
    return *connection_;
}

template <typename F>
auto NameIndex::inSnapshot(F&& body) -> decltype(body(std::declval<db::Connection&>())) {
    auto& db = connection();
    db.exec("BEGIN DEFERRED");
    try {
        update();
        if constexpr (std::is_void_v<decltype(body(db))>) {
            body(db);
            db.exec("ROLLBACK");
        } else {
            auto result = body(db);
            db.exec("ROLLBACK");
            return result;
        }
    } catch (...) {
        if (db.inTransaction()) {
            try {
                db.exec("ROLLBACK");
            } catch (...) {
            }
        }
        throw;
    }
}

std::vector<Item> NameIndex::search(const std::string& text, int64_t limit) {
    std::string needle = trimBlanks(text);
    if (needle.empty() || limit == 0) return {};
    foldASCII(needle);
    std::lock_guard lock(mutex_);
    return inSnapshot([&](db::Connection& db) {
        std::vector<Item> found;
        auto& row = db.cached("SELECT * FROM items WHERE rowid = ?");
        for (size_t i : matches(needle, limit)) {
            row.bind(1, entries_[i].rowid);
            if (row.step()) found.push_back(Item::fromRow(row));
            row.reset();
        }
        return found;
    });
}

void NameIndex::refresh() {
    std::lock_guard lock(mutex_);
    inSnapshot([](db::Connection&) {});
}

size_t NameIndex::bytes() const {
    std::lock_guard lock(mutex_);
    return names_.capacity() + entries_.capacity() * sizeof(Entry);
}

uint64_t NameIndex::builds() const {
    std::lock_guard lock(mutex_);
    return builds_;
}

void NameIndex::update() {
    // This read starts the snapshot, so the counter and every row read after it
    // belong to one.
    auto v = connection_->scalar("SELECT counter FROM nameChanges WHERE id = 1");
    int64_t counter = v && std::holds_alternative<int64_t>(*v) ? std::get<int64_t>(*v) : -1;
    if (counter_ && *counter_ == counter) return;
    rebuild();
    counter_ = counter;
}

void NameIndex::rebuild() {
    struct Row {
        int64_t rowid;
        size_t begin;
        size_t size;
        int64_t opened;  // index into openedAt; -1: never opened
    };
    std::string raw;
    std::vector<Row> rows;
    std::vector<db::Value> openedAt;
    auto stmt = connection_->prepare("SELECT rowid, name, lastOpenedAt FROM items WHERE trashedAt IS NULL");
    while (stmt->step()) {
        std::string name = stmt->text(1);
        int64_t opened = -1;
        if (!stmt->isNull(2)) {
            opened = int64_t(openedAt.size());
            openedAt.push_back(stmt->value(2));
        }
        rows.push_back(Row{stmt->int64(0), raw.size(), name.size(), opened});
        raw += name;
    }
    const auto nameOf = [&raw](const Row& r) { return std::string_view(raw).substr(r.begin, r.size); };
    // The search statement's order: opened first, latest first, then by name; rowid
    // only settles rows the statement leaves in no particular order.
    std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        if ((a.opened < 0) != (b.opened < 0)) return a.opened >= 0;
        if (a.opened >= 0) {
            int c = compare(openedAt[size_t(a.opened)], openedAt[size_t(b.opened)]);
            if (c != 0) return c > 0;
        }
        int c = nameOf(a).compare(nameOf(b));
        if (c != 0) return c < 0;
        return a.rowid < b.rowid;
    });
    std::string names;
    names.reserve(raw.size() + rows.size());
    std::vector<Entry> entries;
    entries.reserve(rows.size() + 1);
    for (const Row& r : rows) {
        entries.push_back(Entry{r.rowid, names.size()});
        names += nameOf(r);
        names += '\0';
    }
    entries.push_back(Entry{0, names.size()});
    foldASCII(names);
    names_ = std::move(names);
    entries_ = std::move(entries);
    ++builds_;
}

std::vector<size_t> NameIndex::matches(const std::string& needle, int64_t limit) const {
    std::vector<size_t> out;
    if (entries_.size() < 2) return out;
    const char* base = names_.data();
    size_t at = 0;
    // A negative limit is no limit, as in the statement's LIMIT.
    while ((limit < 0 || int64_t(out.size()) < limit) && at < names_.size()) {
        auto* hit = static_cast<const char*>(::memmem(base + at, names_.size() - at, needle.data(), needle.size()));
        if (!hit) break;
        size_t offset = size_t(hit - base);
        // The entry whose name holds the hit: the last one that begins at or before it.
        auto next = std::upper_bound(entries_.begin(), entries_.end() - 1, offset,
                                     [](size_t o, const Entry& e) { return o < e.begin; });
        size_t i = size_t(next - entries_.begin()) - 1;
        size_t end = entries_[i + 1].begin - 1;  // the separator after the name
        // A hit running past the name's end spans two names; no later start in the
        // same name can fit either, so go on with the next name.
        if (offset + needle.size() <= end) out.push_back(i);
        at = entries_[i + 1].begin;
    }
    return out;
}

}  // namespace tarvel

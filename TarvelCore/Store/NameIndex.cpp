#include "Store/NameIndex.h"

#include "Platform/Database/Database.h"
#include "Platform/UnicodeText.h"
#include "Store/MetadataStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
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

// The search statement's order: opened first, latest first, then by name; rowid
// only settles rows the statement leaves in no particular order.
bool before(const db::Value& openedA, std::string_view nameA, int64_t rowidA, const db::Value& openedB,
            std::string_view nameB, int64_t rowidB) {
    const bool a = !std::holds_alternative<std::monostate>(openedA);
    const bool b = !std::holds_alternative<std::monostate>(openedB);
    if (a != b) return a;
    if (a) {
        int c = compare(openedA, openedB);
        if (c != 0) return c > 0;
    }
    int c = nameA.compare(nameB);
    if (c != 0) return c < 0;
    return rowidA < rowidB;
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
        struct Hit {
            int64_t rowid;
            db::Value opened;
            Item item;
        };
        auto& row = db.cached("SELECT lastOpenedAt, * FROM items WHERE rowid = ?");
        const auto read = [&row](int64_t rowid) -> std::optional<Hit> {
            row.bind(1, rowid);
            std::optional<Hit> hit;
            if (row.step()) hit = Hit{rowid, row.value(0), Item::fromRow(row)};
            row.reset();
            return hit;
        };
        const auto full = [limit](const std::vector<Hit>& hits) { return limit >= 0 && int64_t(hits.size()) >= limit; };
        // Each list in search order: the first `limit` of each hold the first `limit`
        // of both. A row that is gone (a replace moved it) is passed over.
        std::vector<Hit> listed;
        size_t at = 0;
        while (!full(listed)) {
            size_t i = nextMatch(needle, at);
            if (i >= entries_.size()) break;
            if (auto hit = read(entries_[i].rowid)) listed.push_back(std::move(*hit));
        }
        std::vector<Hit> changed;
        for (const Mended& m : mended_) {
            if (full(changed)) break;
            if (m.folded.find(needle) == std::string::npos) continue;
            if (auto hit = read(m.rowid)) changed.push_back(std::move(*hit));
        }
        std::vector<Hit> merged;
        merged.reserve(listed.size() + changed.size());
        std::merge(std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()),
                   std::make_move_iterator(changed.begin()), std::make_move_iterator(changed.end()),
                   std::back_inserter(merged), [](const Hit& a, const Hit& b) {
                       return before(a.opened, a.item.name, a.rowid, b.opened, b.item.name, b.rowid);
                   });
        if (limit >= 0 && int64_t(merged.size()) > limit) merged.resize(size_t(limit));
        std::vector<Item> found;
        found.reserve(merged.size());
        for (Hit& h : merged) found.push_back(std::move(h.item));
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

uint64_t NameIndex::mends() const {
    std::lock_guard lock(mutex_);
    return mends_;
}

void NameIndex::update() {
    // This read starts the snapshot, so the counter and every row read after it
    // belong to one.
    auto v = connection_->scalar("SELECT counter FROM nameChanges WHERE id = 1");
    int64_t counter = v && std::holds_alternative<int64_t>(*v) ? std::get<int64_t>(*v) : -1;
    if (counter_ && *counter_ == counter) return;
    if (!counter_ || !mend(*counter_, counter)) rebuild();
    counter_ = counter;
}

bool NameIndex::mend(int64_t from, int64_t to) {
    // Fell behind the ring, or the counter went back (the file was replaced).
    if (from < 0 || to < from || to - from > int64_t(kMendLimit)) return false;
    std::vector<int64_t> rows;
    {
        auto log = connection_->prepare("SELECT seq, item FROM nameChangeLog WHERE seq > ? AND seq <= ? ORDER BY seq");
        log->bind(1, from);
        log->bind(2, to);
        int64_t expected = from + 1;
        while (log->step()) {
            if (log->int64(0) != expected++) return false;
            rows.push_back(log->int64(1));
        }
        if (expected != to + 1) return false;
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (dropped_.size() + mended_.size() + 2 * rows.size() > kMendLimit) return false;
    auto row = connection_->prepare("SELECT name, lastOpenedAt FROM items WHERE rowid = ? AND trashedAt IS NULL");
    for (int64_t rowid : rows) {
        dropped_.insert(rowid);
        std::erase_if(mended_, [rowid](const Mended& m) { return m.rowid == rowid; });
        row->bind(1, rowid);
        if (row->step()) {
            Mended m{rowid, row->text(0), row->text(0), row->value(1)};
            foldASCII(m.folded);
            auto at = std::lower_bound(mended_.begin(), mended_.end(), m, [](const Mended& a, const Mended& b) {
                return before(a.opened, a.name, a.rowid, b.opened, b.name, b.rowid);
            });
            mended_.insert(at, std::move(m));
        }
        row->reset();
    }
    ++mends_;
    return true;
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
    static const db::Value never;
    const auto openedOf = [&openedAt](const Row& r) -> const db::Value& {
        return r.opened < 0 ? never : openedAt[size_t(r.opened)];
    };
    std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        return before(openedOf(a), nameOf(a), a.rowid, openedOf(b), nameOf(b), b.rowid);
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
    dropped_.clear();
    mended_.clear();
    ++builds_;
}

size_t NameIndex::nextMatch(const std::string& needle, size_t& at) const {
    const size_t none = entries_.size();
    if (entries_.size() < 2) return none;
    const char* base = names_.data();
    while (at < names_.size()) {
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
        at = entries_[i + 1].begin;
        if (offset + needle.size() <= end && !dropped_.contains(entries_[i].rowid)) return i;
    }
    at = names_.size();
    return none;
}

}  // namespace tarvel

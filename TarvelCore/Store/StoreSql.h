// Helpers of the store's queries: lists of ids are always bound, at most
// kMaxIdsPerStatement to one statement, and change sets are written at most
// kMaxRowsPerTransaction rows to one transaction; single values come from cached
// statements. Internal to the store.
#pragma once

#include "Platform/Database/Database.h"
#include "Store/StoreDate.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarvel::sql {

inline constexpr size_t kMaxIdsPerStatement = 500;
inline constexpr size_t kMaxRowsPerTransaction = 1000;
// Walks up the item tree stop after this many levels.
inline constexpr int kMaxAncestorLevels = 64;

// Recursive tables over the item tree, to start a statement with. Each takes its
// starting id as parameter 1; later plain "?" marks number on from 2. Walks down
// have no depth limit (the union ends a cycle); walks up stop after 64 levels.
// t(id): the item and everything below it.
inline const std::string kSubtree =
    "WITH RECURSIVE t(id) AS (SELECT ?1 UNION SELECT items.driveId FROM items JOIN t ON items.parentId = t.id) ";
// t(id): everything below the folder, the folder itself excluded.
inline const std::string kDescendants =
    "WITH RECURSIVE t(id) AS (SELECT driveId FROM items WHERE parentId = ?1 "
    "UNION SELECT items.driveId FROM items JOIN t ON items.parentId = t.id) ";
// up(id, n): the item (n = 0) and up to 64 ancestors, ending at a NULL parent or a missing row.
inline const std::string kItemAndAncestors =
    "WITH RECURSIVE up(id, n) AS (SELECT ?1, 0 UNION SELECT items.parentId, up.n + 1 FROM items "
    "JOIN up ON items.driveId = up.id WHERE items.parentId IS NOT NULL AND up.n < " +
    std::to_string(kMaxAncestorLevels) + ") ";
// up(id, n): the item's parent (n = 0) and up to 64 further ancestors.
inline const std::string kAncestors =
    "WITH RECURSIVE up(id, n) AS (SELECT parentId, 0 FROM items WHERE driveId = ?1 AND parentId IS NOT NULL "
    "UNION SELECT items.parentId, up.n + 1 FROM items JOIN up ON items.driveId = up.id "
    "WHERE items.parentId IS NOT NULL AND up.n < " + std::to_string(kMaxAncestorLevels) + ") ";

// "?,?,?" with `count` marks.
inline std::string marks(size_t count) {
    std::string out;
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) out += i ? ",?" : "?";
    return out;
}

inline std::vector<db::Value> values(std::span<const std::string> ids, int times = 1) {
    std::vector<db::Value> out;
    out.reserve(ids.size() * times);
    for (int t = 0; t < times; ++t)
        for (const auto& id : ids) out.emplace_back(id);
    return out;
}

// Calls `body` with consecutive slices of at most `size` elements, in order.
template <typename T, typename F>
void forEachChunk(const std::vector<T>& all, size_t size, F&& body) {
    for (size_t start = 0; start < all.size(); start += size)
        body(std::span<const T>(all.data() + start, std::min(size, all.size() - start)));
}

// The first column of the first row of a cached statement, or none.
inline std::optional<db::Value> scalar(db::Connection& c, const std::string& sql,
                                       const std::vector<db::Value>& params = {}) {
    db::Statement& s = c.cached(sql);
    s.bindAll(params);
    if (!s.step()) return std::nullopt;
    db::Value v = s.value(0);
    s.reset();
    return v;
}

// A query whose first column is a count or a flag; 0 without a row.
inline int64_t integer(db::Connection& c, const std::string& sql, const std::vector<db::Value>& params = {}) {
    auto v = scalar(c, sql, params);
    if (!v) return 0;
    if (const int64_t* i = std::get_if<int64_t>(&*v)) return *i;
    return 0;
}

// Every value of the first column, as text.
inline std::vector<std::string> texts(db::Connection& c, const std::string& sql,
                                      const std::vector<db::Value>& params = {}) {
    db::Statement& s = c.cached(sql);
    s.bindAll(params);
    std::vector<std::string> out;
    while (s.step()) out.push_back(s.text(0));
    return out;
}

// Every row of a cached statement as a record (Item, Upload, PendingDelete, ...).
template <typename Record>
std::vector<Record> rows(db::Connection& c, const std::string& sql, const std::vector<db::Value>& params = {}) {
    db::Statement& s = c.cached(sql);
    s.bindAll(params);
    std::vector<Record> out;
    while (s.step()) out.push_back(Record::fromRow(s));
    return out;
}

// The first row as a record, or none.
template <typename Record>
std::optional<Record> firstRow(db::Connection& c, const std::string& sql, const std::vector<db::Value>& params) {
    db::Statement& s = c.cached(sql);
    s.bindAll(params);
    if (!s.step()) return std::nullopt;
    Record r = Record::fromRow(s);
    s.reset();
    return r;
}

inline db::Value optional(const std::optional<std::string>& v) { return v ? db::Value(*v) : db::Value(); }
inline db::Value optional(const std::optional<int64_t>& v) { return v ? db::Value(*v) : db::Value(); }
inline db::Value optional(const std::optional<double>& v) { return v ? db::Value(*v) : db::Value(); }

}  // namespace tarvel::sql

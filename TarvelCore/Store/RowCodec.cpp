/*
 * Translates between typed fields and SQLite columns. When reading, each getter looks up its
 * column by name, so the column order of a SELECT does not matter, and a missing column throws.
 * When writing, values are collected in the order they are added; text() builds the statement for
 * that list of columns and bound() binds the values in the same order. The two must agree on the
 * order, since placeholders are matched by position.
 */
#include "Store/RowCodec.h"

#include <unordered_map>

namespace tarvel {

int RowReader::index(const char* column) const {
    int i = s_.columnIndex(column);
    if (i < 0) throw db::DatabaseError(SQLITE_ERROR, std::string("no column ") + column);
    return i;
}

std::string RowReader::text(const char* column) const { return s_.text(index(column)); }

std::optional<std::string> RowReader::optText(const char* column) const {
    int i = index(column);
    return s_.isNull(i) ? std::nullopt : std::optional<std::string>(s_.text(i));
}

int64_t RowReader::int64(const char* column) const { return s_.int64(index(column)); }

std::optional<int64_t> RowReader::optInt64(const char* column) const {
    int i = index(column);
    return s_.isNull(i) ? std::nullopt : std::optional<int64_t>(s_.int64(i));
}

double RowReader::real(const char* column) const { return s_.real(index(column)); }

std::optional<double> RowReader::optReal(const char* column) const {
    int i = index(column);
    return s_.isNull(i) ? std::nullopt : std::optional<double>(s_.real(i));
}

bool RowReader::flag(const char* column) const { return s_.int64(index(column)) != 0; }

SystemTime RowReader::date(const char* column) const {
    auto d = optDate(column);
    if (!d) throw db::DatabaseError(SQLITE_MISMATCH, std::string("not a date in ") + column);
    return *d;
}

// Null gives nullopt, but text that cannot be parsed throws, so damaged data is not mistaken for
// an absent date.
std::optional<SystemTime> RowReader::optDate(const char* column) const {
    int i = index(column);
    if (s_.isNull(i)) return std::nullopt;
    auto d = StoreDate::parse(s_.text(i));
    if (!d) throw db::DatabaseError(SQLITE_MISMATCH, std::string("not a date in ") + column);
    return d;
}

Columns& Columns::add(const char* column, const std::optional<std::string>& v) {
    return v ? put(column, *v) : putNull(column);
}

Columns& Columns::add(const char* column, const std::optional<int64_t>& v) { return v ? put(column, *v) : putNull(column); }

Columns& Columns::add(const char* column, const std::optional<double>& v) { return v ? put(column, *v) : putNull(column); }

Columns& Columns::add(const char* column, const std::optional<SystemTime>& v) {
    return v ? put(column, StoreDate::format(*v)) : putNull(column);
}

Columns& Columns::addFlag(const char* column, bool v) { return put(column, int64_t(v ? 1 : 0)); }

Columns& Columns::addDate(const char* column, SystemTime v) { return put(column, StoreDate::format(v)); }

const std::string& Columns::text(Shape shape, const char* table, const char* keyColumn) const {
    // Column names are the callers' literals, so their addresses (with the table's and
    // the key's) name a statement's shape: a listing writes thousands of rows of one.
    std::string key(reinterpret_cast<const char*>(&table), sizeof table);
    key.append(reinterpret_cast<const char*>(&keyColumn), sizeof keyColumn);
    key.push_back(static_cast<char>(shape));
    // Only the column addresses and their order go into the key, not the values, so a null and a
    // set value share one text. Equal names at different addresses merely make a second entry with
    // the same text.
    for (const auto& [column, value] : values_) key.append(reinterpret_cast<const char*>(&column), sizeof column);
    thread_local std::unordered_map<std::string, std::string> texts;
    if (auto it = texts.find(key); it != texts.end()) return it->second;
    // Keeps the map bounded. Clearing it ends the life of the texts returned earlier, so a result
    // must be used before the next call on the same thread.
    if (texts.size() >= 256) texts.clear();
    std::string sql;
    if (shape == Shape::insert) {
        sql = std::string("INSERT INTO ") + table + " (";
        std::string marks;
        for (size_t i = 0; i < values_.size(); ++i) {
            sql += (i ? ", \"" : "\"") + std::string(values_[i].first) + "\"";
            marks += i ? ", ?" : "?";
        }
        sql += ") VALUES (" + marks + ")";
    } else {
        // For the columns mode and gen this gives: UPDATE pendingMeta SET "mode" = ?, "gen" = ?
        // WHERE driveId = ?.
        sql = std::string("UPDATE ") + table + " SET ";
        for (size_t i = 0; i < values_.size(); ++i) sql += (i ? ", \"" : "\"") + std::string(values_[i].first) + "\" = ?";
        sql += std::string(" WHERE ") + keyColumn + " = ?";
    }
    return texts.emplace(std::move(key), std::move(sql)).first->second;
}

db::Statement& Columns::bound(db::Connection& c, const std::string& sql) const {
    db::Statement& s = c.cached(sql);
    // SQLite numbers parameters from 1, while the list counts from 0.
    for (size_t i = 0; i < values_.size(); ++i) s.bind(static_cast<int>(i + 1), values_[i].second);
    return s;
}

void Columns::insert(db::Connection& c, const char* table) const {
    bound(c, text(Shape::insert, table, "")).run();
}

int64_t Columns::update(db::Connection& c, const char* table, const char* keyColumn, const db::Value& key) const {
    // The key's placeholder comes after those of the columns: with three columns it is parameter
    // 4.
    bound(c, text(Shape::update, table, keyColumn)).bind(static_cast<int>(values_.size() + 1), key).run();
    return sqlite3_changes64(c.handle());
}

}  // namespace tarvel

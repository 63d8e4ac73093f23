// Moves record fields in and out of table rows by column name: RowReader reads the
// current row of a statement, Columns collects values for a whole-record insert or
// update. Dates use the DATETIME text form, flags 0 or 1; absent optionals are null.
// Values are always bound; only the fixed table and column names of the records
// reach SQL text. Those names are string literals: their addresses pick the statement
// text, made once per shape and thread.
#pragma once

#include "Platform/Database/Database.h"
#include "Store/StoreDate.h"

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace tarvel {

class RowReader {
public:
    explicit RowReader(const db::Statement& s) : s_(s) {}

    std::string text(const char* column) const;
    std::optional<std::string> optText(const char* column) const;
    int64_t int64(const char* column) const;
    std::optional<int64_t> optInt64(const char* column) const;
    double real(const char* column) const;
    std::optional<double> optReal(const char* column) const;
    bool flag(const char* column) const;
    SystemTime date(const char* column) const;  // throws when the text is not a date
    std::optional<SystemTime> optDate(const char* column) const;

private:
    int index(const char* column) const;  // throws when the column is missing
    const db::Statement& s_;
};

class Columns {
public:
    Columns& add(const char* column, const std::string& v) { return put(column, v); }
    Columns& add(const char* column, int64_t v) { return put(column, v); }
    Columns& add(const char* column, double v) { return put(column, v); }
    Columns& add(const char* column, const std::optional<std::string>& v);
    Columns& add(const char* column, const std::optional<int64_t>& v);
    Columns& add(const char* column, const std::optional<double>& v);
    Columns& add(const char* column, const std::optional<SystemTime>& v);
    Columns& addFlag(const char* column, bool v);
    Columns& addDate(const char* column, SystemTime v);
    bool empty() const { return values_.empty(); }

    // INSERT INTO table (columns...) VALUES (?...); plain, without a conflict clause.
    void insert(db::Connection& c, const char* table) const;
    // UPDATE table SET column = ?... WHERE key = ?; the number of rows changed.
    int64_t update(db::Connection& c, const char* table, const char* keyColumn, const db::Value& key) const;

private:
    enum class Shape : char { insert, update };
    // The statement text for these columns, made once per shape and thread.
    const std::string& text(Shape shape, const char* table, const char* keyColumn) const;
    // The cached statement of `sql` with these values bound in order.
    db::Statement& bound(db::Connection& c, const std::string& sql) const;

    // Builds the value in place: moving a whole variant that may hold a string sets
    // off a false "may be used uninitialized" in optimised GCC 12 builds.
    template <typename T>
    Columns& put(const char* column, T v) {
        values_.emplace_back(std::piecewise_construct, std::forward_as_tuple(column),
                             std::forward_as_tuple(std::in_place_type<T>, std::move(v)));
        return *this;
    }
    Columns& putNull(const char* column) { return put(column, std::monostate()); }

    std::vector<std::pair<const char*, db::Value>> values_;
};

}  // namespace tarvel

// A small RAII layer over the sqlite3 C API: connections, prepared statements with
// bound parameters, and the error type.
//
// Values are always bound, never spliced into SQL text. A Connection is used by one
// thread at a time (the pool hands them out); statements belong to their connection.
// Errors throw DatabaseError with SQLite's extended result code and message.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tarvel::db {

class DatabaseError : public std::runtime_error {
public:
    DatabaseError(int code, std::string message, std::string sql = {});
    int code() const { return code_; }               // extended result code
    int primaryCode() const { return code_ & 0xff; }  // SQLITE_BUSY, SQLITE_CONSTRAINT, ...
    const std::string& sql() const { return sql_; }

private:
    int code_;
    std::string sql_;
};

// A bound or read value. Blob holds bytes, text holds UTF-8.
struct Blob {
    std::string bytes;
    friend bool operator==(const Blob&, const Blob&) = default;
};
using Value = std::variant<std::monostate, int64_t, double, std::string, Blob>;

class Connection;

class Statement {
public:
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Binds parameter `index` (1-based).
    Statement& bind(int index, const Value& value);
    Statement& bindAll(const std::vector<Value>& values);
    // Steps once: true when a row is ready, false when done.
    bool step();
    // Steps until done (for statements that return no rows).
    void run();
    // Clears bindings and rewinds so the statement can run again.
    void reset();

    int columnCount() const;
    std::string columnName(int i) const;
    bool isNull(int i) const;
    int64_t int64(int i) const;
    double real(int i) const;
    std::string text(int i) const;
    Value value(int i) const;
    // Column index by name in the current result; -1 when absent.
    int columnIndex(std::string_view name) const;

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt, std::string sql);
    void check(int rc) const;

    sqlite3* db_;
    sqlite3_stmt* stmt_;
    std::string sql_;
    bool cached_ = false;
    // Column names of the current run, read once per run: a record reader asks for
    // every column of every row by name. A run's first step may re-prepare the
    // statement after a schema change, so each run reads them afresh.
    bool running_ = false;
    mutable bool namesRead_ = false;
    mutable std::vector<std::string> names_;
    // Where the next name is looked for first: readers ask for the columns in the
    // table's order, so a lookup is one comparison instead of a scan. Only with
    // distinct names: a repeated name answers its first column.
    mutable size_t nextName_ = 0;
    mutable bool distinctNames_ = false;
};

class Connection {
public:
    enum class Mode { readWrite, readOnly };
    // Opens (and for readWrite creates) the file.
    Connection(const std::string& path, Mode mode);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one or more statements without parameters.
    void exec(std::string_view sql);
    // A new statement; throws on a syntax error.
    std::unique_ptr<Statement> prepare(std::string_view sql);
    // A statement kept by the connection for reuse; reset and cleared on each call.
    Statement& cached(const std::string& sql);

    // Runs `sql` with `params`; the number of rows changed.
    int64_t execute(std::string_view sql, const std::vector<Value>& params = {});
    // The first column of the first row, or none when there is no row.
    std::optional<Value> scalar(std::string_view sql, const std::vector<Value>& params = {});

    bool inTransaction() const;
    int64_t lastInsertRowId() const;
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, std::unique_ptr<Statement>> cache_;
};

}  // namespace tarvel::db

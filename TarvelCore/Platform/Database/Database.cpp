/*
 * Wraps sqlite3 handles in owning objects and turns failing result codes into exceptions. A
 * connection compiles SQL into a statement, which is then bound, stepped and read column by
 * column; a row's columns are valid from a step that returned true until the next step or reset.
 * Statements keep the raw connection handle, so they must not be used after their connection is
 * gone.
 */
#include "Platform/Database/Database.h"

#include <algorithm>

namespace tarvel::db {

DatabaseError::DatabaseError(int code, std::string message, std::string sql)
    : std::runtime_error("sqlite error " + std::to_string(code) + ": " + message), code_(code), sql_(std::move(sql)) {}

namespace {
[[noreturn]] void fail(sqlite3* db, int rc, const std::string& sql) {
    // The connection's extended code says more than rc, but it is used only if its low byte
    // matches, as it could stem from another call. With rc 5, an extended code of 517 is kept (517
    // & 0xff is 5), while 1 is dropped for 5.
    int code = db ? sqlite3_extended_errcode(db) : rc;
    if ((code & 0xff) != (rc & 0xff)) code = rc;
    throw DatabaseError(code, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), sql);
}
}  // namespace

Statement::Statement(sqlite3* db, sqlite3_stmt* stmt, std::string sql) : db_(db), stmt_(stmt), sql_(std::move(sql)) {}

// Preparing empty SQL succeeds with a null statement, and finalizing null does nothing.
Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::check(int rc) const {
    if (rc != SQLITE_OK) fail(db_, rc, sql_);
}

Statement& Statement::bind(int index, const Value& value) {
    // SQLITE_TRANSIENT makes SQLite copy text and blob bytes during the call, so the value may be
    // destroyed before the statement is stepped.
    int rc = std::visit(
        [&](const auto& v) -> int {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) return sqlite3_bind_null(stmt_, index);
            else if constexpr (std::is_same_v<T, int64_t>) return sqlite3_bind_int64(stmt_, index, v);
            else if constexpr (std::is_same_v<T, double>) return sqlite3_bind_double(stmt_, index, v);
            else if constexpr (std::is_same_v<T, std::string>)
                return sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            else return sqlite3_bind_blob64(stmt_, index, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT);
        },
        value);
    check(rc);
    return *this;
}

Statement& Statement::bindAll(const std::vector<Value>& values) {
    // SQLite counts parameters from 1, so values[0] goes to parameter 1. Parameters beyond the
    // list keep their earlier binding, or NULL if they had none.
    for (size_t i = 0; i < values.size(); ++i) bind(static_cast<int>(i + 1), values[i]);
    return *this;
}

bool Statement::step() {
    if (!running_) namesRead_ = false;
    running_ = true;
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    running_ = false;
    if (rc == SQLITE_DONE) return false;
    // Rewinding ends the failed run, so the statement can be stepped again and holds no read open.
    // The code from the step itself is what gets reported.
    sqlite3_reset(stmt_);
    fail(db_, rc, sql_);
}

void Statement::run() {
    while (step()) {
    }
}

void Statement::reset() {
    running_ = false;
    sqlite3_reset(stmt_);
    // sqlite3_reset keeps the bindings, so without this call a reused statement would see old
    // parameters.
    sqlite3_clear_bindings(stmt_);
}

int Statement::columnCount() const { return sqlite3_column_count(stmt_); }
std::string Statement::columnName(int i) const { return sqlite3_column_name(stmt_, i); }
bool Statement::isNull(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
int64_t Statement::int64(int i) const { return sqlite3_column_int64(stmt_, i); }
double Statement::real(int i) const { return sqlite3_column_double(stmt_, i); }

std::string Statement::text(int i) const {
    // The text is fetched before its byte count because the fetch may convert the value, and the
    // count must describe the converted form. NULL and empty text both give an empty string;
    // isNull() tells them apart.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, i))) : std::string();
}

Value Statement::value(int i) const {
    switch (sqlite3_column_type(stmt_, i)) {
        case SQLITE_INTEGER: return int64(i);
        case SQLITE_FLOAT: return real(i);
        case SQLITE_TEXT: return text(i);
        case SQLITE_BLOB: {
            // SQLite returns a null pointer for a blob of length zero, which becomes an empty Blob
            // here, distinct from NULL.
            const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
            return Blob{p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, i))) : std::string()};
        }
        default: return std::monostate{};
    }
}

int Statement::columnIndex(std::string_view name) const {
    if (!namesRead_) {
        const int n = columnCount();
        names_.clear();
        for (int i = 0; i < n; ++i) {
            const char* column = sqlite3_column_name(stmt_, i);
            names_.emplace_back(column ? column : "");
        }
        namesRead_ = true;
        nextName_ = 0;
        // Sorting views leaves names_ in column order while bringing equal names next to each
        // other.
        std::vector<std::string_view> sorted(names_.begin(), names_.end());
        std::sort(sorted.begin(), sorted.end());
        distinctNames_ = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
    }
    // With columns a, b, c read in order, nextName_ goes 0, 1, 2, 3. On the next row "a" misses
    // this shortcut, the scan finds it at 0 and sets nextName_ to 1, so "b" and "c" hit again.
    if (distinctNames_ && nextName_ < names_.size() && names_[nextName_] == name)
        return static_cast<int>(nextName_++);
    for (size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == name) {
            nextName_ = i + 1;
            return static_cast<int>(i);
        }
    return -1;
}

Connection::Connection(const std::string& path, Mode mode) {
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE |
                (mode == Mode::readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        // A failed open can still leave a handle. It is closed here because the destructor does
        // not run when a constructor throws.
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw DatabaseError(rc, msg);
    }
    sqlite3_extended_result_codes(db_, 1);
}

Connection::~Connection() {
    // Cached statements are finalized first; sqlite3_close_v2 would otherwise keep the database
    // open until the last one is gone.
    cache_.clear();
    sqlite3_close_v2(db_);
}

void Connection::exec(std::string_view sql) {
    // sqlite3_exec needs a terminating zero, which a string_view does not promise.
    std::string s(sql);
    char* err = nullptr;
    int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        throw DatabaseError(sqlite3_extended_errcode(db_), msg, s);
    }
}

std::unique_ptr<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // Just the first statement in the text is compiled; exec() is the one that runs several.
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) fail(db_, rc, std::string(sql));
    return std::unique_ptr<Statement>(new Statement(db_, stmt, std::string(sql)));
}

Statement& Connection::cached(const std::string& sql) {
    auto it = cache_.find(sql);
    if (it == cache_.end()) it = cache_.emplace(sql, prepare(sql)).first;
    // Equal SQL text shares one statement, so a second call with it ends any run still in progress
    // through the first reference.
    it->second->reset();
    return *it->second;
}

int64_t Connection::execute(std::string_view sql, const std::vector<Value>& params) {
    auto stmt = prepare(sql);
    stmt->bindAll(params).run();
    // SQLite updates this count for INSERT, UPDATE and DELETE; after other statements it still
    // holds an earlier number.
    return sqlite3_changes64(db_);
}

std::optional<Value> Connection::scalar(std::string_view sql, const std::vector<Value>& params) {
    auto stmt = prepare(sql);
    stmt->bindAll(params);
    // No row gives nullopt, while a row whose first column is NULL gives a Value holding
    // monostate.
    if (!stmt->step()) return std::nullopt;
    return stmt->value(0);
}

bool Connection::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }
int64_t Connection::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

}  // namespace tarvel::db

/*
 * Provides the store tests' fixture helpers and the SQL log. The log hooks into SQLite itself:
 * while a StatementLog lives, new connections get a trace callback that appends statement texts to
 * one list shared under a mutex. The log must therefore exist before the store whose statements it
 * should see. The fixture helpers work directly on the store's pool, around the store's own calls,
 * except for addAccount.
 */
#include "StoreTestSupport.h"

#include <sqlite3.h>

#include <algorithm>
#include <string_view>

namespace tarvel::testing {

namespace {

// Guards logLines, both the pointer and the list, since connections may run statements on several
// threads. A null pointer means that no log is alive.
std::mutex logMutex;
std::vector<std::string>* logLines = nullptr;

int traceStatement(unsigned, void*, void* stmt, void* text) {
    // A trigger's run is reported as a comment naming it, for the statement that
    // fired it: not a statement of its own.
    if (text && std::string_view(static_cast<const char*>(text)).starts_with("--")) return 0;
    // This is the text as it was prepared, with its "?" marks and not the bound values, which is
    // what boundCount needs.
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    std::lock_guard lock(logMutex);
    // A connection keeps its trace after the log is gone, so the list may be null here.
    if (logLines && sql) logLines->push_back(sql);
    return 0;
}

int installTrace(sqlite3* db, const char**, const struct sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, traceStatement, nullptr);
    return SQLITE_OK;
}

using EntryPoint = void (*)();

}  // namespace

StatementLog::StatementLog() {
    {
        std::lock_guard lock(logMutex);
        logLines = new std::vector<std::string>();
    }
    // SQLite declares the entry point without parameters but calls it with the three that
    // installTrace takes, hence the cast.
    sqlite3_auto_extension(reinterpret_cast<EntryPoint>(installTrace));
}

StatementLog::~StatementLog() {
    // Stops new connections from being traced before the list goes; open ones then find the null
    // pointer.
    sqlite3_cancel_auto_extension(reinterpret_cast<EntryPoint>(installTrace));
    std::lock_guard lock(logMutex);
    delete logLines;
    logLines = nullptr;
}

std::vector<std::string> StatementLog::matching(const std::string& fragment) const {
    std::lock_guard lock(logMutex);
    std::vector<std::string> out;
    for (const auto& line : *logLines)
        if (line.find(fragment) != std::string::npos) out.push_back(line);
    return out;
}

void StatementLog::clear() {
    std::lock_guard lock(logMutex);
    logLines->clear();
}

size_t boundCount(const std::string& sql) { return static_cast<size_t>(std::count(sql.begin(), sql.end(), '?')); }

void StoreTest::SetUp() {
    TempHome::SetUp();
    store = std::make_unique<MetadataStore>(home() / "db-google.sqlite", clock);
}

void StoreTest::TearDown() {
    // Closes the database before the base class ends its temporary home, the reverse of SetUp.
    store.reset();
    TempHome::TearDown();
}

void StoreTest::put(const std::vector<Item>& items) {
    store->pool().write([&](db::WriteTx& tx) {
        for (const Item& i : items) i.insert(tx.db);
    });
}

void StoreTest::exec(const std::string& sql) {
    store->pool().write([&](db::WriteTx& tx) { tx.db.exec(sql); });
}

// Gives -1 when there is no integer to return, a value that COUNT(*) cannot produce.
int64_t StoreTest::count(const std::string& sql) {
    return store->pool().read([&](db::ReadTx& tx) {
        auto v = tx.db.scalar(sql);
        return v && std::holds_alternative<int64_t>(*v) ? std::get<int64_t>(*v) : int64_t(-1);
    });
}

std::optional<std::string> StoreTest::text(const std::string& sql) {
    return store->pool().read([&](db::ReadTx& tx) -> std::optional<std::string> {
        auto v = tx.db.scalar(sql);
        if (!v || !std::holds_alternative<std::string>(*v)) return std::nullopt;
        return std::get<std::string>(*v);
    });
}

void StoreTest::addAccount(bool withTrash) {
    store->setAccount(Account("me@example.com", "root", withTrash ? std::optional<std::string>("trash") : std::nullopt,
                              std::nullopt, std::nullopt, false, std::nullopt, true));
}

// The observer holds its own share of the counter, so counting stays valid even if the test lets
// go of its pointer first.
std::shared_ptr<int> StoreTest::countCommits() {
    auto commits = std::make_shared<int>(0);
    store->pool().addCommitObserver([commits] { ++*commits; });
    return commits;
}

}  // namespace tarvel::testing

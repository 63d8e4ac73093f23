/*
 * Brings a database file up to date by running each registered body whose identifier td_migrations
 * does not hold yet. Identifiers and bodies sit in two parallel vectors matched by index, so both
 * must grow together. The recorded list is read once up front to skip finished work cheaply, and
 * each remaining migration is checked again inside its own transaction.
 */
#include "Platform/Database/Migrator.h"

namespace tarvel::db {

namespace {
constexpr const char* kCreateTable = "CREATE TABLE IF NOT EXISTS td_migrations (identifier TEXT NOT NULL PRIMARY KEY)";

bool isRecorded(Connection& c, const std::string& identifier) {
    return c.scalar("SELECT 1 FROM td_migrations WHERE identifier = ?", {identifier}).has_value();
}
}  // namespace

void Migrator::registerMigration(std::string identifier, Body body) {
    identifiers_.push_back(std::move(identifier));
    bodies_.push_back(std::move(body));
}

Migrator Migrator::prefix(size_t count) const {
    Migrator m;
    for (size_t i = 0; i < count && i < identifiers_.size(); ++i) m.registerMigration(identifiers_[i], bodies_[i]);
    return m;
}

// The first match wins. The pointer leads into bodies_, so a later registerMigration may
// invalidate it.
const Migrator::Body* Migrator::body(const std::string& identifier) const {
    for (size_t i = 0; i < identifiers_.size(); ++i)
        if (identifiers_[i] == identifier) return &bodies_[i];
    return nullptr;
}

std::vector<std::string> Migrator::appliedIdentifiers(Connection& c) {
    std::vector<std::string> out;
    // A new file has no table yet, and preparing the SELECT below would fail.
    if (!c.scalar("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'td_migrations'")) return out;
    auto stmt = c.prepare("SELECT identifier FROM td_migrations ORDER BY rowid");
    while (stmt->step()) out.push_back(stmt->text(0));
    return out;
}

void Migrator::migrate(DatabasePool& pool) const {
    // The writer lock is held for the whole run, so a body must work through its tx and never call
    // the pool's write().
    pool.barrier([&](Connection& c) {
        std::vector<std::string> appliedList = appliedIdentifiers(c);
        std::set<std::string> applied(appliedList.begin(), appliedList.end());
        for (size_t i = 0; i < identifiers_.size(); ++i) {
            if (applied.count(identifiers_[i])) continue;
            // Taking the write lock before the second check keeps another process from recording
            // the same identifier between check and insert.
            c.exec("BEGIN IMMEDIATE");
            try {
                c.exec(kCreateTable);
                if (!isRecorded(c, identifiers_[i])) {
                    WriteTx tx(c);
                    bodies_[i](tx);
                    c.execute("INSERT INTO td_migrations (identifier) VALUES (?)", {identifiers_[i]});
                }
                c.exec("COMMIT");
            } catch (...) {
                // SQLite ends the transaction itself on some errors. A failing ROLLBACK is
                // swallowed so that the first error is the one rethrown.
                if (c.inTransaction()) {
                    try {
                        c.exec("ROLLBACK");
                    } catch (...) {
                    }
                }
                throw;
            }
        }
    });
}

}  // namespace tarvel::db

// Named schema migrations applied in registration order, each in its own write
// transaction that also records its identifier in the table "td_migrations", so a
// migration is applied completely and recorded, or not at all. A recorded
// migration never runs again. When another process applies a migration first, this
// one sees it recorded inside its own transaction and skips it.
// A Migrator is a plain value built afresh for each run.
#pragma once

#include "Platform/Database/DatabasePool.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace tarvel::db {

class Migrator {
public:
    using Body = std::function<void(WriteTx&)>;

    void registerMigration(std::string identifier, Body body);
    const std::vector<std::string>& identifiers() const { return identifiers_; }
    // The first `count` migrations only (for building files of earlier versions).
    Migrator prefix(size_t count) const;
    // The body registered under `identifier`, or nullptr.
    const Body* body(const std::string& identifier) const;

    // Applies every registered migration the file has not recorded. The first failing
    // migration's error is thrown; those before it stay applied.
    void migrate(DatabasePool& pool) const;

    // The identifiers the file has recorded, in the order they were applied.
    static std::vector<std::string> appliedIdentifiers(Connection& c);

private:
    std::vector<std::string> identifiers_;
    std::vector<Body> bodies_;
};

}  // namespace tarvel::db

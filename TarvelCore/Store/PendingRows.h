// Local-first rows: a delete waiting to land in the cloud ("pendingDeletes") and a
// metadata change waiting to be pushed ("pendingMeta"). Times are seconds since 1970.
// Plain values.
#pragma once

#include "Platform/Database/Database.h"

#include <optional>
#include <string>

namespace tarvel {

class Columns;

struct PendingDelete {
    std::string driveId;
    double at = 0;
    std::optional<int64_t> version;
    std::optional<std::string> md5;
    bool verify = false;
    int64_t attempts = 0;
    std::optional<double> retryAt;

    static constexpr const char* databaseTableName = "pendingDeletes";
    static PendingDelete fromRow(const db::Statement& row);
    Columns columns() const;
    friend bool operator==(const PendingDelete&, const PendingDelete&) = default;
};

struct PendingMeta {
    std::string driveId;
    std::optional<int64_t> mode;
    std::optional<std::string> quarantine;
    std::optional<double> modified;
    int64_t gen = 0;
    double at = 0;
    int64_t attempts = 0;
    std::optional<double> retryAt;

    static constexpr const char* databaseTableName = "pendingMeta";
    static PendingMeta fromRow(const db::Statement& row);
    Columns columns() const;
    friend bool operator==(const PendingMeta&, const PendingMeta&) = default;
};

}  // namespace tarvel

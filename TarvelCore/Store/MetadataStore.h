// One cloud's metadata database as the rest of the system sees it.
//
// Opening makes sure the file exists (0600, in a 0700 folder), configures the pool
// (write-ahead log, busy timeout 5 s, synchronous FULL, foreign keys on), brings the
// schema up to date (up to one attempt per registered migration, so a process that
// loses a race with another migrating the same file tries again), and retires the
// stored state of the former whole-drive mode. After a successful open the file is
// fully migrated. The application and the file system open the same file at once
// through separate pools.
// Every operation is one snapshot read or one write transaction of the pool; it
// throws the database's errors unchanged and never retries. Operations meant to run
// inside another's transaction take the open transaction as a parameter.
// Thread-safe: share one store per cloud and process.
#pragma once

#include "Platform/Database/DatabasePool.h"
#include "Platform/Database/Migrator.h"
#include "Store/Account.h"
#include "Store/Item.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvel {

class MetadataStore {
public:
    // Opens the store at `url` (normally Paths::dbURL). Throws db::DatabaseError or
    // std::filesystem::filesystem_error; there is no store after a throw.
    explicit MetadataStore(const std::filesystem::path& url);
    // As above with another migration source (tests).
    MetadataStore(const std::filesystem::path& url, const std::function<db::Migrator()>& makeMigrator);

    MetadataStore(const MetadataStore&) = delete;
    MetadataStore& operator=(const MetadataStore&) = delete;

    db::DatabasePool& pool() const { return *pool_; }

    // The registered migrations, in order of application.
    static db::Migrator migrator();

    // The start-up check's two steps.
    struct WholeDriveState {
        bool wide = false;    // an account row carries a whole-drive root
        bool cursor = false;  // the change-feed token is a whole-drive cursor
    };
    static WholeDriveState wholeDriveState(db::ReadTx& tx);
    static void retireWholeDrive(db::WriteTx& tx, bool wide);

    // The account row, or none when the table is empty.
    std::optional<Account> account() const;
    static std::optional<Account> account(db::ReadTx& tx);

    // Summaries for the application; none counts folders or items in the trash.
    struct FileCounts {
        int64_t total = 0;
        int64_t encrypted = 0;
        friend bool operator==(const FileCounts&, const FileCounts&) = default;
    };
    FileCounts fileCounts() const;
    int64_t driveBytes() const;
    // Files, most recently opened first, then the never-opened by modification time.
    std::vector<Item> recentItems(int64_t limit) const;
    // Files and folders outside the trash whose name contains `text` (trimmed of
    // spaces and tabs; LIKE wildcards in it match only themselves). A blank text
    // reads nothing.
    std::vector<Item> search(const std::string& text, int64_t limit) const;

private:
    std::unique_ptr<db::DatabasePool> pool_;
};

}  // namespace tarvel

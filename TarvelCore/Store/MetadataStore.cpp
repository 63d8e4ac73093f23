#include "Store/MetadataStore.h"

#include "Platform/Locations.h"
#include "Store/StoreDate.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tarvel {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::microseconds kGroupGather{4000};

// SQLite gives its companion files the mode of the database file, so creating the
// file 0600 first keeps names and checksums private on a shared machine.
void createPrivateFile(const fs::path& file) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw fs::filesystem_error("cannot create database", file, std::error_code(errno, std::generic_category()));
    ::close(fd);
}

}  // namespace

MetadataStore::MetadataStore(const fs::path& url, Clock& clock) : MetadataStore(url, &MetadataStore::migrator, clock) {}

MetadataStore::MetadataStore(const fs::path& url, const std::function<db::Migrator()>& makeMigrator, Clock& clock)
    : clock_(clock) {
    createPrivateDirectories(url.parent_path());
    createPrivateFile(url);

    db::DatabasePool::Config config;
    config.busyTimeout = std::chrono::seconds(5);
    // A page cache that holds a large folder's rows and index (8 MiB, used only as
    // filled): a listing reads the same folder several times, and every page that
    // does not stay cached is read from the file again.
    config.prepare = [](db::Connection& c) { c.exec("PRAGMA synchronous = FULL; PRAGMA cache_size = -8192"); };
    // Uploads that reach their session or completion close together share one
    // commit: a leader waits this long at most for the writes said to be coming
    // (one fdatasync costs a few ms, and each lane's commit would wait for it).
    config.groupGather = kGroupGather;
    pool_ = std::make_unique<db::DatabasePool>(url.string(), config);

    const size_t attempts = makeMigrator().identifiers().size();
    for (size_t attempt = 1;; ++attempt) {
        try {
            makeMigrator().migrate(*pool_);
            break;
        } catch (const db::DatabaseError&) {
            if (attempt >= attempts) throw;
        }
    }

    WholeDriveState state = pool_->read([](db::ReadTx& tx) { return wholeDriveState(tx); });
    if (state.wide || state.cursor) pool_->write([&](db::WriteTx& tx) { retireWholeDrive(tx, state.wide); });

    // The hub and counter, not the store, are captured: the pool may call them while
    // the store is being destroyed. Counted first, so an observer's re-read sees it.
    pool_->addCommitObserver([hub = observers_, commits = commits_] {
        commits->fetch_add(1, std::memory_order_acq_rel);
        hub->refreshAll();
    });
}

MetadataStore::~MetadataStore() = default;

double MetadataStore::nowSeconds() const { return StoreDate::seconds(clock_.now()); }

void MetadataStore::refreshObservations() { observers_->refreshAll(); }

MetadataStore::WholeDriveState MetadataStore::wholeDriveState(db::ReadTx& tx) {
    auto stmt = tx.db.prepare(
        "SELECT EXISTS (SELECT 1 FROM account WHERE mountRootId IS NOT NULL) AS wide,\n"
        "       EXISTS (SELECT 1 FROM account WHERE changesPageToken LIKE 'dbx-all:%') AS cursor");
    stmt->step();
    return WholeDriveState{stmt->int64(0) != 0, stmt->int64(1) != 0};
}

void MetadataStore::retireWholeDrive(db::WriteTx& tx, bool wide) {
    std::optional<Account> acc = account(tx);
    if (!acc) return;
    tx.db.execute(
        "UPDATE account SET mountRootId = NULL,\n"
        "    changesPageToken = CASE WHEN changesPageToken LIKE 'dbx-all:%' THEN NULL ELSE changesPageToken END");
    if (!wide) return;
    tx.db.execute(
        "WITH RECURSIVE t(id) AS (SELECT driveId FROM items WHERE parentId IN (?, ?)\n"
        "                         UNION SELECT items.driveId FROM items JOIN t ON items.parentId = t.id)\n"
        "DELETE FROM items WHERE driveId NOT IN t OR appAuthorized = 0\n"
        "    OR (mime LIKE 'application/vnd.google-apps.%' AND NOT isFolder)",
        {acc->rootId, acc->trashId.value_or(acc->rootId)});
}

std::optional<Account> MetadataStore::account(db::ReadTx& tx) {
    db::Statement& stmt = tx.db.cached("SELECT * FROM account LIMIT 1");
    if (!stmt.step()) return std::nullopt;
    Account a = Account::fromRow(stmt);
    stmt.reset();
    return a;
}

std::optional<Account> MetadataStore::account() const {
    return pool_->read([](db::ReadTx& tx) { return account(tx); });
}

}  // namespace tarvel

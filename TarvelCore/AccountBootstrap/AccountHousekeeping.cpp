#include "AccountBootstrap/AccountBootstrap.h"

#include "Platform/Cancelled.h"
#include "Platform/Log.h"
#include "Store/MetadataStore.h"

#include <chrono>
#include <set>

namespace tarvel {

namespace {

// On Dropbox, items that sat in the store's trash folder for longer than this leave
// the store before the trash folder is listed.
constexpr std::chrono::seconds kDropboxStoreTrashAge{86'400};

// Whether the entry was moved into the trash folder more than trashRetention ago.
bool expired(const DriveFile& entry, SystemTime now) {
    if (!entry.appProperties) return false;
    const auto deletedAt = entry.appProperties->find("tdDeletedAt");
    if (deletedAt == entry.appProperties->end()) return false;
    const std::optional<SystemTime> at = DriveFile::parseDate(deletedAt->second);
    return at && std::chrono::duration<double>(now - *at).count() > AccountBootstrap::trashRetention;
}

}  // namespace

void AccountBootstrap::forget() {
    // A key left behind would silently unlock a later reconnect, so its deletion is
    // tried twice and a failure is reported (after the rows are gone).
    std::exception_ptr keyError;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            secrets_->remove(cloud_.masterKeyName());
            keyError = nullptr;
            break;
        } catch (const std::exception&) {
            keyError = std::current_exception();
        }
    }

    // Rows that hang on items (extended attributes, pending creates, deletes and
    // metadata, listing times, aliases) go with them by the schema's cascade.
    store_->pool().write([](db::WriteTx& tx) {
        tx.db.exec("PRAGMA secure_delete = ON");
        tx.db.exec("DELETE FROM items; DELETE FROM account; DELETE FROM recentFolders; DELETE FROM uploads");
        tx.db.exec("DELETE FROM staleNames; DELETE FROM localChanges; DELETE FROM refusedChanges; DELETE FROM idPool");
    });
    try {
        store_->pool().barrier([](db::Connection& c) { c.exec("PRAGMA main.wal_checkpoint(TRUNCATE)"); });
    } catch (const std::exception& e) {
        log().info("checkpoint after forgetting {} failed: {}", pub(cloud_.key()), why(e.what()));
    }

    if (keyError) {
        log().error("the master key of {} could not be deleted", pub(cloud_.key()));
        std::rethrow_exception(keyError);
    }
}

int AccountBootstrap::purgeTrash(SystemTime now, std::stop_token stop) {
    const std::optional<Account> row = store_->account();
    if (!row || !row->trashId) return 0;
    const std::string& trashId = *row->trashId;

    std::set<std::string> earlier;
    if (provider() == CloudProvider::sftp) {
        for (const Item& item : store_->children(trashId)) earlier.insert(item.driveId);
    } else if (provider() == CloudProvider::dropbox) {
        store_->purgeTrashed(now - kDropboxStoreTrashAge);
    }

    const std::vector<DriveFile> entries = drive_->listAll(trashId, stop);

    if (provider() == CloudProvider::sftp) {
        // An empty listing may be a server that lost the folder: make sure the server
        // answers before the store's view of the trash is dropped.
        if (entries.empty()) drive_->findOrCreateRoot(stop);
        std::set<std::string> listed;
        for (const DriveFile& entry : entries) listed.insert(entry.id);
        // Items that reached the trash folder after the first look stay.
        for (const Item& item : store_->children(trashId))
            if (earlier.contains(item.driveId) && !listed.contains(item.driveId)) store_->remove(item.driveId);
    }

    int purged = 0;
    for (const DriveFile& entry : entries) {
        if (!expired(entry, now)) continue;
        try {
            drive_->trash(entry.id, stop);
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception& e) {
            log().info("trash purge of {}: an entry stays for the next run: {}", pub(cloud_.key()), why(e.what()));
            continue;
        }
        try {
            store_->remove(entry.id);
        } catch (const std::exception& e) {
            log().info("trash purge of {}: a purged entry's rows stay: {}", pub(cloud_.key()), why(e.what()));
        }
        ++purged;
    }
    return purged;
}

}  // namespace tarvel

/*
 * Connects a signed-in account to its drive and works out whether this machine can open it.
 * Discovery does its cloud lookups first, then refuses conflicting accounts, then rewrites the
 * account row in one transaction and drops a previous account's key last. The encryption state is
 * derived afresh on each call from the row, the secret store and, when both a metaId and a key are
 * there, the key file. The reading helpers at the end also serve the key operations.
 */
#include "AccountBootstrap/AccountBootstrap.h"

#include "Encryption/CryptoError.h"
#include "Platform/Cancelled.h"
#include "Platform/Log.h"
#include "Platform/UnicodeText.h"
#include "Store/MetadataStore.h"
#include "Platform/JsonInput.h"

#include <nlohmann/json.hpp>

namespace tarvel {

// A function-local static is built on first use, and the language makes that safe when several
// threads arrive at once.
const Logger& AccountBootstrap::log() {
    static const Logger logger(kCoreSubsystem, "account");
    return logger;
}

AccountBootstrap::AccountBootstrap(std::shared_ptr<AccountDrive> drive, std::shared_ptr<MetadataStore> store,
                                   std::shared_ptr<const SecretStore> secrets, CloudID cloud)
    : drive_(std::move(drive)), store_(std::move(store)), secrets_(std::move(secrets)), cloud_(std::move(cloud)) {}

// One match is enough here, whereas isDifferentAccount needs one mismatch. A row with another root
// but the same e-mail is therefore both "same" and "different".
bool AccountBootstrap::isSameAccount(const Account& row, const std::string& rootId, const std::string& email) {
    if (row.rootId == rootId) return true;
    return !email.empty() && lowercased(row.email) == lowercased(email);
}

bool AccountBootstrap::isDifferentAccount(const std::optional<Account>& row, const std::string& rootId,
                                          const std::string& email) {
    // Without a row nothing is being replaced, so a first connection does not count as a switch.
    if (!row) return false;
    if (row->rootId != rootId) return true;
    // With equal roots, an e-mail unknown on either side proves no difference, so a row saved
    // without one stays with its account.
    if (row->email.empty() || email.empty()) return false;
    return lowercased(row->email) != lowercased(email);
}

EncryptionState AccountBootstrap::discover(const std::string& email, const std::vector<Account>& others,
                                           const DiscoverHooks& hooks, std::stop_token stop) {
    std::optional<Account> row = store_->account();
    // Only the presence of a wholeDrive value counts here, not the value itself.
    const bool ownedOnly = row && row->wholeDrive.has_value();
    const DriveFile root = drive_->findOrCreateRoot(ownedOnly, stop);
    const DriveFile trash = drive_->findOrCreateTrash(root.id, stop);
    const std::optional<DriveFile> meta = drive_->findMeta(root.id, stop);
    if (stop.stop_requested()) throw Cancelled();

    // This runs before the row is written, so a refused account leaves the stored row as it was.
    for (const Account& other : others)
        if (other.rootId == root.id || (!email.empty() && lowercased(other.email) == lowercased(email)))
            throw AccountError::alreadyConnected(other.email.empty() ? email : other.email);

    // The cloud lookups take time in which the row may change, so the hook gets a fresh one. The
    // hook may run and the save still fail; ifSaveFails then follows.
    row = store_->account();
    if (hooks.beforeSwitching && isDifferentAccount(row, root.id, email)) hooks.beforeSwitching(*row);

    if (!meta) {
        // Saving now would clear metaId and encryptionEnabled and so forget that the drive was
        // encrypted. Either field is enough to refuse. A different account's row says nothing
        // about this drive and passes.
        row = store_->account();
        if (row && (row->encryptionEnabled || row->metaId) && !isDifferentAccount(row, root.id, email)) {
            bool keyHere = false;
            try {
                keyHere = masterKey().has_value();
            } catch (const std::exception&) {
                // An unreadable secret store counts as no key here.
            }
            throw AccountError::keyBundleMissing(keyHere, provider() == CloudProvider::sftp);
        }
    }

    // The old row is read inside the saving transaction, so what is carried over (the
    // change-feed token above all) is what the row holds at the moment of the write.
    // The save takes no stop token: a caller that stops meanwhile still learns its
    // outcome.
    bool different = false;
    bool chosen = false;
    try {
        // Three cases follow. With no old row, same and different are both false: items are
        // cleared and the other tables stay. With another account's row, all five tables are
        // cleared. With the same account's row, nothing is cleared and the token, wholeDrive and
        // the earlier choice carry over.
        chosen = store_->pool().write([&](db::WriteTx& tx) {
            const std::optional<Account> old = MetadataStore::account(tx);
            different = isDifferentAccount(old, root.id, email);
            const bool same = old && !different;
            const Account next(email, root.id, trash.id, meta ? std::optional(meta->id) : std::nullopt,
                               same ? old->changesPageToken : std::nullopt, meta.has_value(),
                               same ? old->wholeDrive : std::nullopt,
                               meta.has_value() || (same && old->encryptionChosen));
            if (!same) tx.db.exec("DELETE FROM items");
            if (different)
                tx.db.exec("DELETE FROM uploads; DELETE FROM recentFolders; "
                           "DELETE FROM refusedChanges; DELETE FROM idPool");
            MetadataStore::setAccount(tx, next);
            return next.encryptionChosen;
        });
    } catch (...) {
        // Only a failed save gets here; an error from afterSaving passes out without this hook.
        if (hooks.ifSaveFails) hooks.ifSaveFails();
        throw;
    }
    if (hooks.afterSaving) hooks.afterSaving();
    // The key's name comes from the cloud and not from the account, so the old key sits where the
    // new account's key is looked up. Removing it only after the save means that a failed save
    // leaves the old account with its key.
    if (different) {
        try {
            secrets_->remove(cloud_.masterKeyName());
        } catch (const std::exception& e) {
            // The new account's row is saved; a key left behind opens nothing of it.
            log().error("could not delete the previous account's key of {}: {}", pub(cloud_.key()), why(e.what()));
        }
    }

    if (!meta) return chosen ? EncryptionState::off : EncryptionState::notSetUp;
    // The row is saved by now, so a stop during this read throws Cancelled although the account is
    // connected.
    return encryptionState(stop);
}

std::optional<SymmetricKey> AccountBootstrap::masterKey() const {
    std::optional<std::string> stored = secrets_->get(cloud_.masterKeyName());
    if (!stored) return std::nullopt;
    std::optional<SymmetricKey> key;
    // A stored value of 31 bytes yields no key, yet its bytes are wiped below like those of a good
    // one.
    if (stored->size() == SymmetricKey::byteCount) key.emplace(std::string_view(*stored));
    detail::wipe(stored->data(), stored->size());
    return key;
}

EncryptionState AccountBootstrap::encryptionState(std::stop_token stop) const {
    const Account row = requireRow();
    // Without a metaId the cloud is not asked. Only encryptionEnabled false with encryptionChosen
    // true means off; the other combinations count as not set up.
    if (!row.metaId) {
        if (!row.encryptionEnabled && row.encryptionChosen) return EncryptionState::off;
        return EncryptionState::notSetUp;
    }
    // Looking for the key first spares the download when there is none.
    const std::optional<SymmetricKey> key = masterKey();
    if (!key) return EncryptionState::locked;
    try {
        return loadBundle(stop).opens(*key) ? EncryptionState::unlocked : EncryptionState::locked;
    } catch (const Cancelled&) {
        // A stop says nothing about the key, so it must not end as locked.
        throw;
    } catch (const std::exception& e) {
        // A failed connection lands here as well as a damaged file, so locked does not prove that
        // the stored key is wrong.
        log().info("the key file of {} cannot be read: {}", pub(cloud_.key()), why(e.what()));
        return EncryptionState::locked;
    }
}

Account AccountBootstrap::requireRow() const {
    std::optional<Account> row = store_->account();
    if (!row) throw AccountError(AccountError::Kind::notBootstrapped);
    return std::move(*row);
}

KeyBundle AccountBootstrap::loadBundle(std::stop_token stop) const {
    const Account row = requireRow();
    if (!row.metaId) throw AccountError(AccountError::Kind::noMasterKey);
    const std::optional<DriveFile> file = drive_->findMeta(row.rootId, stop);
    // A missing file or an unreported size becomes 0 and is refused below, which also keeps the
    // end of the range from becoming -1. A 300-byte file is read as bytes 0 to 299.
    const int64_t size = file ? file->size.value_or(0) : 0;
    // A key bundle is a few hundred bytes; a record claiming more is not one.
    constexpr int64_t kMaxBundleBytes = 1024 * 1024;
    if (!file || file->id != *row.metaId || size <= 0 || size > kMaxBundleBytes)
        throw CryptoError(CryptoError::Kind::badBundle);
    const std::string bytes = drive_->readRange(*row.metaId, ByteRange{0, size - 1}, stop);
    return JsonInput::parse(bytes).get<KeyBundle>();
}

}  // namespace tarvel

// One connected cloud account as the application sets it up: it ties the signed-in
// account to its drive folder in the cloud and to the cloud's local store, decides
// whether the drive is encrypted and whether this machine can open it, and changes
// that set-up.
//
// An account's encryption lives in three places that these operations keep in step:
// the key file in the drive's root (the KeyBundle as compact JSON with sorted keys),
// the master key in the secret store (32 raw bytes under CloudID::masterKeyName(),
// any other length counting as no key), and the account row's metaId,
// encryptionEnabled and encryptionChosen. Key operations make no rollback: each step
// that succeeded stays when a later one fails.
//
// The service keeps no mutable state of its own; everything lives in the store, the
// secret store and the cloud. Each store change is one transaction; the row changes
// of the key operations touch only their own fields, so a change-feed token the other
// process writes meanwhile is never lost. Cloud calls take a stop token; discovery
// also checks it once after its lookups and throws Cancelled. Thread-safe in the
// sense that any thread may call it, but nothing orders two key operations on one
// account: the application runs them one after another.
//
// Sources: discovery and state here in AccountBootstrap.cpp; set-up, unlock and key
// changes in AccountKeys.cpp; forgetting and the trash purge in AccountHousekeeping.cpp.
#pragma once

#include "CloudAccess/AccountDrive.h"
#include "CloudAccess/CloudID.h"
#include "CloudAccess/SecretStore.h"
#include "AccountBootstrap/AccountError.h"
#include "Encryption/KeyBundle.h"
#include "Encryption/SecureBytes.h"
#include "Encryption/SymmetricKey.h"
#include "Platform/Clock.h"
#include "Store/Account.h"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

class Logger;
class MetadataStore;

enum class EncryptionState {
    notSetUp,  // no key file, and no choice to run without encryption yet
    off,       // no key file, and the user chose to run without encryption
    locked,    // a key file, but no master key here that opens it
    unlocked,  // the master key stored here opens the drive's key bundle
};

// A key set made before it is committed; nothing stores it.
struct PendingKeys {
    KeyBundle bundle;
    SymmetricKey mk;
    SecureBytes recoveryPhrase;  // for showing once; empty when carried over from another account
};

class AccountBootstrap {
public:
    // An entry of the drive's trash folder older than this (seconds) leaves for good.
    static constexpr double trashRetention = 2'592'000;
    // Name and type of a new key file.
    static constexpr const char* keyFileName = ".td-meta";
    static constexpr const char* keyFileMime = "application/json";

    // Callbacks of discover, each optional. Those that may throw end discover with
    // their error.
    struct DiscoverHooks {
        // The stored row is about to be replaced by a different account's.
        std::function<void(const Account& stored)> beforeSwitching;
        // The row is saved (the previous account's key is still there); may throw.
        std::function<void()> afterSaving;
        // The save failed; runs before its error is passed on. Must not throw.
        std::function<void()> ifSaveFails;
    };

    AccountBootstrap(std::shared_ptr<AccountDrive> drive, std::shared_ptr<MetadataStore> store,
                     std::shared_ptr<const SecretStore> secrets, CloudID cloud);
    AccountBootstrap(const AccountBootstrap&) = delete;
    AccountBootstrap& operator=(const AccountBootstrap&) = delete;

    MetadataStore& store() const { return *store_; }
    const CloudID& cloud() const { return cloud_; }
    CloudProvider provider() const { return cloud_.provider; }

    // ---- Accounts and discovery -------------------------------------------------

    // The row describes the account of `rootId`, or of `email` (ignoring case) when
    // the e-mail is not empty.
    static bool isSameAccount(const Account& row, const std::string& rootId, const std::string& email);
    // A stored row belongs to another account: another root, or (both e-mails known)
    // another e-mail ignoring case. Not the complement of isSameAccount.
    static bool isDifferentAccount(const std::optional<Account>& row, const std::string& rootId,
                                   const std::string& email);

    // Connects the signed-in account: finds or creates the drive's root and trash
    // folders, looks for the key file, refuses an account that one of `others` holds
    // (AccountError alreadyConnected), refuses a drive whose key file vanished while
    // the same account's row says it is encrypted (keyBundleMissing), then saves the
    // row in one transaction. Switching to a different account clears the old
    // account's local rows and, after the save, its master key. Writes nothing before
    // the save. Throws the store's, the backend's and the callbacks' errors, and
    // Cancelled when `stop` was requested by the time the lookups finished.
    EncryptionState discover(const std::string& email, const std::vector<Account>& others,
                             const DiscoverHooks& hooks = {}, std::stop_token stop = {});

    // The master key stored here; none when absent or not 32 bytes. Throws the
    // secret store's errors.
    std::optional<SymmetricKey> masterKey() const;

    // Derives the state from the row, the secret store and the key file. Throws
    // AccountError notBootstrapped without a row, and the store's and the secret
    // store's errors; a key file that cannot be read makes it locked (a stop request
    // still throws Cancelled).
    EncryptionState encryptionState(std::stop_token stop = {}) const;

    // ---- Set-up, unlock and key changes ----------------------------------------

    // A new master key, its bundle and its recovery phrase; touches nothing. Throws
    // as KeyBundle::create.
    static PendingKeys prepareKeys(std::string_view passphrase);

    // Writes a new key file, then stores the master key, then marks the row
    // encrypted and decided with the file's id. Throws notBootstrapped without a row
    // and alreadyEncrypted when the row or the drive already has a key file.
    void commit(const PendingKeys& keys, std::stop_token stop = {});

    // Records that the drive runs without encryption. No cloud call, no secret.
    // Throws notBootstrapped without a row.
    void chooseNoEncryption();

    // Opens the drive's key bundle and stores its master key here. Throws
    // badPassphrase / badRecoveryPhrase for anything that does not open it, and
    // notBootstrapped, noMasterKey (no key file on the row) or CryptoError badBundle
    // (the key file is missing or empty) before trying.
    void unlock(Passphrase passphrase, std::stop_token stop = {});
    void unlock(RecoveryPhrase phrase, std::stop_token stop = {});

    // Settles this account from `leader`, another connected account: an undecided
    // account takes the leader's choice (its bundle and key, or no encryption), and a
    // locked one takes the leader's key when it opens this drive. `current` is this
    // account's state as the caller last saw it. Returns the state afterwards.
    EncryptionState follow(AccountBootstrap& leader, EncryptionState current, std::stop_token stop = {});

    // Rewraps the master key under a new passphrase in the drive's key file. Throws
    // noMasterKey when no key is stored here or the stored key does not open the
    // drive's bundle (a stale key must never be wrapped into the drive's only key
    // file).
    void changePassphrase(std::string_view newPassphrase, std::stop_token stop = {});

    // Wraps the master key under new recovery words in the drive's key file and
    // returns the 24 words. Checks the stored key as changePassphrase does. When the
    // upload fails, the key file is read back: if it holds the new words they are
    // returned; if it holds the old ones the upload's error is thrown; if it cannot be
    // read, AccountError recoveryPhraseUnconfirmed carries the new words.
    SecureBytes regenerateRecoveryPhrase(std::stop_token stop = {});

    // Gives this drive's key file the passphrase and recovery wrappings of `leader`'s
    // (another connected account that shares the master key), so one passphrase and
    // one set of words open both again after the leader's changed. Only when the
    // leader's stored key (checked against the leader's bundle) opens this drive's
    // bundle; this drive's own pair is kept. Returns false, writing nothing, when this
    // drive has no key file or a key of its own; true when its file now matches.
    // Throws noMasterKey when the leader has no usable key, and the backends' errors.
    bool adoptWrappings(const AccountBootstrap& leader, std::stop_token stop = {});

    // ---- Housekeeping ------------------------------------------------------------

    // Erases what this machine holds of the account: the master key, and the rows of
    // items (with their dependent rows), account, recentFolders, uploads,
    // staleNames, localChanges, refusedChanges and idPool in one transaction with
    // secure delete on; then truncates the write-ahead log. No cloud call. The tables
    // are emptied even when the secret store fails to delete the key (tried twice);
    // that failure is then thrown, after the tables, so the caller can say so.
    void forget();

    // Hands the entries of the drive's trash folder deleted more than trashRetention
    // before `now` to the backend's trash and drops their rows; a failing entry stays
    // for the next run. Returns how many went. Throws the store's errors and those of
    // listing the trash folder (and, for SFTP, of reaching the server).
    int purgeTrash(SystemTime now, std::stop_token stop = {});

private:
    // The drive's key file named by the row, decoded. Throws notBootstrapped without
    // a row, noMasterKey without a metaId, CryptoError badBundle when the drive's key
    // file is missing, another file or empty, and the backend's and the JSON reader's
    // errors.
    KeyBundle loadBundle(std::stop_token stop) const;
    // Writes the bundle as the row's key file (a new file when the row has none).
    DriveFile uploadBundle(const KeyBundle& bundle, const Account& row, std::stop_token stop);
    // Stores the key, then marks the row encrypted and decided.
    void storeMasterKey(const SymmetricKey& mk);
    // Opens the drive's bundle with `open` and stores the key; any failure to open
    // becomes `refusal`.
    void unlockWith(const std::function<SymmetricKey(const KeyBundle&)>& open, AccountError::Kind refusal,
                    std::stop_token stop);
    // What a key change starts from: the stored master key, checked against the
    // drive's bundle, with the row and that bundle.
    struct Unlocked;
    Unlocked unlockedKeys(std::stop_token stop) const;
    // The account row; AccountError notBootstrapped when there is none.
    Account requireRow() const;
    static const Logger& log();

    std::shared_ptr<AccountDrive> drive_;
    std::shared_ptr<MetadataStore> store_;
    std::shared_ptr<const SecretStore> secrets_;
    CloudID cloud_;
};

}  // namespace tarvel

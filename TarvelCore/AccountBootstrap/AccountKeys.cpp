/*
 * Sets up, opens and changes the keys of one drive. New keys go from prepareKeys to commit, which
 * writes the file, the secret and the row in that order; unlocking reads the file and then stores
 * the secret and the row. Key changes start from unlockedKeys and end in uploadBundle; they leave
 * the stored secret alone because the master key stays the same. Where a second account is the
 * leader, it is only read and the writes go to this one.
 */
#include "AccountBootstrap/AccountBootstrap.h"

#include "Encryption/BIP39.h"
#include "Encryption/Base64URL.h"
#include "Encryption/TDKeys.h"
#include "Platform/Cancelled.h"
#include "Platform/Log.h"
#include "Store/MetadataStore.h"

#include <nlohmann/json.hpp>

namespace tarvel {

namespace {

// Stores a key's bytes without leaving an unwiped copy behind.
void storeSecret(const SecretStore& secrets, const SymmetricKey& key, const std::string& name) {
    // The plain copy exists only for the call to set, and both ways out of it wipe the copy.
    std::string bytes(key.data());
    try {
        secrets.set(bytes, name);
    } catch (...) {
        detail::wipe(bytes.data(), bytes.size());
        throw;
    }
    detail::wipe(bytes.data(), bytes.size());
}

}  // namespace

// Built only by unlockedKeys, so mk is known to have opened bundle when the two were read.
struct AccountBootstrap::Unlocked {
    SymmetricKey mk;
    Account row;
    KeyBundle bundle;
};

PendingKeys AccountBootstrap::prepareKeys(std::string_view passphrase) {
    KeyBundle::Created created = KeyBundle::create(passphrase);
    return PendingKeys{std::move(created.bundle), std::move(created.mk), std::move(created.recoveryPhrase)};
}

DriveFile AccountBootstrap::uploadBundle(const KeyBundle& bundle, const Account& row, std::stop_token stop) {
    const std::string json = nlohmann::json(bundle).dump();
    // An existing file keeps its id and only gets new content; the empty metadata sends no name,
    // parent or properties. The id must stay, since loadBundle refuses a file whose id differs
    // from the row's.
    if (row.metaId) return drive_->upload(json, DriveMetadata{}, keyFileMime, row.metaId, stop);
    DriveMetadata metadata;
    metadata.name = keyFileName;
    metadata.parents = std::vector<std::string>{row.rootId};
    metadata.appProperties = std::map<std::string, std::optional<std::string>>{{"tdMeta", "1"}};
    return drive_->upload(json, metadata, keyFileMime, std::nullopt, stop);
}

void AccountBootstrap::storeMasterKey(const SymmetricKey& mk) {
    // The secret goes first, so the row is not marked encrypted when storing the key fails. If the
    // row has vanished by the next step, the key stays stored.
    storeSecret(*secrets_, mk, cloud_.masterKeyName());
    if (!store_->setAccountEncryption(true, true)) throw AccountError(AccountError::Kind::notBootstrapped);
}

void AccountBootstrap::commit(const PendingKeys& keys, std::stop_token stop) {
    const Account row = requireRow();
    if (row.metaId) throw AccountError(AccountError::Kind::alreadyEncrypted);
    // The row can lag behind the drive: another machine may have added a key file since discovery.
    // Without this look a second key file would be created beside it.
    if (drive_->findMeta(row.rootId, stop)) throw AccountError(AccountError::Kind::alreadyEncrypted);
    // The file goes first, so no key is stored for a drive that never received its bundle. If a
    // later step fails, a retry ends in alreadyEncrypted; running discover again picks the file up
    // through its id.
    const DriveFile file = uploadBundle(keys.bundle, row, stop);
    storeSecret(*secrets_, keys.mk, cloud_.masterKeyName());
    if (!store_->setAccountEncryption(true, true, file.id)) throw AccountError(AccountError::Kind::notBootstrapped);
}

void AccountBootstrap::chooseNoEncryption() {
    // The arguments are enabled false and chosen true, the pair that encryptionState reports as
    // off when the row has no metaId.
    if (!store_->setAccountEncryption(false, true)) throw AccountError(AccountError::Kind::notBootstrapped);
}

void AccountBootstrap::unlockWith(const std::function<SymmetricKey(const KeyBundle&)>& open,
                                  AccountError::Kind refusal, std::stop_token stop) {
    // Loading stays outside the try block, so a missing file or a failed connection keeps its own
    // error and is not reported as a wrong passphrase.
    const KeyBundle bundle = loadBundle(stop);
    std::optional<SymmetricKey> mk;
    try {
        mk.emplace(open(bundle));
    } catch (const std::exception&) {
        // A malformed bundle, an unsupported setting, a bad word or checksum: to the
        // user all of them mean the words do not open this drive.
        throw AccountError(refusal);
    }
    // Reached only once the bundle has opened, so a wrong entry leaves a key stored earlier
    // untouched.
    storeMasterKey(*mk);
}

void AccountBootstrap::unlock(Passphrase passphrase, std::stop_token stop) {
    unlockWith([&](const KeyBundle& b) { return b.unlock(passphrase); }, AccountError::Kind::badPassphrase, stop);
}

void AccountBootstrap::unlock(RecoveryPhrase phrase, std::stop_token stop) {
    unlockWith([&](const KeyBundle& b) { return b.unlock(phrase); }, AccountError::Kind::badRecoveryPhrase, stop);
}

EncryptionState AccountBootstrap::follow(AccountBootstrap& leader, EncryptionState current, std::stop_token stop) {
    const EncryptionState leaderState = leader.encryptionState(stop);
    if (current == EncryptionState::locked) {
        if (leaderState != EncryptionState::unlocked) return current;
        // The leader's key is read separately from its state and may be gone by now, so it is
        // tested again.
        const std::optional<SymmetricKey> key = leader.masterKey();
        if (key) {
            std::optional<KeyBundle> mine;
            try {
                mine = loadBundle(stop);
            } catch (const Cancelled&) {
                throw;
            } catch (const std::exception& e) {
                log().info("the key file of {} cannot be read to follow another account: {}", pub(cloud_.key()),
                              why(e.what()));
            }
            // Without this test a leader with a different master key would overwrite what is
            // stored here with a key that opens nothing on this drive.
            if (mine && mine->opens(*key)) storeMasterKey(*key);
        }
        // Derived anew and not returned from current, since the key may just have been stored.
        return encryptionState(stop);
    }
    if (current != EncryptionState::notSetUp) return current;
    if (leaderState == EncryptionState::off) {
        chooseNoEncryption();
        return EncryptionState::off;
    }
    if (leaderState != EncryptionState::unlocked) return current;
    // An undecided drive under an unlocked leader ends up with its own key file and the same
    // master key. The recovery phrase is left empty because the leader's words already fit the
    // copied bundle.
    if (std::optional<SymmetricKey> key = leader.masterKey()) {
        // Each drive gets its own copy of the leader's key file, so one passphrase and
        // one recovery phrase open both.
        commit(PendingKeys{leader.loadBundle(stop), std::move(*key), SecureBytes()}, stop);
    }
    return encryptionState(stop);
}

AccountBootstrap::Unlocked AccountBootstrap::unlockedKeys(std::stop_token stop) const {
    // The local check comes first, so a machine without a key fails before any cloud call.
    std::optional<SymmetricKey> mk = masterKey();
    if (!mk) throw AccountError(AccountError::Kind::noMasterKey);
    Account row = requireRow();
    KeyBundle bundle = loadBundle(stop);
    // A key that does not open the drive's bundle is stale (the drive was re-keyed
    // elsewhere); wrapping it would leave every other machine with a key that opens
    // nothing.
    if (!bundle.opens(*mk)) throw AccountError(AccountError::Kind::noMasterKey);
    return Unlocked{std::move(*mk), std::move(row), std::move(bundle)};
}

void AccountBootstrap::changePassphrase(std::string_view newPassphrase, std::stop_token stop) {
    const Unlocked keys = unlockedKeys(stop);
    // Only the wrapping changes, so master keys stored on other machines still open the drive.
    uploadBundle(keys.bundle.rewrapped(newPassphrase, keys.mk), keys.row, stop);
}

SecureBytes AccountBootstrap::regenerateRecoveryPhrase(std::stop_token stop) {
    const Unlocked keys = unlockedKeys(stop);
    // 32 bytes are 256 bits; BIP39 adds 8 checksum bits, and 264 bits at 11 per word make 24
    // words.
    std::string random = TDKeys::random(32);
    const SecureBytes entropy(random);
    detail::wipe(random.data(), random.size());

    // Starting from a copy keeps the passphrase wrapping, so the passphrase works as before.
    KeyBundle next = keys.bundle;
    next.mkByRecovery = Base64URL::encode(TDKeys::wrap(TDKeys::recoveryKey(entropy), keys.mk.data()));
    // The words encode the same entropy that the recovery key was made from, so typing them leads
    // back to that key. They are made before the upload, so a failure here leaves the drive's file
    // unchanged.
    SecureBytes phrase = BIP39::phrase(entropy);
    try {
        uploadBundle(next, keys.row, stop);
    } catch (const std::exception& e) {
        // The cloud may have stored the file and only the answer got lost. The words
        // go only when the key file is known not to hold them.
        const std::exception_ptr uploadError = std::current_exception();
        std::optional<KeyBundle> stored;
        try {
            stored = loadBundle(stop);
        } catch (const std::exception& readError) {
            log().error("new recovery words for {} unconfirmed: upload failed ({}), read-back failed ({})",
                           pub(cloud_.key()), why(e.what()), why(readError.what()));
            throw AccountError::recoveryPhraseUnconfirmed(std::move(phrase));
        }
        // The entropy is fresh, so an equal wrapping means that this upload arrived. Any other
        // value means the new words open nothing, and the upload's error is passed on.
        if (stored->mkByRecovery == next.mkByRecovery) return phrase;
        std::rethrow_exception(uploadError);
    }
    return phrase;
}

bool AccountBootstrap::adoptWrappings(const AccountBootstrap& leader, std::stop_token stop) {
    // The leader is checked first, so its missing or stale key throws even when this drive has no
    // key file.
    const Unlocked lead = leader.unlockedKeys(stop);
    const Account row = requireRow();
    if (!row.metaId) return false;
    const KeyBundle mine = loadBundle(stop);
    if (!mine.opens(lead.mk)) return false;
    KeyBundle next = mine;
    // These fields move together: mkByPass was made under the leader's kdf, and one without the
    // other would leave the passphrase opening nothing.
    next.kdf = lead.bundle.kdf;
    next.mkByPass = lead.bundle.mkByPass;
    next.mkByRecovery = lead.bundle.mkByRecovery;
    // A repeated call finds nothing to change and skips the upload, but still reports a match.
    if (next != mine) uploadBundle(next, row, stop);
    return true;
}

}  // namespace tarvel

// One cloud account's end-to-end encryption keys as the application uses them: its
// state, setting keys up (new keys or none), following another account's decision,
// and unlocking. The system
// implementation is the core's AccountBootstrap of the account (BootstrapKeyAccount);
// tests use fakes.
// Every call blocks (the cloud, the secret store); callers run them on background.
// Implementations are safe to call from one thread at a time; the key queue keeps
// the application's calls apart.
#pragma once

#include "AccountBootstrap/AccountBootstrap.h"

#include <memory>
#include <stop_token>
#include <string>

namespace tarvel::app {

class KeyAccount {
public:
    virtual ~KeyAccount() = default;
    // Throws AccountError notBootstrapped without an account row, and the core's errors.
    virtual EncryptionState encryptionState(std::stop_token stop) = 0;
    // Takes `leader`'s decision (see AccountBootstrap::follow); the state afterwards.
    virtual EncryptionState follow(KeyAccount& leader, EncryptionState current, std::stop_token stop) = 0;
    // Uploads the bundle and keeps the master key here. Throws AccountError
    // alreadyEncrypted when the drive already has a key file.
    virtual void commit(const PendingKeys& keys, std::stop_token stop) = 0;
    virtual void chooseNoEncryption() = 0;
    // Throws AccountError badPassphrase / badRecoveryPhrase for words that don't open it.
    virtual void unlockWithPassphrase(const std::string& passphrase, std::stop_token stop) = 0;
    virtual void unlockWithRecoveryPhrase(const std::string& phrase, std::stop_token stop) = 0;
    // The core's bootstrap behind these keys, for the key changes that reach every
    // cloud sharing the master key (KeyRewrap); none for keys that are not the core's.
    virtual AccountBootstrap* bootstrap() { return nullptr; }
};

// The core's keys of one account.
class BootstrapKeyAccount : public KeyAccount {
public:
    explicit BootstrapKeyAccount(std::shared_ptr<AccountBootstrap> bootstrap) : bootstrap_(std::move(bootstrap)) {}
    EncryptionState encryptionState(std::stop_token stop) override;
    // REQUIRES: `leader` is a BootstrapKeyAccount (throws std::invalid_argument).
    EncryptionState follow(KeyAccount& leader, EncryptionState current, std::stop_token stop) override;
    void commit(const PendingKeys& keys, std::stop_token stop) override;
    void chooseNoEncryption() override;
    void unlockWithPassphrase(const std::string& passphrase, std::stop_token stop) override;
    void unlockWithRecoveryPhrase(const std::string& phrase, std::stop_token stop) override;
    AccountBootstrap* bootstrap() override { return bootstrap_.get(); }

private:
    std::shared_ptr<AccountBootstrap> bootstrap_;
};

}  // namespace tarvel::app

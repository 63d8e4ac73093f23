/*
 * Forwards each key operation to the account's bootstrap, which does the work and whose errors
 * pass through to the caller unchanged.
 */
#include "Tarveldrive/Model/Ports/KeyAccount.h"

#include <stdexcept>

namespace tarvel::app {

EncryptionState BootstrapKeyAccount::encryptionState(std::stop_token stop) {
    return bootstrap_->encryptionState(std::move(stop));
}

EncryptionState BootstrapKeyAccount::follow(KeyAccount& leader, EncryptionState current, std::stop_token stop) {
    // Following needs the leader's own bootstrap, which only this class holds, so any other
    // KeyAccount is refused before anything changes.
    auto* other = dynamic_cast<BootstrapKeyAccount*>(&leader);
    if (!other) throw std::invalid_argument("the leader's keys are not the core's");
    return bootstrap_->follow(*other->bootstrap_, current, std::move(stop));
}

void BootstrapKeyAccount::commit(const PendingKeys& keys, std::stop_token stop) {
    bootstrap_->commit(keys, std::move(stop));
}

void BootstrapKeyAccount::chooseNoEncryption() {
    bootstrap_->chooseNoEncryption();
}

void BootstrapKeyAccount::unlockWithPassphrase(const std::string& passphrase, std::stop_token stop) {
    // The wrapper type selects the unlock overload; both kinds of secret arrive as plain strings.
    bootstrap_->unlock(Passphrase{passphrase}, std::move(stop));
}

void BootstrapKeyAccount::unlockWithRecoveryPhrase(const std::string& phrase, std::stop_token stop) {
    bootstrap_->unlock(RecoveryPhrase{phrase}, std::move(stop));
}

}  // namespace tarvel::app

/*
 * Gives accounts that lack web sign-in, keys or a server login their default behaviour. Steps that
 * would connect the account throw, the undo steps do nothing, and the queries answer with an empty
 * value that callers must check for.
 */
#include "Tarveldrive/Model/Ports/CloudAccount.h"

#include "Tarveldrive/Model/Ports/KeyAccount.h"

#include <stdexcept>

namespace tarvel::app {

namespace {

// Being noreturn lets signIn and discover end here without returning a value.
[[noreturn]] void cannotConnect() { throw std::logic_error("this account cannot be connected here"); }

}  // namespace

SignedIn CloudAccount::signIn(const std::function<bool(const std::string&)>&, std::stop_token) { cannotConnect(); }
void CloudAccount::stage(const SignedIn&) { cannotConnect(); }
void CloudAccount::commit(const SignedIn&, const std::string&) { cannotConnect(); }
// Empty rather than throwing, so cleanup after a failed connection can call it on any account.
void CloudAccount::rollback() {}
void CloudAccount::discard(const SignedIn&) {}
EncryptionState CloudAccount::discover(const std::string&, const std::vector<Account>&,
                                       const AccountBootstrap::DiscoverHooks&, std::stop_token) {
    cannotConnect();
}
std::shared_ptr<KeyAccount> CloudAccount::keys() { return nullptr; }
std::optional<SFTPLogin> CloudAccount::storedLogin() { return std::nullopt; }

std::optional<SFTPError> CloudAccount::serverRefusal() { return std::nullopt; }

std::string CloudAccount::shareLink(const Item&, const std::string&, std::stop_token) {
    throw std::runtime_error("this account makes no share links.");
}

}  // namespace tarvel::app

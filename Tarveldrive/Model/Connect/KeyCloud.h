// The clouds as the key screens see them (their key operations are the KeyAccount
// port), and where an account's encryption choice is remembered. Values; no locking.
#pragma once

#include "Tarveldrive/Model/Ports/KeyAccount.h"
#include "CloudAccess/CloudID.h"
#include "Store/Account.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarvel::app {

// One connected cloud as the key screens see it, in the model's order.
struct KeyCloud {
    CloudID id;
    std::string name;
    bool signedOut = false;
    std::shared_ptr<KeyAccount> account;  // none: the cloud has no bootstrap
    // The store's account row now; none when there is no store or row, or it cannot
    // be read.
    std::function<std::optional<Account>()> row;
};

// The user-defaults key of an account's encryption choice.
std::string encryptionChosenKey(const CloudID& id, const std::string& rootId);

}  // namespace tarvel::app

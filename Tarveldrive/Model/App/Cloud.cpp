#include "Tarveldrive/Model/App/Cloud.h"

#include "Tarveldrive/Model/Runtime/Defaults.h"

#include <algorithm>

namespace tarvel::app {

Cloud::Cloud(CloudID id, std::string shownName, std::shared_ptr<MetadataStore> store,
             std::shared_ptr<CloudAccount> account)
    : name(std::move(shownName)), id_(std::move(id)), store_(std::move(store)), account_(std::move(account)) {
    connected.set(accountRow().has_value());
}

std::optional<Account> Cloud::accountRow() const {
    if (!store_) return std::nullopt;
    try {
        return store_->account();
    } catch (...) {
        return std::nullopt;
    }
}

bool Cloud::holdsItem(const std::string& itemId) const {
    if (!store_) return false;
    try {
        if (store_->item(itemId)) return true;
    } catch (...) {
    }
    std::optional<Account> row = accountRow();
    return row && row->rootId == itemId;
}

bool Cloud::storageFull() const {
    const auto& uploads = inFlight.get();
    if (std::any_of(uploads.begin(), uploads.end(),
                    [](const Upload& u) { return u.pausedReason == PauseReason::quota; }))
        return true;
    const auto& space = about.get();
    if (!space || !space->limit) return false;
    return space->usage >= *space->limit;
}

bool Cloud::encryptionSettled(const Defaults& defaults) const {
    std::optional<Account> row = accountRow();
    if (row && !row->encryptionChosen) return false;
    if (defaults.boolean("onboarded") && !defaults.boolean("setupInSettings")) return true;
    if (!row) return false;
    return defaults.boolean("encryptionChosen." + key() + "." + row->rootId);
}

void Cloud::endObservation() {
    observeTask.reset();
    ++observeGeneration;
}

}  // namespace tarvel::app

// One cloud account as the application model shows it: an entry for every known
// account, connected or not. Holds the account's observed state (name, e-mail,
// storage, signed-out mark, connected, unfinished uploads), its own store (none
// when the database could not be opened or its check refused it) and its account
// services. Confined to the main queue: every field is read and written there.
#pragma once

#include "CloudAccess/CloudID.h"
#include "CloudRecords/DriveAbout.h"
#include "Store/MetadataStore.h"
#include "Store/StoreStatus.h"
#include "Tarveldrive/Model/App/CloudTrouble.h"
#include "Store/StoreObservation.h"
#include "Store/Upload.h"
#include "Tarveldrive/Model/Ports/CloudAccount.h"
#include "Tarveldrive/Model/Runtime/Clock.h"
#include "Tarveldrive/Model/Runtime/Observed.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::app {

class Defaults;

class Cloud {
public:
    // `store` may be null (the database could not be opened); `account` may be
    // null only in tests that never reach the network.
    Cloud(CloudID id, std::string name, std::shared_ptr<MetadataStore> store, std::shared_ptr<CloudAccount> account);
    Cloud(const Cloud&) = delete;
    Cloud& operator=(const Cloud&) = delete;

    const CloudID& id() const { return id_; }
    std::string key() const { return id_.key(); }
    const std::shared_ptr<MetadataStore>& store() const { return store_; }
    const std::shared_ptr<CloudAccount>& account() const { return account_; }
    bool hasBootstrap() const { return store_ && account_ && account_->hasBootstrap(); }

    Observed<std::string> name;
    Observed<std::optional<std::string>> email;
    Observed<std::optional<DriveAbout>> about;
    Observed<bool> signedOut{false};
    // SFTP: the server shows another host key than the saved login trusts (while the
    // server refuses the login for it).
    Observed<std::optional<KeyChange>> keyChange;
    // Why the drive does not serve the cloud's store, while it does not (its status
    // file), or why this program left it closed (`refusedStore`).
    Observed<std::optional<StoreStatus>> storeDamage;
    // The check before this program opened the store refused it: the cloud has no
    // store here until the program starts again.
    std::optional<StoreStatus> refusedStore;
    Observed<bool> connected{false};
    Observed<std::vector<Upload>> inFlight;

    // The store's account row; none when there is no store, no row or a read
    // error.
    std::optional<Account> accountRow() const;
    // Whether the cloud knows the item: a row for it, or the account's root id.
    bool holdsItem(const std::string& itemId) const;
    // Out of space: an upload paused for quota, or usage at or above a known
    // limit.
    bool storageFull() const;
    // Whether the encryption choice is settled on this computer (see the
    // onboarding's rules: an undecided row is not; an onboarded set-up outside
    // the settings is; else the per-account record).
    bool encryptionSettled(const Defaults& defaults) const;

    // The running observation of the store's unfinished uploads; a restart asks it to
    // deliver again.
    std::unique_ptr<StoreObservation> observeTask;
    std::optional<Duration> lastObserveStart;
    bool observeRestartQueued = false;
    // Observations made (and ended), and restarts asked for (the first start included).
    uint64_t observeGeneration = 0;
    uint64_t observeRestarts = 0;
    // Ends the observation; the lists it posted that have not been applied yet are
    // dropped (a sign-out's empty list must stay the last).
    void endObservation();

private:
    CloudID id_;
    std::shared_ptr<MetadataStore> store_;
    std::shared_ptr<CloudAccount> account_;
};

}  // namespace tarvel::app

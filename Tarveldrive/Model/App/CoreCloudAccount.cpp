#include "Tarveldrive/Model/App/CoreCloudAccount.h"

#include "CloudAccess/CloudSessions.h"
#include "CloudAccess/Keychain.h"
#include "CloudStack/Readme.h"
#include "Store/MetadataStore.h"

namespace tarvel::app {

CoreCloudAccount::CoreCloudAccount(const CloudID& id, const TDConfig& config, const Paths& paths,
                                   std::shared_ptr<const SecretStore> secrets, std::shared_ptr<MetadataStore> store)
    : id_(id), store_(std::move(store)) {
    auth_ = CloudSessions::auth(id, config, Duration(0), paths.secretsDir());
    std::weak_ptr<MetadataStore> weak = store_;
    CloudSessions::DeletedID byPath = [weak](const std::string& path) -> std::optional<std::string> {
        auto store = weak.lock();
        if (!store) return std::nullopt;
        try {
            return store->driveID(path);
        } catch (...) {
            return std::nullopt;
        }
    };
    drive_ = CloudSessions::client(id, auth_, byPath, false, store_);
    if (store_) bootstrap_ = std::make_unique<AccountBootstrap>(drive_, store_, std::move(secrets), id);
}

void CoreCloudAccount::writeReadmeIfMissing(const std::string& macFolder, std::stop_token stop) {
    Readme::writeIfMissing(*drive_, *store_, id_.provider, macFolder, stop);
}

CloudAccountFactory coreAccountFactory(const TDConfig& config, const Paths& paths) {
    std::optional<std::string> group;
    if (!config.keychainGroup.empty()) group = config.keychainGroup;
    auto keychain = std::make_shared<Keychain>("com.tarveldrive", group, paths.secretsDir());
    return [config, paths, keychain](const CloudID& id, const std::shared_ptr<MetadataStore>& store) {
        return std::static_pointer_cast<CloudAccount>(
            std::make_shared<CoreCloudAccount>(id, config, paths, keychain, store));
    };
}

}  // namespace tarvel::app

// The account services of one cloud identity built from the core: its token
// session (secrets of the application, re-checked on every use), its backend
// over the shared HTTP session, and its account bootstrap when the cloud's
// store is open. REQUIRES: the built-in backends are registered (CloudStack's
// registerBuiltIn). Thread-safe, as the core services it holds.
#pragma once

#include "AccountBootstrap/AccountBootstrap.h"
#include "CloudAccess/AuthSession.h"
#include "CloudAccess/CloudDrive.h"
#include "CloudAccess/CloudID.h"
#include "CloudAccess/SecretStore.h"
#include "CloudAccess/TDConfig.h"
#include "Store/Paths.h"
#include "Tarveldrive/Model/Ports/CloudAccount.h"

#include <memory>

namespace tarvel::app {

class CoreCloudAccount final : public CloudAccount {
public:
    CoreCloudAccount(const CloudID& id, const TDConfig& config, const Paths& paths,
                     std::shared_ptr<const SecretStore> secrets, std::shared_ptr<MetadataStore> store);

    std::optional<std::string> email() override { return auth_->email(); }
    bool isSignedIn() override { return auth_->isSignedIn(); }
    DriveAbout about(std::stop_token stop) override { return drive_->about(stop); }
    bool hasBootstrap() const override { return bootstrap_ != nullptr; }
    void writeReadmeIfMissing(const std::string& macFolder, std::stop_token stop) override;
    int purgeTrash(WallTime now, std::stop_token stop) override { return bootstrap_->purgeTrash(now, stop); }
    std::string shareLink(const Item& item, const std::string& rootId, std::stop_token stop) override;
    void forget() override { bootstrap_->forget(); }
    void signOut() override;
    std::vector<std::string> putBackOriginals(std::stop_token stop) override;
    void close() override;
    SignedIn signIn(const std::function<bool(const std::string&)>& openInBrowser, std::stop_token stop) override;
    void stage(const SignedIn& signIn) override { auth_->stage(signIn); }
    void commit(const SignedIn& signIn, const std::string& email) override { auth_->commit(signIn, email); }
    void rollback() override { auth_->rollback(); }
    void discard(const SignedIn& signIn) override { auth_->discard(signIn); }
    EncryptionState discover(const std::string& email, const std::vector<Account>& others,
                             const AccountBootstrap::DiscoverHooks& hooks, std::stop_token stop) override {
        return bootstrap_->discover(email, others, hooks, std::move(stop));
    }
    std::shared_ptr<KeyAccount> keys() override { return keys_; }
    std::optional<SFTPLogin> storedLogin() override;
    std::optional<SFTPError> serverRefusal() override;

    const std::shared_ptr<AuthSession>& auth() const { return auth_; }
    const std::shared_ptr<CloudDrive>& drive() const { return drive_; }
    AccountBootstrap* bootstrap() const { return bootstrap_.get(); }
    // The sign-in of the full-access Dropbox app that moves picked files into the
    // drive (one per process's secrets, shared by every Dropbox account).
    std::shared_ptr<AuthSession> fullAccessSession() const;

private:
    CloudID id_;
    TDConfig config_;
    std::filesystem::path secretsDir_;
    std::string siteDomain_;
    std::shared_ptr<MetadataStore> store_;
    std::shared_ptr<AuthSession> auth_;
    std::shared_ptr<CloudDrive> drive_;
    std::shared_ptr<AccountBootstrap> bootstrap_;
    std::shared_ptr<KeyAccount> keys_;
};

// The factory the application hands its model: core accounts over one keychain with
// the service "com.tarveldrive" and the configured access group (none when empty).
CloudAccountFactory coreAccountFactory(const TDConfig& config, const Paths& paths);

}  // namespace tarvel::app

#include "Tarveldrive/Model/App/CoreCloudAccount.h"

#include "CloudAccess/CloudSessions.h"
#include "CloudAccess/Keychain.h"
#include "CloudAccess/ServiceURLs.h"
#include "CloudStack/Readme.h"
#include "CloudStack/ShareLinks.h"
#include "CloudAccess/DriveError.h"
#include "CloudAccess/OAuthProvider.h"
#include "Platform/HttpSession.h"
#include "SFTP/SFTPDrive.h"
#include "Tarveldrive/Model/Ports/KeyAccount.h"
#include "Store/MetadataStore.h"

namespace tarvel::app {

CoreCloudAccount::CoreCloudAccount(const CloudID& id, const TDConfig& config, const Paths& paths,
                                   std::shared_ptr<const SecretStore> secrets, std::shared_ptr<MetadataStore> store)
    : id_(id),
      config_(config),
      secretsDir_(paths.secretsDir()),
      siteDomain_(ServiceURLs::siteDomain(config)),
      store_(std::move(store)) {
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
    if (store_) {
        bootstrap_ = std::make_shared<AccountBootstrap>(drive_, store_, std::move(secrets), id);
        keys_ = std::make_shared<BootstrapKeyAccount>(bootstrap_);
    }
}

void CoreCloudAccount::writeReadmeIfMissing(const std::string& macFolder, std::stop_token stop) {
    Readme::writeIfMissing(*drive_, *store_, id_.provider, macFolder, stop);
}

std::string CoreCloudAccount::shareLink(const Item& item, const std::string& rootId, std::stop_token stop) {
    AccountBootstrap* bootstrap = bootstrap_.get();
    // The key reaches the links only through this function; a key that cannot be read
    // leaves encrypted items to fail as locked.
    ShareLinks links(drive_, siteDomain_, rootId, [bootstrap]() -> std::optional<SymmetricKey> {
        if (!bootstrap) return std::nullopt;
        try {
            return bootstrap->masterKey();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    });
    return links.link(item, stop);
}

std::shared_ptr<AuthSession> CoreCloudAccount::fullAccessSession() const {
    OAuthProvider full = OAuthProvider::dropboxFull(config_);
    auto keychain = std::make_shared<Keychain>(
        "com.tarveldrive." + full.name,
        config_.keychainGroup.empty() ? std::nullopt : std::optional<std::string>(config_.keychainGroup), secretsDir_);
    return std::make_shared<AuthSession>(std::move(full), std::move(keychain), HttpSession::shared(), Duration(0));
}

void CoreCloudAccount::signOut() {
    std::exception_ptr first;
    try {
        auth_->signOut();
    } catch (...) {
        first = std::current_exception();
    }
    if (id_ == CloudID::dropbox) {
        // The full-access app that moves picked files in keeps a sign-in of its own.
        try {
            fullAccessSession()->signOut();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

std::vector<std::string> CoreCloudAccount::putBackOriginals(std::stop_token stop) {
    auto* sftp = dynamic_cast<SFTPDrive*>(drive_.get());
    if (id_.provider != CloudProvider::sftp || !sftp || !store_) return {};
    std::vector<Upload> open;
    try {
        open = store_->openSessions(std::nullopt, std::nullopt, std::nullopt);
    } catch (const std::exception&) {
        return {};
    }
    std::vector<std::string> unchecked;
    for (const Upload& u : open) {
        if (!u.targetDriveId || !u.sessionURL) continue;
        try {
            sftp->putBack(*u.sessionURL, stop);
        } catch (const DriveError& e) {
            if (e.kind() != DriveError::Kind::notFound && e.kind() != DriveError::Kind::uploadSessionExpired)
                unchecked.push_back(u.name);
        } catch (const std::exception&) {
            unchecked.push_back(u.name);
        }
    }
    return unchecked;
}

SignedIn CoreCloudAccount::signIn(const std::function<bool(const std::string&)>& openInBrowser, std::stop_token stop) {
    return auth_->signIn(openInBrowser, std::move(stop));
}

std::optional<SFTPLogin> CoreCloudAccount::storedLogin() {
    if (id_.provider != CloudProvider::sftp) return std::nullopt;
    return SFTPLogin::stored(*auth_);
}

std::optional<SFTPError> CoreCloudAccount::serverRefusal() {
    auto* sftp = dynamic_cast<SFTPDrive*>(drive_.get());
    return sftp ? sftp->runner().refusal() : std::nullopt;
}

void CoreCloudAccount::close() {
    if (auto* sftp = dynamic_cast<SFTPDrive*>(drive_.get())) sftp->close();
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

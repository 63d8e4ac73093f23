#include "CloudAccess/CloudSessions.h"

#include "CloudAccess/Keychain.h"

#include <map>
#include <mutex>
#include <utility>

namespace tarvel::CloudSessions {

namespace {

using namespace std::chrono_literals;

std::mutex registryMutex;

std::map<CloudProvider, ClientFactory>& registry() {
    // Filled by the layer that links the backends (this layer depends on none of them).
    static std::map<CloudProvider, ClientFactory> factories;
    return factories;
}

}  // namespace

NoClient::NoClient(CloudProvider provider)
    : std::logic_error("this program has no " + Provider::displayName(provider) + " backend") {}

OAuthProvider providerFor(const CloudID& cloud, const TDConfig& config) {
    switch (cloud.provider) {
        case CloudProvider::google: return OAuthProvider::google(config, cloud.slot);
        case CloudProvider::dropbox: return OAuthProvider::dropbox(config, cloud.slot);
        case CloudProvider::sftp: return OAuthProvider::sftp(cloud.slot);
    }
    return OAuthProvider::sftp(cloud.slot);
}

std::shared_ptr<AuthSession> auth(const CloudID& cloud, const TDConfig& config, Duration recheckStoredToken,
                                  const std::filesystem::path& secretsDir) {
    OAuthProvider provider = providerFor(cloud, config);
    auto keychain = std::make_shared<Keychain>("com.tarveldrive." + provider.name,
                                               config.keychainGroup.empty() ? std::nullopt
                                                                            : std::optional<std::string>(config.keychainGroup),
                                               secretsDir);
    return std::make_shared<AuthSession>(std::move(provider), std::move(keychain), HttpSession::shared(),
                                         recheckStoredToken);
}

ClientFactory registerClient(CloudProvider provider, ClientFactory factory) {
    std::lock_guard lock(registryMutex);
    return std::exchange(registry()[provider], std::move(factory));
}

std::shared_ptr<CloudDrive> client(const CloudID& cloud, const std::shared_ptr<AuthSession>& session,
                                   DeletedID deletedID, bool wide, std::shared_ptr<MetadataStore> store) {
    ClientFactory factory;
    {
        std::lock_guard lock(registryMutex);
        auto it = registry().find(cloud.provider);
        if (it == registry().end() || !it->second) throw NoClient(cloud.provider);
        factory = it->second;
    }
    ClientParts parts;
    parts.token = session->tokenProvider();
    switch (cloud.provider) {
        case CloudProvider::google:
            parts.session = &HttpSession::shared();
            parts.wide = wide;
            break;
        case CloudProvider::dropbox:
            parts.session = &HttpSession::shared();
            parts.deletedID = std::move(deletedID);
            parts.store = std::move(store);
            break;
        case CloudProvider::sftp:
            parts.store = std::move(store);
            parts.timeout = 30s;
            parts.idleCheck = 60s;
            break;
    }
    return factory(parts);
}

}  // namespace tarvel::CloudSessions

#include "GoogleCloudSetup.h"

#include "AccountBootstrap/AccountBootstrap.h"
#include "CloudAccess/CloudSessions.h"
#include "CloudAccess/Keychain.h"
#include "GoogleDrive/DriveClient.h"
#include "Platform/HttpSession.h"
#include "Store/MetadataStore.h"
#include "Store/Paths.h"

namespace tarvel::testing {

GoogleCloud connectGoogleCloud(FakeGoogleDrive& server, const std::filesystem::path& configFile) {
    GoogleCloud cloud;
    cloud.config = std::make_unique<ScopedConfig>(configFile, nlohmann::json{{"TDGoogleAPIURL", server.baseURL()}});
    const auto appGroup = Paths::bundleAppGroup();
    Paths paths = Paths::forAppGroup(appGroup);
    paths.createDirectories();
    const std::string token = "fake-access-token";
    CloudSessions::auth(CloudID::google, TDConfig::fromMainBundle(), std::chrono::seconds(0), paths.secretsDir())
        ->commit(SignedIn{"me@example.com", "refresh-token", token, SignedIn::farFuture()});
    auto store = std::make_shared<MetadataStore>(paths.dbURL(CloudID::google));
    DriveClient::Options o;
    o.apiHost = server.baseURL();
    auto drive = std::make_shared<DriveClient>(HttpSession::shared(), [token](bool) { return token; }, false, o);
    AccountBootstrap boot(drive, store, std::make_shared<Keychain>("com.tarveldrive", std::nullopt, paths.secretsDir()),
                          CloudID::google);
    boot.discover("me@example.com", {});
    boot.chooseNoEncryption();
    cloud.rootId = store->account()->rootId;
    return cloud;
}

}  // namespace tarvel::testing

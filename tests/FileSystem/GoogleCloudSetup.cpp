#include "GoogleCloudSetup.h"

#include "AccountBootstrap/AccountBootstrap.h"
#include "CloudAccess/CloudSessions.h"
#include "CloudAccess/Keychain.h"
#include "GoogleDrive/DriveClient.h"
#include "Platform/HttpSession.h"
#include "Store/MetadataStore.h"
#include "Store/Paths.h"

namespace tarvel::testing {

namespace {
constexpr const char* kClient = "local-client";
constexpr const char* kEmail = "me@example.com";
}  // namespace

LocalGoogleCloud::LocalGoogleCloud(const std::filesystem::path& configFile) {
    oauth_.addClient({kClient, "", {"http://127.0.0.1/oauth2redirect"}});
    oauth_.setEmail(kEmail);
    const std::string refresh = oauth_.grant(kClient);
    FakeGoogleDrive::Options options;
    options.email = kEmail;
    options.acceptToken = [this](const std::string& token) {
        return token == "fake-access-token" || oauth_.isValidAccessToken(token);
    };
    drive_ = std::make_unique<FakeGoogleDrive>(options);
    config_ = std::make_unique<ScopedConfig>(configFile, nlohmann::json{{"TDGoogleAPIURL", drive_->baseURL()},
                                                                        {"TDGoogleOAuthURL", oauth_.baseURL()},
                                                                        {"TDGoogleAccountsURL", oauth_.baseURL()},
                                                                        {"TDGoogleClientID", kClient}});
    Paths paths = Paths::forAppGroup(Paths::bundleAppGroup());
    paths.createDirectories();
    CloudSessions::auth(CloudID::google, TDConfig::fromMainBundle(), std::chrono::seconds(0), paths.secretsDir())
        ->commit(SignedIn{kEmail, refresh, "fake-access-token", SignedIn::farFuture()});
    signInAgain();
}

void LocalGoogleCloud::signInAgain() {
    Paths paths = Paths::forAppGroup(Paths::bundleAppGroup());
    auto store = std::make_shared<MetadataStore>(paths.dbURL(CloudID::google));
    DriveClient::Options o;
    o.apiHost = drive_->baseURL();
    auto drive = std::make_shared<DriveClient>(HttpSession::shared(), [](bool) { return std::string("fake-access-token"); },
                                               false, o);
    const std::string group = TDConfig::fromMainBundle().keychainGroup;
    AccountBootstrap boot(drive, store, std::make_shared<Keychain>("com.tarveldrive", group, paths.secretsDir()),
                          CloudID::google);
    boot.discover(kEmail, {});
    boot.chooseNoEncryption();
    rootId_ = store->account()->rootId;
}

}  // namespace tarvel::testing

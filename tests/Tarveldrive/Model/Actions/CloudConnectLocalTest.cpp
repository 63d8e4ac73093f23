// Connecting a Google Drive account for real: the web sign-in through a browser
// stand-in and the loopback redirect, the core's token session, account bootstrap and
// secret store, against the local OAuth and Google Drive servers. Then the account's
// keys through the real adapter.
#include "Tarveldrive/Model/Actions/CloudConnect.h"

#include "../App/ModelFixture.h"
#include "FakeActionPorts.h"
#include "AccountBootstrap/AccountError.h"
#include "CloudAccess/Keychain.h"
#include "CloudAccess/OAuth.h"
#include "CloudAccess/TDConfig.h"
#include "CloudStack/Backends.h"
#include "GoogleDrive/DriveClient.h"
#include "Platform/HttpSession.h"
#include "Tarveldrive/Model/App/CoreCloudAccount.h"
#include "Tarveldrive/Model/Connect/KeySetup.h"
#include "Tarveldrive/Model/Ports/KeyAccount.h"
#include "SFTP/SshdFixture.h"
#include "fakes/FakeBrowser.h"
#include "fakes/FakeGoogleDrive.h"
#include "fakes/FakeOAuthServer.h"
#include "fakes/ScopedConfig.h"
#include "support/Eventually.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace tarvel::app::testing {
namespace {

using tarvel::testing::FakeBrowser;
using tarvel::testing::FakeGoogleDrive;
using tarvel::testing::FakeOAuthServer;

constexpr const char* kClient = "local-client";
constexpr const char* kPassphrase = "correct horse battery";

// The windows ask nothing; the sign-in is the core's, in the recording browser.
class CloudConnectLocalTest : public tarvel::testing::TempHome, public ConnectWindows, public WebSignIn {
protected:
    void bringWindowsFront() override {}
    std::optional<std::string> askName(const NamePrompt&) override { return std::nullopt; }
    bool quitting() override { return false; }
    bool isPending() override { return OAuth::isPending(); }
    bool isPendingInBrowser() override { return OAuth::isPendingInBrowser(); }
    std::optional<std::string> continueInBrowser() override { return OAuth::continueInBrowser(); }
    bool openInBrowser(const std::string& url) override { return browser.open(url); }

    FakeOAuthServer oauth;
    std::unique_ptr<FakeGoogleDrive> drive;
    std::unique_ptr<tarvel::testing::ScopedConfig> config;
    FakeBrowser browser;
    MainQueue queue;
    std::unique_ptr<Background> background;
    FakeNotices notices;
    FakeNetwork network;
    FakeModelPorts ports;
    FakePrompts prompts;
    std::unique_ptr<Paths> paths;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<CloudConnect> connector;

    void SetUp() override {
        TempHome::SetUp();
        Backends::registerBuiltIn();
        oauth.addClient({kClient, "", {"http://127.0.0.1/oauth2redirect"}});
        oauth.setEmail(std::string("ann@example.com"));
        oauth.setGrantedScope(std::string("openid email https://www.googleapis.com/auth/drive.file"));
        FakeGoogleDrive::Options options;
        options.email = "ann@example.com";
        // The signed-in session's tokens, and the other computer's fixed one.
        options.acceptToken = [this](const std::string& token) {
            return token == "fake-access-token" || oauth.isValidAccessToken(token);
        };
        drive = std::make_unique<FakeGoogleDrive>(options);
        config = std::make_unique<tarvel::testing::ScopedConfig>(
            home() / "config.json", nlohmann::json{{"TDGoogleAPIURL", drive->baseURL()},
                                                   {"TDGoogleOAuthURL", oauth.baseURL()},
                                                   {"TDGoogleAccountsURL", oauth.baseURL()},
                                                   {"TDGoogleClientID", kClient}});
        background = std::make_unique<Background>(queue, 2);
        paths = std::make_unique<Paths>(Paths::forAppGroup(Paths::bundleAppGroup()));
        paths->createDirectories();
        AppModelParts parts;
        parts.queue = &queue;
        parts.background = background.get();
        parts.settings = std::make_shared<Settings>(Settings::forAppGroup(Paths::bundleAppGroup()));
        parts.paths = *paths;
        parts.defaults = Defaults(home() / "defaults");
        parts.notify = &notices;
        parts.network = &network;
        parts.makeAccount = coreAccountFactory(TDConfig::fromMainBundle(), *paths);
        ports.mountPath = home() / "mnt";
        ports.mounted = false;
        parts.program = &ports;
        parts.drive = &ports;
        parts.onDrive = [](const std::filesystem::path&) { return false; };
        model = std::make_unique<AppModel>(std::move(parts));
        connector = std::make_unique<CloudConnect>(*model, prompts, static_cast<ConnectWindows&>(*this), static_cast<WebSignIn&>(*this));
    }
    void TearDown() override {
        OAuth::cancelPending();
        model->stopJobs();
        background->requestStop();
        background->finishOnQueue();
        connector.reset();
        model.reset();
        background.reset();
        config.reset();
        TempHome::TearDown();
    }
    bool settled() {
        return tarvel::testing::eventually([&] {
            queue.drain();
            return !connector->running();
        });
    }
};

TEST_F(CloudConnectLocalTest, ASignInThroughTheBrowserConnectsTheDefaultGoogleDrive) {
    auto google = model->cloud(CloudID::google);
    ASSERT_TRUE(google);
    EXPECT_FALSE(google->connected.get());
    connector->connect(google);
    ASSERT_TRUE(settled());
    EXPECT_FALSE(connector->reconnectMessage.get()) << *connector->reconnectMessage.get();
    EXPECT_TRUE(google->connected.get());
    EXPECT_EQ(google->email.get(), "ann@example.com");
    // The browser was handed the provider's page, which redirected to our listener.
    ASSERT_EQ(browser.opened().size(), 1u);
    EXPECT_EQ(browser.authorizations()[0].rfind(oauth.baseURL(), 0), 0u);
    // The row names the drive folder the bootstrap made on the server; the tokens
    // were committed with the account's address.
    std::optional<Account> row = google->accountRow();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->email, "ann@example.com");
    ASSERT_TRUE(drive->file(row->rootId));
    EXPECT_TRUE(drive->file(row->rootId)->isFolder());
    ASSERT_TRUE(google->account());
    EXPECT_TRUE(google->account()->isSignedIn());
    EXPECT_EQ(google->account()->email(), "ann@example.com");
    EXPECT_TRUE(model->onboarded());
}

// The real keys adapter: a commit puts the key file on the server and the master key
// here; another computer's adapter over the same drive is locked until it unlocks.
TEST_F(CloudConnectLocalTest, TheKeysAdapterCommitsToTheServerAndAnotherComputerUnlocks) {
    auto google = model->cloud(CloudID::google);
    connector->connect(google);
    ASSERT_TRUE(settled());
    ASSERT_TRUE(google->connected.get());
    std::shared_ptr<KeyAccount> keys = google->account()->keys();
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys, google->account()->keys());  // one object per account
    EXPECT_EQ(keys->encryptionState({}), EncryptionState::notSetUp);

    PendingKeys pending = AccountBootstrap::prepareKeys(kPassphrase);
    keys->commit(pending, {});
    EXPECT_EQ(keys->encryptionState({}), EncryptionState::unlocked);
    const std::optional<Account> row = google->accountRow();
    ASSERT_TRUE(row && row->metaId);
    std::optional<FakeGoogleDrive::File> keyFile = drive->file(*row->metaId);
    ASSERT_TRUE(keyFile);
    EXPECT_EQ(keyFile->name, AccountBootstrap::keyFileName);
    EXPECT_EQ(keyFile->parents, std::vector<std::string>{row->rootId});
    EXPECT_FALSE(keyFile->content.empty());
    // A second bundle never replaces the first.
    try {
        keys->commit(AccountBootstrap::prepareKeys("another passphrase"), {});
        ADD_FAILURE() << "a second commit went through";
    } catch (const AccountError& e) {
        EXPECT_EQ(e.kind(), AccountError::Kind::alreadyEncrypted);
    }

    // Another computer: its own store and secret store, the same drive.
    tarvel::testing::TempDir other;
    auto store = std::make_shared<MetadataStore>(other.path() / "other.sqlite");
    DriveClient::Options o;
    o.apiHost = drive->baseURL();
    auto otherDrive = std::make_shared<DriveClient>(
        HttpSession::shared(), [](bool) { return std::string("fake-access-token"); }, false, o);
    auto bootstrap = std::make_shared<AccountBootstrap>(
        otherDrive, store, std::make_shared<Keychain>("com.tarveldrive.other", std::nullopt, other.path()),
        CloudID::google);
    EXPECT_EQ(bootstrap->discover("ann@example.com", {}), EncryptionState::locked);
    BootstrapKeyAccount otherKeys(bootstrap);
    EXPECT_EQ(otherKeys.encryptionState({}), EncryptionState::locked);
    EXPECT_THROW(otherKeys.unlockWithPassphrase("not the passphrase", {}), AccountError);
    otherKeys.unlockWithPassphrase(kPassphrase, {});
    EXPECT_EQ(otherKeys.encryptionState({}), EncryptionState::unlocked);
    EXPECT_EQ(bootstrap->masterKey(), pending.mk);
}

TEST_F(CloudConnectLocalTest, KeySetUpThroughTheModelCommitsOnceThroughTheKeyQueue) {
    auto google = model->cloud(CloudID::google);
    connector->connect(google);
    ASSERT_TRUE(settled());
    std::shared_ptr<KeySetup> setup = KeySetup::make(connector->keyPorts());
    setup->pass1 = kPassphrase;
    setup->pass2 = kPassphrase;
    ASSERT_TRUE(setup->canCreate());
    setup->makeKeys();
    ASSERT_TRUE(tarvel::testing::eventually([&] {
        queue.drain();
        return setup->pending().has_value();
    }));
    setup->saved = true;
    bool done = false;
    setup->commitKeys([&] { done = true; });
    ASSERT_TRUE(tarvel::testing::eventually([&] {
        queue.drain();
        return done || setup->error();
    }));
    EXPECT_FALSE(setup->error()) << *setup->error();
    EXPECT_TRUE(google->accountRow()->metaId);
    EXPECT_FALSE(model->keyWork().busy());
    auto state = google->account()->keys()->encryptionState({});
    EXPECT_EQ(state, EncryptionState::unlocked);
}

// A new SFTP server through its sheet against a private sshd: the host key is trusted
// only after the prompt, and the server is connected, listed and named as typed.
TEST_F(CloudConnectLocalTest, AnSftpServerAddedThroughItsSheet) {
    tarvel::testing::SshdFixture sshd;
    connector->addSFTPServer();
    std::shared_ptr<Cloud> server = connector->sftpForm.get();
    ASSERT_TRUE(server);
    auto sheet = connector->sftpSheet(server);
    sheet->appear();
    sheet->setName("test server");
    sheet->setHost("127.0.0.1");
    sheet->setPort(std::to_string(sshd.port()));
    sheet->setUser(tarvel::testing::SshdFixture::kUser);
    sheet->setUseKey(false);
    sheet->setPassword(tarvel::testing::SshdFixture::kPassword);
    auto idle = [&] {
        return tarvel::testing::eventually([&] {
            queue.drain();
            return !sheet->busy() && !connector->running();
        });
    };
    sheet->connect();
    ASSERT_TRUE(idle());
    ASSERT_EQ(sheet->trust(), sshd.hostKey());
    EXPECT_FALSE(server->connected.get());
    sheet->trustAndConnect();
    ASSERT_TRUE(idle());
    EXPECT_FALSE(sheet->error()) << *sheet->error();
    EXPECT_FALSE(connector->reconnectMessage.get()) << *connector->reconnectMessage.get();
    EXPECT_TRUE(server->connected.get());
    EXPECT_FALSE(connector->sftpForm.get());
    EXPECT_FALSE(model->adding.get());
    EXPECT_EQ(model->clouds.get().back(), server);
    EXPECT_EQ(model->settings().displayName(server->id()), "test server");
    std::optional<SFTPLogin> saved = server->account()->storedLogin();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->hostKey, sshd.hostKey());
    EXPECT_EQ(server->email.get(), saved->email());
    ASSERT_TRUE(server->accountRow());
    server->account()->close();
}

}  // namespace
}  // namespace tarvel::app::testing

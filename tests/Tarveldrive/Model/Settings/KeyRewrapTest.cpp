// New recovery words and a new passphrase reach every connected cloud that shares the
// master key: three accounts, each on its own local Google Drive server, with real
// store files and the real keyring.
#include "Tarveldrive/Model/Settings/KeyRewrap.h"

#include "CloudAccess/Keychain.h"
#include "Encryption/KeyBundle.h"
#include "GoogleDrive/DriveClient.h"
#include "Platform/HttpSession.h"
#include "Store/MetadataStore.h"
#include "fakes/FakeGoogleDrive.h"
#include "fakes/RecordingClock.h"
#include "fakes/SecretsDir.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace tarvel::app {
namespace {

using tarvel::testing::FakeGoogleDrive;

constexpr const char* kOldPass = "the first passphrase here";
constexpr const char* kNewPass = "a second passphrase, longer";

class KeyRewrapTest : public tarvel::testing::TempHome {
protected:
    struct Account {
        std::unique_ptr<FakeGoogleDrive> server;
        std::shared_ptr<DriveClient> client;
        CloudID id;
        std::shared_ptr<MetadataStore> store;
        std::shared_ptr<AccountBootstrap> bootstrap;
    };

    static void SetUpTestSuite() { keys = new PendingKeys(AccountBootstrap::prepareKeys(kOldPass)); }
    static void TearDownTestSuite() {
        delete keys;
        keys = nullptr;
    }

    void SetUp() override {
        TempHome::SetUp();
        keychain = std::make_shared<Keychain>("com.tarveldrive", std::nullopt, tarvel::testing::secretsDir());
    }
    void TearDown() override {
        for (Account& a : accounts) {
            try {
                keychain->remove(a.id.masterKeyName());
            } catch (const std::exception&) {
            }
        }
        accounts.clear();
        TempHome::TearDown();
    }

    // A connected account on a server of its own.
    Account& connect(const std::string& email) {
        Account a;
        FakeGoogleDrive::Options options;
        options.email = email;
        options.clock = &clock;
        a.server = std::make_unique<FakeGoogleDrive>(options);
        a.client = std::make_shared<DriveClient>(
            session, [](bool) { return std::string("fake-access-token"); }, false,
            DriveClient::Options{a.server->baseURL(), &clock});
        a.id = CloudID::fresh(CloudProvider::google);
        a.store = std::make_shared<MetadataStore>(home() / (email + ".sqlite"));
        a.bootstrap = std::make_shared<AccountBootstrap>(a.client, a.store, keychain, a.id);
        a.bootstrap->discover(email, {});
        accounts.push_back(std::move(a));
        return accounts.back();
    }

    // Three accounts sharing one master key: the first made it, the others followed.
    void threeSharingOneKey() {
        connect("one@example.test").bootstrap->commit(*keys);
        for (const char* email : {"two@example.test", "three@example.test"}) {
            Account& a = connect(email);
            ASSERT_EQ(a.bootstrap->follow(*accounts[0].bootstrap, EncryptionState::notSetUp),
                      EncryptionState::unlocked);
        }
    }

    std::vector<RewrapTarget> others() {
        std::vector<RewrapTarget> out;
        for (size_t i = 1; i < accounts.size(); ++i)
            out.push_back({"drive " + std::to_string(i + 1), accounts[i].bootstrap.get()});
        return out;
    }

    static KeyBundle keyFile(const Account& a) {
        std::vector<std::string> folders{a.server->rootId()};
        for (size_t i = 0; i < folders.size(); ++i)
            for (const FakeGoogleDrive::File& f : a.server->children(folders[i])) {
                if (f.isFolder()) folders.push_back(f.id);
                if (f.appProperties.contains("tdMeta")) return nlohmann::json::parse(f.content).get<KeyBundle>();
            }
        throw std::runtime_error("no key file");
    }
    static bool opensWithWords(const Account& a, const std::string& words) {
        try {
            return keyFile(a).unlock(RecoveryPhrase{words}) == keys->mk;
        } catch (const std::exception&) {
            return false;
        }
    }
    static bool opensWithPassphrase(const Account& a, const std::string& pass) {
        try {
            return keyFile(a).unlock(Passphrase{pass}) == keys->mk;
        } catch (const std::exception&) {
            return false;
        }
    }
    static std::string oldWords() { return std::string(keys->recoveryPhrase.view()); }

    tarvel::testing::RecordingClock clock;
    HttpSession session{HttpSession::Options{}};
    std::shared_ptr<Keychain> keychain;
    std::vector<Account> accounts;
    static PendingKeys* keys;
};
PendingKeys* KeyRewrapTest::keys = nullptr;

TEST_F(KeyRewrapTest, NewRecoveryWordsReplaceTheOldOnesInEveryCloudSharingTheKey) {
    threeSharingOneKey();
    for (const Account& a : accounts) ASSERT_TRUE(opensWithWords(a, oldWords()));

    NewRecoveryKey made = regenerateRecoveryEverywhere(*accounts[0].bootstrap, others());
    const std::string words(made.phrase.view());
    EXPECT_TRUE(made.others.leftOver.empty());
    EXPECT_EQ(leftoverText(made.others, true), "");
    for (const Account& a : accounts) {
        EXPECT_FALSE(opensWithWords(a, oldWords())) << a.id.key();
        EXPECT_TRUE(opensWithWords(a, words)) << a.id.key();
        // The passphrase was not part of this change.
        EXPECT_EQ(keyFile(a).kdf, keyFile(accounts[0]).kdf);
        EXPECT_EQ(a.bootstrap->encryptionState(), EncryptionState::unlocked);
    }
}

TEST_F(KeyRewrapTest, ANewPassphraseReplacesTheOldOneInEveryCloudSharingTheKey) {
    threeSharingOneKey();
    RewrapOutcome outcome = changePassphraseEverywhere(*accounts[0].bootstrap, others(), kNewPass);
    EXPECT_TRUE(outcome.leftOver.empty());
    for (const Account& a : accounts) {
        EXPECT_FALSE(opensWithPassphrase(a, kOldPass)) << a.id.key();
        EXPECT_TRUE(opensWithPassphrase(a, kNewPass)) << a.id.key();
        EXPECT_TRUE(opensWithWords(a, oldWords())) << "the words were not part of this change";
    }
}

TEST_F(KeyRewrapTest, ACloudWithAKeyOfItsOwnIsLeftAloneAndAnUnreachableOneIsReported) {
    threeSharingOneKey();
    // A fourth account encrypted on its own, with another master key.
    Account& own = connect("four@example.test");
    PendingKeys ownKeys = AccountBootstrap::prepareKeys(kOldPass);
    own.bootstrap->commit(ownKeys);
    const KeyBundle ownBefore = keyFile(own);

    // The third account's server refuses the upload of its key file.
    const std::string metaId = *accounts[2].store->account()->metaId;
    accounts[2].server->failNext("/upload/drive/v3/files/" + metaId, 403, "forbidden", "no");

    std::vector<RewrapTarget> targets = others();
    NewRecoveryKey made = regenerateRecoveryEverywhere(*accounts[0].bootstrap, targets);
    const std::string words(made.phrase.view());
    EXPECT_EQ(made.others.leftOver, std::vector<std::string>{"drive 3"});
    EXPECT_EQ(leftoverText(made.others, true),
              "the old 24 words still open drive 3: reconnect, then make a new key again");
    EXPECT_TRUE(opensWithWords(accounts[1], words));
    EXPECT_TRUE(opensWithWords(accounts[2], oldWords())) << "the refused upload left the old wrapping";
    EXPECT_EQ(keyFile(own), ownBefore);

    // Trying again reaches the one left over; the fourth still keeps its own file.
    targets.push_back({"drive 4", own.bootstrap.get()});
    made = regenerateRecoveryEverywhere(*accounts[0].bootstrap, targets);
    EXPECT_TRUE(made.others.leftOver.empty());
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(opensWithWords(accounts[i], std::string(made.phrase.view())));
    EXPECT_EQ(keyFile(own), ownBefore);

    // A cloud without a bootstrap cannot be checked: it is named, not passed over.
    EXPECT_EQ(rewrapOthers(*accounts[0].bootstrap, {{"drive 5", nullptr}}).leftOver,
              std::vector<std::string>{"drive 5"});
}

TEST(KeyRewrapText, LeftoversAreNamedInOneLine) {
    EXPECT_EQ(leftoverText({{"a", "b", "c"}}, false),
              "the old passphrase still opens a, b and c: reconnect, then change it again");
    EXPECT_EQ(leftoverText({{"a", "b"}}, true),
              "the old 24 words still open a and b: reconnect, then make a new key again");
}

}  // namespace
}  // namespace tarvel::app

#include "Tarveldrive/Model/App/CoreCloudAccount.h"

#include "CloudAccess/CloudSessions.h"
#include "CloudAccess/DriveError.h"
#include "CloudStack/Backends.h"
#include "SFTP/SshdFixture.h"
#include "Store/MetadataStore.h"
#include "support/Eventually.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using namespace tarvel;
using namespace tarvel::app;

TEST(CoreCloudAccountTest, EveryProviderGetsItsBackendAndABootstrapOnlyWithAStore) {
    Backends::registerBuiltIn();
    tarvel::testing::TempDir dir;
    Paths paths(dir.path() / "Library");
    paths.createDirectories();
    CloudAccountFactory make = coreAccountFactory(TDConfig("id", "rid", "key", "", ""), paths);
    for (const CloudID& id : {CloudID::google, CloudID::dropbox, CloudID(CloudProvider::sftp, "0000ffff")}) {
        auto store = std::make_shared<MetadataStore>(paths.dbURL(id));
        auto withStore = std::dynamic_pointer_cast<CoreCloudAccount>(make(id, store));
        ASSERT_NE(withStore, nullptr);
        EXPECT_TRUE(withStore->hasBootstrap()) << id.key();
        EXPECT_NE(withStore->drive(), nullptr);
        EXPECT_FALSE(make(id, nullptr)->hasBootstrap()) << id.key();
    }
}

// A server that shows another host key than the saved login trusts (a real sshd whose
// key was regenerated): the account is refused, and says with which key, beside the
// one still trusted, for the user to compare.
class CoreCloudAccountSshdTest : public tarvel::testing::TempHome {};

TEST_F(CoreCloudAccountSshdTest, AChangedHostKeyIsRefusedNamingTheNewKeyAndKeepingTheTrustedOne) {
    Backends::registerBuiltIn();
    tarvel::testing::SshdFixture sshd;
    SFTPLogin login = sshd.rootLogin();
    login.folder = (home() / "drive").string();
    std::filesystem::create_directories(login.folder);
    const CloudID cloud = CloudID::freshSFTP();
    Paths paths = Paths::forAppGroup(Paths::bundleAppGroup());
    paths.createDirectories();
    CloudSessions::auth(cloud, TDConfig(), std::chrono::seconds(0), paths.secretsDir())->commit(login.signedIn());
    auto account = coreAccountFactory(TDConfig(), paths)(cloud, std::make_shared<MetadataStore>(paths.dbURL(cloud)));
    std::stop_source stop;
    EXPECT_NO_THROW(account->about(stop.get_token()));
    EXPECT_FALSE(account->serverRefusal());

    const std::string oldKey = sshd.hostKey();
    const std::string newKey = sshd.replaceHostKey();
    // The dropped connection may fail the first request otherwise.
    EXPECT_TRUE(tarvel::testing::eventually([&] {
        try {
            account->about(stop.get_token());
        } catch (const DriveError& e) {
            return e.kind() == DriveError::Kind::signedOut;
        } catch (...) {
        }
        return false;
    }));
    const std::optional<SFTPError> refusal = account->serverRefusal();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->kind(), SFTPError::Kind::hostKeyChanged);
    EXPECT_EQ(refusal->text(), newKey);
    ASSERT_TRUE(account->storedLogin());
    EXPECT_EQ(account->storedLogin()->hostKey, oldKey) << "the refusal changed the trusted key";
    account->close();
}

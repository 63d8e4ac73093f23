/*
 * Checks how a cloud ID and a config become an auth session, and how that session becomes a
 * backend client. auth derives the keychain service name and the OAuth provider, and client hands
 * a ClientParts to the factory registered for the ID's provider. Registrations outlast a single
 * test, so tests swap factories through ScopedClients, which restores the earlier ones. The
 * factories used here record what they are given and return a null drive, so no real backend is
 * built.
 */
#include "CloudAccess/CloudSessions.h"
#include "CloudAccess/Keychain.h"
#include "fakes/SecretsDir.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

using namespace std::chrono_literals;

// The reference form of dynamic_cast throws std::bad_cast for another kind of keychain, so a wrong
// type fails the test instead of giving a null to follow.
const Keychain& keychainOf(const AuthSession& s) { return dynamic_cast<const Keychain&>(s.keychain()); }

TEST(CloudSessionsTest, AuthNamesTheAccountsSecrets) {
    TDConfig config("gid", "rev", "dbx", "site.test", "");
    auto dropbox = CloudSessions::auth(CloudID(CloudProvider::dropbox, "0a1b2c3d"), config, 60s, testing::secretsDir());
    EXPECT_EQ(keychainOf(*dropbox).service(), "com.tarveldrive.dropbox-0a1b2c3d");
    EXPECT_FALSE(keychainOf(*dropbox).accessGroup());
    EXPECT_EQ(dropbox->provider().clientID, "dbx");

    // The dropbox session above was built without a group and reports none. The google session
    // below is built after this change and must carry it.
    config.keychainGroup = "group.test";
    auto google = CloudSessions::auth(CloudID::google, config, 0s, testing::secretsDir());
    EXPECT_EQ(keychainOf(*google).service(), "com.tarveldrive.google");
    EXPECT_EQ(keychainOf(*google).accessGroup(), "group.test");
    EXPECT_EQ(google->provider(), OAuthProvider::google(config, ""));

    auto again = CloudSessions::auth(CloudID::google, config, 0s, testing::secretsDir());
    // Compares pointers: equal arguments still give two separate sessions, so auth does not hand
    // out a shared one per ID.
    EXPECT_NE(again, google);
    EXPECT_TRUE(CloudSessions::auth(CloudID::sftp, config, 0s, testing::secretsDir())->provider().stored);
}

// Replaces backends for a while and puts back the ones it found, the built-in
// Google Drive client included, when it goes.
class ScopedClients {
public:
    ScopedClients() = default;
    // A copy would hold the same saved factories and register them a second time, at whatever
    // later moment it was destroyed.
    ScopedClients(const ScopedClients&) = delete;
    ScopedClients& operator=(const ScopedClients&) = delete;
    ~ScopedClients() {
        for (auto& [provider, factory] : saved_) CloudSessions::registerClient(provider, std::move(factory));
    }
    void set(CloudProvider provider, CloudSessions::ClientFactory factory) {
        auto previous = CloudSessions::registerClient(provider, std::move(factory));
        // registerClient returns the factory it replaced, and try_emplace keeps only the first one
        // per provider. After set(google, A) and set(google, B) the saved entry is still the
        // factory from before A, which is the one to restore.
        saved_.try_emplace(provider, std::move(previous));
    }

private:
    std::map<CloudProvider, CloudSessions::ClientFactory> saved_;
};

class CloudSessionsClientTest : public ::testing::Test {
protected:
    // Destroyed with the fixture, so the factories are put back even when an ASSERT ends the test
    // body early.
    ScopedClients clients;
};

TEST_F(CloudSessionsClientTest, AProviderWithoutABackendIsAClearError) {
    auto google = CloudSessions::auth(CloudID::google, TDConfig(), 0s, testing::secretsDir());
    {
        ScopedClients scoped;
        // Registering a null factory leaves the provider without a backend, which is the state
        // that makes client throw NoClient.
        for (auto p : Provider::allCases) scoped.set(p, nullptr);
        try {
            CloudSessions::client(CloudID::google, google, nullptr, false, nullptr);
            FAIL() << "no error";
        } catch (const CloudSessions::NoClient& e) {
            EXPECT_STREQ(e.what(), "this program has no google drive backend");
        }
        // A factory that exists but returns null is not an error: client passes the null on to its
        // caller.
        scoped.set(CloudProvider::google, [](const CloudSessions::ClientParts&) { return std::shared_ptr<CloudDrive>(); });
        EXPECT_FALSE(CloudSessions::client(CloudID::google, google, nullptr, false, nullptr));
    }
}

TEST_F(CloudSessionsClientTest, EachBackendGetsItsOwnParts) {
    std::vector<CloudSessions::ClientParts> seen;
    for (auto p : Provider::allCases) {
        clients.set(p, [&](const CloudSessions::ClientParts& parts) {
            seen.push_back(parts);
            return std::shared_ptr<CloudDrive>();
        });
    }
    auto deleted = [](const std::string&) { return std::optional<std::string>("x"); };
    // A store handle shares ownership with a marker; the backends here never open it.
    auto marker = std::make_shared<int>(0);
    auto store = std::shared_ptr<MetadataStore>(marker, nullptr);
    // The aliased handle's get() is null, so comparing pointers would also match an empty handle.
    // Comparing owners tells them apart: two handles match when neither orders before the other,
    // which means they share one control block.
    auto sameStore = [&](const std::shared_ptr<MetadataStore>& s) { return !s.owner_before(marker) && !marker.owner_before(s); };
    TDConfig config;
    for (const CloudID& id : {CloudID::google, CloudID::dropbox, CloudID::sftp})
        CloudSessions::client(id, CloudSessions::auth(id, config, 0s, testing::secretsDir()), deleted, true, store);
    ASSERT_EQ(seen.size(), 3u);

    // The calls above pass the same arguments for each ID, so differences come from client's
    // choice per provider. Google gets the wide setting, but neither the deleted-ID lookup nor the
    // store.
    EXPECT_EQ(seen[0].session, &HttpSession::shared());
    EXPECT_TRUE(seen[0].wide);
    EXPECT_FALSE(seen[0].deletedID);
    EXPECT_FALSE(sameStore(seen[0].store));

    // Dropbox is the reverse: the lookup and the store arrive, and wide is false although true was
    // passed.
    EXPECT_EQ(seen[1].session, &HttpSession::shared());
    EXPECT_FALSE(seen[1].wide);
    EXPECT_EQ(seen[1].deletedID("a"), "x");
    EXPECT_TRUE(sameStore(seen[1].store));

    // The sftp backend gets no HTTP session, but it does get the store and its own two time
    // limits.
    EXPECT_EQ(seen[2].session, nullptr);
    EXPECT_FALSE(seen[2].wide);
    EXPECT_FALSE(seen[2].deletedID);
    EXPECT_TRUE(sameStore(seen[2].store));
    EXPECT_EQ(seen[2].timeout, 30s);
    EXPECT_EQ(seen[2].idleCheck, 60s);
    for (const auto& p : seen) EXPECT_TRUE(p.token);
}

TEST_F(CloudSessionsClientTest, TheLoginSourceReadsTheStoredLogin) {
    CloudID cloud = CloudID::fresh(CloudProvider::sftp);
    auto session = CloudSessions::auth(cloud, TDConfig(), 0s, testing::secretsDir());
    HTTPRetry::TokenFunction login;
    clients.set(CloudProvider::sftp, [&](const CloudSessions::ClientParts& parts) {
        login = parts.token;
        return std::shared_ptr<CloudDrive>();
    });
    CloudSessions::client(cloud, session, nullptr, false, nullptr);
    session = nullptr;  // the backend's login source keeps it alive

    // The login is written only after the client was made, through a second Keychain with the same
    // service name. The token function must therefore read the keychain when it is called, not
    // when the client is built.
    Keychain keychain("com.tarveldrive." + cloud.key(), std::nullopt, testing::secretsDir());
    keychain.set("user@127.0.0.1 login", cloud.key() + ".refreshToken");
    EXPECT_EQ(login(true), "user@127.0.0.1 login");
    keychain.remove(cloud.key() + ".refreshToken");
}

}  // namespace
}  // namespace tarvel

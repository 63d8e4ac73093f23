/*
 * Drives AuthSession through sign-in, staging, commit, rollback, refresh and sign-out against a
 * fake OAuth server, a fake browser and a replaceable secret store. A sign-in hands an address to
 * the opener callback, the browser follows it to the fake server, and the result stays staged in
 * the session until commit() writes it to the store. Sessions from session() share the fixture's
 * manual clock and, by default, one store, so a test can move time or change the store behind a
 * session's back. Races are made repeatable in a fixed order: stall the token endpoint, wait until
 * a request hangs there, change the state, then release it.
 */
#include "CloudAccess/AuthError.h"
#include "CloudAccess/AuthSession.h"
#include "CloudAccess/OAuth.h"
#include "Platform/Url.h"
#include "fakes/FakeBrowser.h"
#include "fakes/FakeOAuthServer.h"
#include "fakes/FileSecretStore.h"
#include "fakes/MemorySecretStore.h"
#include "fakes/ScopedConfig.h"
#include "fakes/Thrown.h"
#include "support/TempHome.h"
#include "support/BuildPaths.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <future>
#include <regex>
#include <thread>

// POSIX leaves this declaration to the program. posix_spawn gets it below, so the child process
// runs with this process's environment.
extern char** environ;

namespace tarvel {
namespace {

using namespace std::chrono_literals;
using testing::FakeBrowser;
using testing::FakeOAuthServer;
using testing::MemorySecretStore;
using Kind = AuthError::Kind;

// Google sign-in needs this scope among those granted: with "openid email" alone the attempt ends
// in missingScope.
constexpr const char* kDriveScope = "https://www.googleapis.com/auth/drive.file";

// The URL must parse, since the result is dereferenced unchecked. A URL without a query, or with
// one that parseQuery rejects, gives an empty list.
std::vector<QueryItem> queryOf(const std::string& url) {
    auto parsed = Url::parse(url);
    return parseQuery(parsed->query.value_or("")).value_or(std::vector<QueryItem>{});
}

// The first match wins. A missing item and an item without a value both come back as "", so a
// caller that needs the item must check for that.
std::string itemOf(const std::vector<QueryItem>& items, const std::string& name) {
    for (const auto& i : items)
        if (i.name == name) return i.value.value_or("");
    return {};
}

// std::map iterates in key order, so the expected lists must be sorted: "client_id",
// "client_secret", "code". Comparing whole lists also catches a field that should not have been
// sent.
std::vector<std::string> keysOf(const std::map<std::string, std::string>& m) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : m) keys.push_back(k);
    return keys;
}

class AuthSessionTest : public testing::TempHome {
protected:
    void SetUp() override {
        // The base goes first because the configuration file is placed under home().
        TempHome::SetUp();
        config_ = std::make_unique<testing::ScopedConfig>(home() / "config.json",
                                                          testing::ScopedConfig::allServicesAt(fake.baseURL()));
        // Google's redirect is registered without a port, while the one sent at run time carries
        // the listener's port. The Dropbox client has an empty secret, and its exchange is
        // expected to send none.
        fake.addClient({"gclient", "gsecret", {"http://127.0.0.1/oauth2redirect"}});
        fake.addClient({"dbxkey", "", {"https://site.test/auth/dropbox"}});
        fake.setGrantedScope(std::string("openid email ") + kDriveScope);
    }
    void TearDown() override {
        // The pending sign-in belongs to OAuth, not to the fixture, so one left by a test would
        // still be there for the next. The configuration is then dropped before the home folder
        // that holds its file.
        OAuth::cancelPending();
        config_.reset();
        TempHome::TearDown();
    }
    // The secret is set apart from the constructor and must equal the one registered in SetUp. It
    // turns up as client_secret in the token requests.
    OAuthProvider google() {
        TDConfig c("gclient", "", "dbxkey", "site.test", "");
        c.googleClientSecret = "gsecret";
        return OAuthProvider::google(c, "");
    }
    OAuthProvider dropbox() { return OAuthProvider::dropbox(TDConfig("gclient", "", "dbxkey", "site.test", ""), ""); }
    // A recheck of 0s makes the session look at the store again on each accessToken call, while
    // 60s lets it serve a cached token until the clock has moved that far. Without a store
    // argument the fixture's own is used, so two sessions of one test see the same items.
    std::shared_ptr<AuthSession> session(const OAuthProvider& p, Duration recheck = 0s,
                                         std::shared_ptr<const SecretStore> secrets = nullptr) {
        return std::make_shared<AuthSession>(p, secrets ? secrets : store, HttpSession::shared(), recheck, clock);
    }
    // The callback captures the fixture, so it must not outlive the test. Its result tells signIn
    // whether the browser could be opened.
    OAuth::OpenURL browse() {
        return [this](const std::string& url) { return browser.open(url); };
    }
    // A signed-in account as the other process or an earlier run left it.
    std::string storeGrant(const std::string& client = "gclient") {
        // The fake issues this token directly, so tokenRequests() stays at 0 and the first refresh
        // counts as 1. A second call replaces the stored item, which looks to a session like a
        // sign-in made elsewhere.
        std::string refresh = fake.grant(client);
        store->set(refresh, "google.refreshToken");
        return refresh;
    }

    FakeOAuthServer fake;
    FakeBrowser browser;
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    // Time stands still until a test calls advance(), which is why expiry times can be compared
    // exactly.
    ManualClock clock;

private:
    // Held by pointer because it can be built only once the home folder exists and must go before
    // that folder does.
    std::unique_ptr<testing::ScopedConfig> config_;
};

TEST_F(AuthSessionTest, GooglePkceSignInThroughTheLoopbackListener) {
    auto s = session(google());
    SignedIn in = s->signIn(browse());

    // The authorization request: the standard items in order, then the provider's.
    ASSERT_EQ(browser.opened().size(), 1u);
    // The address handed to the browser is only a loopback one, so the items are read from the
    // authorization request it leads to.
    auto auth = queryOf(browser.authorizations()[0]);
    std::vector<std::string> names;
    for (const auto& i : auth) names.push_back(i.name);
    EXPECT_EQ(names, (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "code_challenge",
                                               "code_challenge_method", "state", "scope"}));
    const std::string redirect = itemOf(auth, "redirect_uri");
    EXPECT_TRUE(std::regex_match(redirect, std::regex(R"(http://127\.0\.0\.1:\d+/oauth2redirect)"))) << redirect;
    EXPECT_EQ(itemOf(auth, "state").size(), 22u);
    EXPECT_EQ(itemOf(auth, "scope"), std::string("openid email ") + kDriveScope);
    // itemOf returns decoded values, so the encoding is checked on the raw URL: a space must be
    // %20, not a plus sign, and "://" must be %3A%2F%2F.
    EXPECT_NE(browser.authorizations()[0].find("scope=openid%20email%20https%3A%2F%2F"), std::string::npos);
    EXPECT_TRUE(browser.lastPage().starts_with("200 ")) << browser.lastPage();

    // The code exchange: exactly these fields, the verifier matching the challenge.
    auto exchanges = fake.server().requests("/token");
    ASSERT_EQ(exchanges.size(), 1u);
    const auto& form = exchanges[0].form;
    EXPECT_EQ(keysOf(form), (std::vector<std::string>{"client_id", "client_secret", "code", "code_verifier",
                                                      "grant_type", "redirect_uri"}));
    EXPECT_EQ(form.at("grant_type"), "authorization_code");
    EXPECT_EQ(form.at("client_id"), "gclient");
    EXPECT_EQ(form.at("client_secret"), "gsecret");
    EXPECT_EQ(form.at("redirect_uri"), redirect);
    // 43 characters is the shortest verifier PKCE allows. Hashing it again must give the challenge
    // sent earlier, which ties this exchange to that authorization request.
    EXPECT_EQ(form.at("code_verifier").size(), 43u);
    EXPECT_EQ(OAuth::challenge(form.at("code_verifier")), itemOf(auth, "code_challenge"));
    EXPECT_NE(exchanges[0].body.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos);

    EXPECT_EQ(in.email, "user@example.test");
    EXPECT_TRUE(fake.isValidAccessToken(in.accessToken));
    EXPECT_EQ(in.expiresAt, clock.now() + 3600s);

    // Staged, not stored: the new token is served while the store is untouched.
    EXPECT_FALSE(s->isSignedIn());
    EXPECT_TRUE(store->items().empty());
    EXPECT_EQ(s->accessToken(false), in.accessToken);

    s->commit(in);
    // The whole map is compared, so commit may write the email and the refresh token and nothing
    // else; the access token stays in memory.
    EXPECT_EQ(store->items(), (std::map<std::string, std::string>{{"google.email", "user@example.test"},
                                                                  {"google.refreshToken", in.refreshToken}}));
    EXPECT_TRUE(s->isSignedIn());
    EXPECT_EQ(s->email(), "user@example.test");
    EXPECT_EQ(s->accessToken(false), in.accessToken);
    // The code exchange is the one request counted. Both accessToken(false) calls, before and
    // after the commit, were answered from memory.
    EXPECT_EQ(fake.tokenRequests(), 1u);
    EXPECT_FALSE(OAuth::isPending());
}

TEST_F(AuthSessionTest, DropboxSignInThroughTheApplicationScheme) {
    auto s = session(dropbox());
    SignedIn in = s->signIn(browse());
    auto auth = queryOf(browser.authorizations()[0]);
    // Unlike Google's, this redirect is the registered address as it stands, with no listener
    // port, and the exchange must repeat it exactly.
    EXPECT_EQ(itemOf(auth, "redirect_uri"), "https://site.test/auth/dropbox");
    // Dropbox issues a refresh token only when offline access is asked for, so the last check of
    // this test depends on this item.
    EXPECT_EQ(itemOf(auth, "token_access_type"), "offline");
    auto form = fake.server().requests("/oauth2/token").at(0).form;
    EXPECT_EQ(keysOf(form), (std::vector<std::string>{"client_id", "code", "code_verifier", "grant_type", "redirect_uri"}));
    EXPECT_EQ(form.at("redirect_uri"), "https://site.test/auth/dropbox");
    EXPECT_FALSE(in.refreshToken.empty());
}

TEST_F(AuthSessionTest, TheBrowserIsHandedOnlyAOneTimeLoopbackAddress) {
    for (const OAuthProvider& provider : {google(), dropbox()}) {
        SCOPED_TRACE(provider.name);
        std::vector<std::string> handed;
        testing::PlainAnswer first, again;
        auto s = session(provider);
        // The opener fetches the address twice before passing anything on. The first answer must
        // be a 302 whose location is the real authorization URL, the second a 404, as the address
        // is used up.
        SignedIn in = s->signIn([&](const std::string& url) {
            handed.push_back(url);
            first = testing::rawGet(url);
            again = testing::rawGet(url);
            return first.status == 302 && browser.open(first.location);
        });
        EXPECT_FALSE(in.refreshToken.empty());
        ASSERT_EQ(handed.size(), 1u);
        // Every local user can read the opener's command line: it holds nothing of
        // the sign-in but a loopback port and a token good for one request.
        EXPECT_TRUE(std::regex_match(handed[0], std::regex(R"(http://127\.0\.0\.1:\d+/start/[A-Za-z0-9_-]{43})")))
            << handed[0];
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(first.location.rfind(fake.baseURL(), 0), 0u) << first.location;
        auto auth = queryOf(first.location);
        for (const std::string& secret : {itemOf(auth, "state"), itemOf(auth, "code_challenge"), fake.baseURL(),
                                          itemOf(auth, "client_id"), itemOf(auth, "redirect_uri")}) {
            // An empty string is found at position 0 of any text, so a missing item would fail the
            // next check for the wrong reason.
            ASSERT_FALSE(secret.empty());
            EXPECT_EQ(handed[0].find(secret), std::string::npos) << secret;
        }
        EXPECT_EQ(again.status, 404) << "answered once";
    }
}

TEST_F(AuthSessionTest, OpeningThePendingSignInAgainGivesAFreshOneTimeAddress) {
    auto s = session(dropbox());
    std::vector<std::string> addresses;
    std::vector<int> statuses;
    // Three fetches are made in the order the last check lists: the first address gives 302, the
    // same address after continueInBrowser() gives 404, and the fresh one gives 302 and carries
    // the sign-in to its end.
    SignedIn in = s->signIn([&](const std::string& url) {
        statuses.push_back(testing::rawGet(url).status);
        addresses.push_back(url);
        // As the sign-in help's "open it again" does while the attempt waits.
        auto again = OAuth::continueInBrowser();
        // Returning false reports that the browser did not open, so the attempt fails instead of
        // waiting for a callback.
        if (!again) return false;
        addresses.push_back(*again);
        statuses.push_back(testing::rawGet(url).status);  // the first, used
        testing::PlainAnswer fresh = testing::rawGet(*again);
        statuses.push_back(fresh.status);
        return fresh.status == 302 && browser.open(fresh.location);
    });
    EXPECT_FALSE(in.refreshToken.empty());
    ASSERT_EQ(addresses.size(), 2u);
    EXPECT_NE(addresses[0], addresses[1]);
    EXPECT_EQ(statuses, (std::vector<int>{302, 404, 302}));
}

TEST_F(AuthSessionTest, SignInFailures) {
    // One session goes through all the cases, so each also shows that the failure before it left
    // the session able to sign in again. The fake's settings persist from case to case, except
    // denyNext(), which covers one attempt.
    auto s = session(google());
    fake.denyNext();
    EXPECT_EQ(testing::thrownBy<AuthError>([&] { s->signIn(browse()); }), AuthError(Kind::accessDenied));

    fake.setGrantedScope("openid email");
    EXPECT_EQ(testing::thrownBy<AuthError>([&] { s->signIn(browse()); }), AuthError(Kind::missingScope));

    // With no granted scope set, the attempt gets past the scope check and fails later, on the
    // absent refresh token.
    fake.setGrantedScope(std::nullopt);
    fake.setIssueRefreshToken(false);
    EXPECT_EQ(testing::thrownBy<AuthError>([&] { s->signIn(browse()); }), AuthError::badResponse("no refresh_token"));

    fake.setIssueRefreshToken(true);
    fake.setEmail(std::nullopt);
    SignedIn in = s->signIn(browse());
    EXPECT_EQ(in.email, "");
    // The provider gave no email, so the one passed to commit() is taken as the account's.
    s->commit(in, "given@example.test");
    EXPECT_EQ(s->email(), "given@example.test");
    EXPECT_FALSE(store->items().empty());
}

TEST_F(AuthSessionTest, NewerSignInCancelsTheOlderAndWrongStatesAreIgnored) {
    auto first = session(google());
    // Carries the address out of the sign-in thread. Waiting on it also ensures that the first
    // attempt is listening before the requests below are sent.
    std::promise<std::string> firstURL;
    auto firstResult = std::async(std::launch::async, [&] {
        return first->signIn([&](const std::string& url) {
            firstURL.set_value(url);
            return true;  // the user never finishes this one
        });
    });
    // Following the one-time address by hand reveals the authorization URL, and with it the
    // listener's port, without finishing the sign-in.
    const std::string url = testing::rawGet(firstURL.get_future().get()).location;
    const std::string redirect = itemOf(queryOf(url), "redirect_uri");

    // Stale or foreign requests reach the listener but are not taken.
    EXPECT_EQ(testing::plainGet(redirect + "?state=someone-else&code=x").status, 404);
    EXPECT_EQ(testing::plainGet(redirect + "?code=x").status, 404);
    EXPECT_FALSE(OAuth::handleCallback("http://127.0.0.1/oauth2redirect?state=nope&code=x"));
    // The rejected callbacks must not end the attempt: otherwise anyone who reached the port could
    // break off a sign-in.
    EXPECT_TRUE(OAuth::isPending());

    auto second = session(google());
    // The second sign-in comes from a different session, yet it cancels the first, because there
    // is one pending attempt for the process and not one per session.
    SignedIn in = second->signIn(browse());
    EXPECT_FALSE(in.accessToken.empty());
    EXPECT_EQ(testing::thrownBy<AuthError>([&] { firstResult.get(); }), AuthError(Kind::cancelled));
    // The older attempt's listener is gone with it.
    EXPECT_EQ(testing::plainGet(redirect + "?state=x").status, 0);
}

TEST_F(AuthSessionTest, StopTokenCancelsAWaitingSignIn) {
    auto s = session(google());
    std::stop_source stop;
    EXPECT_EQ(testing::thrownBy<AuthError>([&] {
                  // The comma operator requests the stop and then returns true. The browser thus
                  // counts as opened, and the error can come only from the stop, not from a failed
                  // opener.
                  s->signIn([&](const std::string&) { return stop.request_stop(), true; }, stop.get_token());
              }),
              AuthError(Kind::cancelled));
    EXPECT_FALSE(OAuth::isPending());
}

TEST_F(AuthSessionTest, RotatedStagedSignInIsFoundThroughItsOrigin) {
    // From here on a refresh returns a new refresh token and revokes the one it used.
    fake.setRotateRefreshTokens(true);
    auto s = session(google());
    SignedIn in = s->signIn(browse());
    std::string newer = s->accessToken(true);  // refreshes the staged sign-in, rotating its token
    EXPECT_NE(newer, in.accessToken);
    EXPECT_TRUE(fake.isRevoked(in.refreshToken));

    // "in" still holds the revoked token. commit() must recognise the staged sign-in it came from
    // and store the rotated token, or the account would be left with a dead one.
    s->commit(in);
    std::string stored = store->items().at("google.refreshToken");
    EXPECT_NE(stored, in.refreshToken);
    EXPECT_FALSE(fake.isRevoked(stored));
    EXPECT_EQ(s->accessToken(false), newer);

    SignedIn again = s->signIn(browse());
    s->accessToken(true);
    // This sign-in was staged over the committed one and then rotated, so its token no longer
    // matches either. Once it is discarded, the committed account's token is served again.
    s->discard(again);  // found through its origin too
    EXPECT_EQ(s->accessToken(false), newer);
}

// A refresh of a staged sign-in that finishes after another sign-in was staged must
// not write its tokens over the newer one.
TEST_F(AuthSessionTest, RefreshOfAStagedSignInReplacedMeanwhileLeavesTheNewerOne) {
    auto s = session(google());
    SignedIn older = s->signIn(browse());
    fake.server().stallNext("/token");
    auto refreshed = std::async(std::launch::async, [&] { return s->accessToken(true); });
    ASSERT_TRUE(fake.server().waitForStalled(1));
    // These tokens are made up and the fake never issued them, so "access-b" can come only from
    // the stage() call.
    SignedIn newer{"b@x", "refresh-b", "access-b", clock.now() + 1h};
    s->stage(newer);
    fake.server().releaseStalls();
    // The caller whose refresh was overtaken gets the newer sign-in's token, not the one its own
    // request brought back.
    EXPECT_EQ(refreshed.get(), "access-b");
    EXPECT_EQ(s->accessToken(false), "access-b");
    s->commit(newer);
    EXPECT_EQ(store->items().at("google.refreshToken"), "refresh-b");
    EXPECT_NE(older.refreshToken, "refresh-b");
}

TEST_F(AuthSessionTest, CommitOfAnotherSignInLeavesTheStagedOne) {
    auto s = session(google());
    SignedIn staged{"a@x", "refresh-a", "access-a", clock.now() + 1h};
    SignedIn other{"b@x", "refresh-b", "access-b", clock.now() + 1h};
    // A staged sign-in takes precedence over a committed one. With A staged and B committed, the
    // store holds refresh-b while access-a is served; discarding B changes nothing, and discarding
    // A uncovers access-b.
    s->stage(staged);
    s->commit(other);
    EXPECT_EQ(store->items().at("google.refreshToken"), "refresh-b");
    EXPECT_EQ(s->accessToken(false), "access-a");
    s->discard(other);
    EXPECT_EQ(s->accessToken(false), "access-a");
    s->discard(staged);
    EXPECT_EQ(s->accessToken(false), "access-b");
}

TEST_F(AuthSessionTest, FailedCommitPutsTheItemsBack) {
    store->set("old-refresh", "google.refreshToken");
    store->set("old@x", "google.email");
    auto s = session(google());
    SignedIn in{"new@x", "new-refresh", "new-access", clock.now() + 1h};
    s->stage(in);
    // Only the email write fails, so a refresh token already written must be put back. Otherwise
    // the store would pair the new token with the old address.
    store->failWrites("google.email");
    EXPECT_THROW(s->commit(in), MemorySecretStore::Failure);
    store->failWrites("google.email", false);
    EXPECT_EQ(store->items(), (std::map<std::string, std::string>{{"google.email", "old@x"},
                                                                  {"google.refreshToken", "old-refresh"}}));
    EXPECT_EQ(s->accessToken(false), "new-access");  // still staged
    // The failed commit has already undone itself, so the rollback must find nothing to do. An
    // unchanged write count shows that better than equal contents would.
    int writes = store->writes();
    s->rollback();
    EXPECT_EQ(store->writes(), writes);
}

TEST_F(AuthSessionTest, RollbackAfterCommitToAnEmptyAccountDeletesBoth) {
    auto s = session(google());
    SignedIn in{"new@x", "new-refresh", "new-access", clock.now() + 1h};
    s->commit(in);
    EXPECT_EQ(store->items().size(), 2u);
    // Nothing was stored before the commit, so undoing it means deleting both items rather than
    // restoring values. The access token in memory has an hour left and must go too, or the next
    // call would still serve it.
    s->rollback();
    EXPECT_TRUE(store->items().empty());
    EXPECT_EQ(testing::thrownBy<AuthError>([&] { s->accessToken(false); }), AuthError(Kind::signedOut));
}

TEST_F(AuthSessionTest, RollbackLeavesAnUnreadableItemAlone) {
    store->set("old-refresh", "google.refreshToken");
    auto s = session(google());
    // The commit cannot read what it overwrites, so the earlier value is unknown. The rollback
    // then keeps the new token, since deleting it could lose an account that existed before.
    store->failReads("google.refreshToken");
    s->commit(SignedIn{"", "new-refresh", "a", clock.now() + 1h});
    store->failReads("google.refreshToken", false);
    s->rollback();
    EXPECT_EQ(store->items(), (std::map<std::string, std::string>{{"google.refreshToken", "new-refresh"}}));
}

TEST_F(AuthSessionTest, ConcurrentForcedRefreshesShareOneRequest) {
    storeGrant();
    auto s = session(google(), 60s);
    fake.server().stallNext("/token");
    constexpr int kCallers = 50;
    std::vector<std::future<std::string>> results;
    for (int i = 0; i < kCallers; ++i)
        results.push_back(std::async(std::launch::async, [&] { return s->accessToken(true); }));
    ASSERT_TRUE(fake.server().waitForStalled(1));
    // Everyone else has joined the refresh in flight before it is let go.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (s->refreshWaiting() < kCallers - 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // One caller sends the request and the other 49 wait for it. Releasing earlier would let a
    // late caller start a second forced refresh, and the count of one request would fail by
    // chance.
    ASSERT_EQ(s->refreshWaiting(), size_t(kCallers - 1));
    fake.server().releaseStalls();
    std::set<std::string> tokens;
    for (auto& r : results) tokens.insert(r.get());
    EXPECT_EQ(tokens.size(), 1u);
    EXPECT_TRUE(fake.isValidAccessToken(*tokens.begin()));
    EXPECT_EQ(fake.tokenRequests(), 1u);
    EXPECT_EQ(s->refreshWaiting(), 0u);
}

TEST_F(AuthSessionTest, CachedTokenIsReusedUntilItsLastFiveMinutes) {
    std::string refresh = storeGrant();
    auto s = session(google(), 60s);
    std::string first = s->accessToken(false);
    EXPECT_EQ(s->accessToken(false), first);
    EXPECT_EQ(fake.tokenRequests(), 1u);
    EXPECT_EQ(fake.server().requests("/token")[0].form.at("refresh_token"), refresh);
    EXPECT_EQ(keysOf(fake.server().requests("/token")[0].form),
              (std::vector<std::string>{"client_id", "client_secret", "grant_type", "refresh_token"}));
    // The token lasts 3600 s, so after 3300 s exactly 300 s remain. That boundary already counts
    // as too old, and a second request is made.
    clock.advance(3600s - 300s);
    std::string second = s->accessToken(false);
    EXPECT_NE(second, first);
    EXPECT_EQ(fake.tokenRequests(), 2u);
}

TEST_F(AuthSessionTest, RecheckFollowsTheStoreChangedFromOutside) {
    storeGrant();
    auto s = session(google(), 0s);
    std::string first = s->accessToken(false);
    // The cached token is far from expiring, so only the changed store item can cause the second
    // request. Removing the item likewise ends the session although a valid token is cached.
    std::string replacement = storeGrant();  // another sign-in, made elsewhere
    std::string second = s->accessToken(false);
    EXPECT_NE(second, first);
    EXPECT_EQ(fake.server().requests("/token").back().form.at("refresh_token"), replacement);
    store->remove("google.refreshToken");
    EXPECT_EQ(testing::thrownBy<AuthError>([&] { s->accessToken(false); }), AuthError(Kind::signedOut));
}

TEST_F(AuthSessionTest, SignOutInAnotherProcessIsSeenAtTheNextRecheck) {
    auto folder = home() / "shared-secrets";
    // A file store is needed because the child process cannot see this one's memory.
    auto shared = std::make_shared<testing::FileSecretStore>(folder);
    auto s = session(google(), 60s, shared);
    s->commit(SignedIn{"me@x", fake.grant("gclient"), "access-1", clock.now() + 1h});
    EXPECT_EQ(s->accessToken(false), "access-1");

    // The other process signs the account out of the shared store.
    std::string program = TD_SIGN_OUT_ELSEWHERE, folderText = folder.string();
    // argv takes writable char pointers, so the texts are held in strings that live until the
    // spawn, and the list must end in a null pointer.
    char* argv[] = {program.data(), folderText.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself rather than setting errno, so 0 is the success
    // value.
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit status has a meaning only if the child exited normally, so WIFEXITED is tested
    // first.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    EXPECT_EQ(s->accessToken(false), "access-1");  // trusted until the recheck interval passes
    // Exactly 60 s is enough for a recheck. The token still has 59 minutes, so the sign-out is
    // noticed from the store alone and no token request is made.
    clock.advance(60s);
    EXPECT_EQ(testing::thrownBy<AuthError>([&] { s->accessToken(false); }), AuthError(Kind::signedOut));
    EXPECT_EQ(fake.tokenRequests(), 0u);
}

TEST_F(AuthSessionTest, InvalidGrantDeletesOnlyAnUnchangedItem) {
    storeGrant();
    auto s = session(google(), 60s);
    fake.tokenFailsNext(FakeOAuthServer::TokenFailure::invalidGrant);
    EXPECT_EQ(testing::thrownBy<AuthError>([&] { s->accessToken(false); }), AuthError(Kind::signedOut));
    EXPECT_FALSE(store->items().contains("google.refreshToken"));

    // The clock has not moved, yet the next call must pick up this item: being signed out is not
    // remembered for the recheck interval.
    storeGrant();
    fake.tokenFailsNext(FakeOAuthServer::TokenFailure::invalidGrant, 1, /*stall=*/true);
    auto pending = std::async(std::launch::async, [&] { return s->accessToken(false); });
    ASSERT_TRUE(fake.server().waitForStalled(1));
    // The refusal concerns the token that was sent, not the one stored now. The waiting caller
    // still gets signedOut, but the newer item must survive.
    store->set("newer-sign-in", "google.refreshToken");  // the other process signed in meanwhile
    fake.server().releaseStalls();
    EXPECT_EQ(testing::thrownBy<AuthError>([&] { pending.get(); }), AuthError(Kind::signedOut));
    EXPECT_EQ(store->items().at("google.refreshToken"), "newer-sign-in");
}

TEST_F(AuthSessionTest, RotatedStoredTokenIsWrittenOnlyOverTheOneUsed) {
    fake.setRotateRefreshTokens(true);
    std::string used = storeGrant();
    auto s = session(google(), 60s);
    s->accessToken(false);
    std::string rotated = store->items().at("google.refreshToken");
    EXPECT_NE(rotated, used);
    EXPECT_FALSE(fake.isRevoked(rotated));

    fake.server().stallNext("/token");
    // The cached token is still good, so the refresh has to be forced to reach the stalled
    // endpoint.
    auto pending = std::async(std::launch::async, [&] { return s->accessToken(true); });
    ASSERT_TRUE(fake.server().waitForStalled(1));
    store->set("newer-sign-in", "google.refreshToken");
    fake.server().releaseStalls();
    // The caller still gets its access token; only the write of the rotated refresh token is
    // dropped, because the item is no longer the one that was used.
    EXPECT_FALSE(pending.get().empty());
    EXPECT_EQ(store->items().at("google.refreshToken"), "newer-sign-in");
}

TEST_F(AuthSessionTest, TokenEndpointErrorsPassThrough) {
    storeGrant();
    auto s = session(google(), 60s);
    fake.tokenFailsNext(FakeOAuthServer::TokenFailure::unavailable);
    EXPECT_THROW(s->accessToken(false), DriveError);
    fake.tokenFailsNext(FakeOAuthServer::TokenFailure::otherError);
    EXPECT_EQ(testing::thrownBy<AuthError>([&] { s->accessToken(false); }), AuthError::badResponse("invalid_client"));
    // A refusal that is not OAuth's JSON says what it can: its text, else its status.
    fake.tokenFailsNext(FakeOAuthServer::TokenFailure::plainText);
    EXPECT_EQ(testing::thrownBy<AuthError>([&] { s->accessToken(false); }),
              AuthError::badResponse("bad request: something broke"));
    fake.tokenFailsNext(FakeOAuthServer::TokenFailure::emptyBody);
    EXPECT_EQ(testing::thrownBy<AuthError>([&] { s->accessToken(false); }), AuthError::badResponse("HTTP 400"));
    // Unlike invalid_grant, none of these errors says that the stored token is dead, so the item
    // stays and the next call succeeds with it.
    EXPECT_TRUE(store->items().contains("google.refreshToken"));
    EXPECT_FALSE(s->accessToken(false).empty());
}

TEST_F(AuthSessionTest, StoredCredentialNeedsNoRequest) {
    auto s = session(OAuthProvider::sftp("0000ffff"), 60s);
    EXPECT_EQ(testing::thrownBy<AuthError>([&] { s->accessToken(false); }), AuthError(Kind::signedOut));
    store->set("user@host login", "sftp-0000ffff.refreshToken");
    // For this provider the stored text is itself the credential, so even a forced refresh returns
    // it unchanged and sends nothing.
    EXPECT_EQ(s->accessToken(true), "user@host login");
    EXPECT_EQ(s->accessToken(true), "user@host login");
    EXPECT_TRUE(fake.server().requests().empty());
}

TEST_F(AuthSessionTest, SignOutRevokesWhereTheProviderCan) {
    auto none = session(dropbox());
    none->signOut();  // nothing stored: nothing revoked
    EXPECT_TRUE(fake.server().requests().empty());

    auto s = session(dropbox());
    SignedIn in = s->signIn(browse());
    s->commit(in);
    s->signOut();
    EXPECT_TRUE(store->items().empty());
    EXPECT_EQ(testing::thrownBy<AuthError>([&] { s->accessToken(false); }), AuthError(Kind::signedOut));
    // The request is waited for, so the check does not depend on its having arrived by the time
    // signOut() returns.
    ASSERT_TRUE(fake.server().waitForCount("/2/auth/token/revoke", 1));
    EXPECT_EQ(fake.server().requests("/2/auth/token/revoke")[0].header("Authorization").rfind("Bearer access-", 0), 0u);

    // A store that refuses the change must make signOut() throw, so the caller does not take the
    // account for signed out.
    store->failWrites("dropbox.refreshToken");
    EXPECT_THROW(s->signOut(), MemorySecretStore::Failure);
}

TEST_F(AuthSessionTest, TokenProviderKeepsTheSessionAlive) {
    storeGrant();
    // The temporary session pointer is gone after this statement, so the returned function must
    // itself keep the session alive for the call below.
    HTTPRetry::TokenFunction token = session(google())->tokenProvider();
    EXPECT_FALSE(token(false).empty());
}

}  // namespace
}  // namespace tarvel

// The runner's verdicts on the local Google Drive's error answers: retries with
// back-off, one token refresh, signed out, quota and permission refusals, and
// answers that do not decode. Also the whole path with tokens from the OAuth fake.
#include "DriveClientFixture.h"

#include "CloudAccess/AuthSession.h"
#include "fakes/FakeOAuthServer.h"
#include "fakes/MemorySecretStore.h"

#include <cerrno>

namespace tarvel::testing {
namespace {

using namespace std::chrono_literals;
using Kind = DriveError::Kind;

const std::string kFiles = "/drive/v3/files";

class DriveClientRetryTest : public DriveClientFixture {};

TEST_F(DriveClientRetryTest, RetryableAnswersAreSentAgainWithBackOff) {
    struct Case {
        int status;
        std::string reason;
    };
    const Case cases[] = {{503, "backendError"}, {500, "internalError"}, {429, "rateLimitExceeded"},
                          {403, "rateLimitExceeded"}, {403, "userRateLimitExceeded"}};
    std::string folder = drive.addFolder({.name = "f"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        size_t sends = requests(kFiles).size();
        size_t sleeps = clock.sleeps().size();
        drive.failNext(kFiles, c.status, c.reason, "try later", 1, 2);
        EXPECT_NO_THROW(client->list(folder, std::nullopt));
        EXPECT_EQ(requests(kFiles).size() - sends, 3u);
        auto waits = clock.sleeps();
        ASSERT_EQ(waits.size() - sleeps, 2u);
        EXPECT_GE(waits[sleeps], 1s);
        EXPECT_LT(waits[sleeps], 2s);
        EXPECT_GE(waits[sleeps + 1], 2s);
        EXPECT_LT(waits[sleeps + 1], 3s);
    }

    // Eight sends, then the last answer's error with Google's reason and message.
    drive.failNext(kFiles, 503, "backendError", "Backend Error", std::nullopt, 8);
    DriveError e = driveErrorOf([&] { client->list(folder, std::nullopt); });
    EXPECT_EQ(e, DriveError::http(503, "backendError", "Backend Error"));
    EXPECT_EQ(e.errorDescription(), "your cloud answered with an error (503: backend error). please try again.");
}

TEST_F(DriveClientRetryTest, RefusalsFailAtOnce) {
    std::string theirs = drive.addFile({.name = "theirs", .ownedByMe = false});
    DriveError e = driveErrorOf([&] { client->update(theirs, "x", {}, {}, std::nullopt); });
    EXPECT_EQ(e, DriveError::http(403, "insufficientFilePermissions",
                                  "The user does not have sufficient permissions for this file."));
    EXPECT_EQ(e.posixCode(), EACCES);
    EXPECT_EQ(requests(kFiles + "/" + theirs).size(), 1u);

    drive.failNext(kFiles, 403, "storageQuotaExceeded", "The user's Drive storage quota has been exceeded.");
    EXPECT_EQ(driveErrorOf([&] { client->createFolder("x", std::nullopt, std::nullopt); }), DriveError(Kind::quotaExceeded));
    drive.failNext(kFiles, 501, "notImplemented", "Not Implemented");
    EXPECT_EQ(driveErrorOf([&] { client->createFolder("x", std::nullopt, std::nullopt); }).status(), 501);
    EXPECT_TRUE(clock.sleeps().empty());

    // The server's own refusal of a malformed selection reaches the caller intact.
    drive.failNext(kFiles, 400, "invalidParameter", "Invalid field selection sizee");
    EXPECT_EQ(driveErrorOf([&] { client->list("x", std::nullopt); }),
              DriveError::http(400, "invalidParameter", "Invalid field selection sizee"));
}

TEST_F(DriveClientRetryTest, AnswersThatDoNotDecodeAreInvalid) {
    std::string id = drive.addFile({.name = "f"});
    const std::string path = kFiles + "/" + id;
    for (const char* body : {"not json", R"({"id":"x","name":"n"})", R"({"id":1,"name":"n","mimeType":"m"})", "[]"}) {
        SCOPED_TRACE(body);
        drive.server().failNext(path, {.status = 200, .body = body});
        EXPECT_EQ(driveErrorOf([&] { client->get(id); }), DriveError(Kind::invalidResponse));
    }
    drive.server().failNext(path, {.status = 404, .body = "<html>gone</html>", .contentType = "text/html"});
    EXPECT_EQ(driveErrorOf([&] { client->get(id); }), DriveError(Kind::notFound));
    drive.server().failNext("/drive/v3/about", {.status = 200, .body = R"({"user":{"emailAddress":"a"}})"});
    EXPECT_EQ(driveErrorOf([&] { client->about(); }), DriveError(Kind::invalidResponse));
}

TEST_F(DriveClientRetryTest, A401RefreshesTheTokenOnceThenSignsOut) {
    drive.rejectToken("fake-access-token");
    drive.acceptToken("fresh");
    token = "stale";
    std::string folder = drive.addFolder({.name = "f"});
    // The server accepts only the refreshed token.
    auto refreshing = std::make_unique<DriveClient>(
        session,
        [this](bool force) {
            ++tokenCalls;
            if (force) ++forcedRefreshes;
            return force ? std::string("fresh") : token;
        },
        false, DriveClient::Options{drive.baseURL(), &clock});
    EXPECT_NO_THROW(refreshing->list(folder, std::nullopt));
    EXPECT_EQ(forcedRefreshes, 1);
    auto sent = requests(kFiles);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer stale");
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer fresh");

    // A token the server never accepts: two sends, then signed out.
    drive.rejectToken("fresh");
    EXPECT_EQ(driveErrorOf([&] { refreshing->list(folder, std::nullopt); }), DriveError(Kind::signedOut));
    EXPECT_EQ(requests(kFiles).size(), 4u);
    EXPECT_TRUE(clock.sleeps().empty());
}

// The local OAuth server with one desktop client, and token sessions holding its
// grants.
class DriveClientOAuthTest : public ::testing::Test {
protected:
    DriveClientOAuthTest() { oauth.addClient({"desktop-client", "", {"http://127.0.0.1/oauth2redirect"}}); }

    // A drive that accepts the access tokens the OAuth server hands out.
    FakeGoogleDrive::Options acceptingItsTokens() {
        FakeGoogleDrive::Options options;
        options.acceptToken = [this](const std::string& t) { return oauth.isValidAccessToken(t); };
        return options;
    }
    // A session whose stored grant (in `keychain`) is a fresh one.
    std::shared_ptr<AuthSession> signedIn(HttpSession& http, Clock& clock = Clock::system()) {
        OAuthProvider provider;
        provider.name = "google";
        provider.clientID = "desktop-client";
        provider.tokenURL = oauth.baseURL() + "/token";
        keychain->set(oauth.grant("desktop-client"), "google.refreshToken");
        return std::make_shared<AuthSession>(provider, keychain, http, Duration(60s), clock);
    }

    ManualClock serverClock;  // declared before the server, which reads it
    FakeOAuthServer oauth;
    std::shared_ptr<MemorySecretStore> keychain = std::make_shared<MemorySecretStore>();
};

TEST_F(DriveClientOAuthTest, TokensFromTheOAuthServerOpenTheDrive) {
    FakeGoogleDrive drive(acceptingItsTokens());
    FakeGoogleDrive::Options strict;
    strict.acceptToken = [](const std::string&) { return false; };
    FakeGoogleDrive closed(strict);
    HttpSession http{HttpSession::Options{}};
    auto account = signedIn(http);
    DriveClient client(http, account->tokenProvider(), false, DriveClient::Options{drive.baseURL()});

    DriveFile root = client.findOrCreateRoot(true);
    EXPECT_EQ(client.findOrCreateRoot(true).id, root.id);
    EXPECT_EQ(oauth.tokenRequests(), 1u) << "one access token serves every request";

    // With the grant revoked, the 401 forces a refresh that the OAuth server refuses.
    keychain->remove("google.refreshToken");
    DriveClient refused(http, account->tokenProvider(), false, DriveClient::Options{closed.baseURL()});
    try {
        refused.about();
        ADD_FAILURE() << "a refused token was accepted";
    } catch (const DriveError& e) {
        EXPECT_EQ(e, DriveError(Kind::signedOut));
    }
}

// The drive refuses an access token whose hour is over by its clock although the
// client still counts it valid: the 401 brings one refresh, and the request goes on.
TEST_F(DriveClientOAuthTest, AnExpiredTokenIsRefreshedOnTheFirst401) {
    oauth.setClock(&serverClock);
    FakeGoogleDrive drive(acceptingItsTokens());
    HttpSession http{HttpSession::Options{}};
    ManualClock clientClock;
    auto account = signedIn(http, clientClock);
    DriveClient client(http, account->tokenProvider(), false, DriveClient::Options{drive.baseURL()});

    DriveFile root = client.findOrCreateRoot(true);
    EXPECT_EQ(oauth.tokenRequests(), 1u);
    const std::string path = "/drive/v3/files/" + root.id;
    const size_t before = drive.server().requests(path).size();
    serverClock.advance(std::chrono::hours(1));
    EXPECT_EQ(client.get(root.id).id, root.id);
    EXPECT_EQ(oauth.tokenRequests(), 2u);
    auto sent = drive.server().requests(path);
    ASSERT_EQ(sent.size(), before + 2);
    EXPECT_NE(sent[before].header("Authorization"), sent[before + 1].header("Authorization"));
    EXPECT_EQ(client.get(root.id).id, root.id);
    EXPECT_EQ(oauth.tokenRequests(), 2u) << "the fresh token serves the next request";
}

}  // namespace
}  // namespace tarvel::testing

// Adding files picked in another Dropbox app: the callback, the account and the moves,
// against the local Dropbox.
#include "Dropbox/DropboxAdd.h"

#include "CloudAccess/DriveError.h"
#include "CloudAccess/OAuthProvider.h"
#include "fakes/FakeDropbox.h"
#include "fakes/FakeOAuthServer.h"

#include <gtest/gtest.h>

namespace tarvel::testing {
namespace {

using Ids = std::optional<std::vector<std::string>>;

// No value means the URL is not this pick's callback: wrong state, host or scheme, or no URL at
// all. An empty list means it is the callback but carries no ids. Pieces that are not well-formed
// ids are dropped one by one, so "id:a,x,id:b%20c" still yields "id:a". The parameters may also
// follow a "#".
TEST(DropboxAddPicked, ReadsOnlyThisPicksCallback) {
    struct Case {
        std::string url;
        Ids ids;
    } cases[] = {
        {"tarveldrive://add-dropbox?state=S&ids=id:A,id:B", std::vector<std::string>{"id:A", "id:B"}},
        {"tarveldrive://add-dropbox?state=S&ids=id:a,,id:b", std::vector<std::string>{"id:a", "id:b"}},
        {"tarveldrive://add-dropbox?state=S&ids=id:a,x,id:b%20c", std::vector<std::string>{"id:a"}},
        {"tarveldrive://add-dropbox?state=S", std::vector<std::string>{}},
        {"tarveldrive://add-dropbox#state=S&ids=id:F", std::vector<std::string>{"id:F"}},
        {"tarveldrive://add-dropbox?state=T&ids=id:A", std::nullopt},
        {"tarveldrive://add-google?state=S&ids=id:A", std::nullopt},
        {"other://add-dropbox?state=S&ids=id:A", std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(DropboxAdd::picked(c.url, "S"), c.ids) << c.url;
}

TEST(DropboxAddProvider, IsTheFullAccessApp) {
    TDConfig config;
    config.dropboxAppKey = "drive-app";
    config.dropboxFullAppKey = "full-app";
    OAuthProvider p = OAuthProvider::dropboxFull(config);
    // The drive's own provider serves as the reference: both must share the token URL and
    // redirect, and differ in name and client id.
    OAuthProvider base = OAuthProvider::dropbox(config, "");
    EXPECT_EQ(p.name, "dropboxFull");
    EXPECT_EQ(p.clientID, "full-app");
    EXPECT_EQ(p.tokenURL, base.tokenURL);
    EXPECT_EQ(p.redirectURI, base.redirectURI);
    // Compares the whole list in order, so an added scope or a missing item fails here too.
    EXPECT_EQ(p.authItems, (std::vector<std::pair<std::string, std::string>>{
                               {"token_access_type", "offline"},
                               {"scope", "account_info.read files.metadata.read files.content.write"},
                               {"force_reauthentication", "true"}}));
}

// Runs one DropboxAdd through the account lookup, entry lookups and moves, then through its
// failures. The steps build on each other: the clash further down needs the first move to have
// landed.
TEST(DropboxAddMoves, MovesPickedItemsIntoTheDrive) {
    FakeOAuthServer oauth;
    oauth.addClient({"full-app", "", {"https://tarveldrive.com/auth/dropbox"}});
    FakeDropbox::Options options;
    options.email = "other@example.test";
    // Holds a reference to oauth, which is declared before the server and therefore outlives it.
    options.acceptToken = [&oauth](const std::string& t) { return oauth.isValidAccessToken(t); };
    FakeDropbox server(options);
    // The full-access app's own sign-in: a token of its grant, not the drive's.
    std::string refresh = oauth.grant("full-app");
    HttpSession session{HttpSession::Options{}};
    HttpRequest exchange;
    exchange.method = "POST";
    exchange.url = oauth.baseURL() + "/oauth2/token";
    exchange.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    // Trades the refresh token for an access token by hand, since DropboxAdd is given just a
    // callback that returns a token.
    exchange.body = "grant_type=refresh_token&client_id=full-app&refresh_token=" + refresh;
    std::string access = nlohmann::json::parse(session.send(exchange).body)["access_token"];

    DropboxAdd add([&] { return access; }, session, server.apiURL());
    EXPECT_EQ(add.email(), "other@example.test");
    std::string photo = server.addFile("/Photos/Beach.JPG", "jpeg");
    std::string album = server.addFolder("/Photos/Album");
    // The target folder has to exist before the move into it.
    server.addFolder("/Apps/Tarvel Drive/Inbox");

    DropboxAdd::Entry e = add.entry(photo);
    EXPECT_EQ(e, (DropboxAdd::Entry{photo, "Beach.JPG", "/Photos/Beach.JPG", false}));
    EXPECT_TRUE(add.entry(album).isFolder);
    DropboxAdd::Entry moved = add.move(photo, "/Apps/Tarvel Drive/Inbox/Beach.JPG");
    EXPECT_EQ(moved.id, photo);
    EXPECT_EQ(moved.path, "/Apps/Tarvel Drive/Inbox/Beach.JPG");
    // Asks the server as well, so the reply alone cannot satisfy the test; the id stays the same
    // across the move.
    EXPECT_EQ(server.pathDisplay(photo), "/Apps/Tarvel Drive/Inbox/Beach.JPG");

    // A clash is never renamed away; a vanished item is not found.
    server.addFile("/Photos/Beach.JPG", "another");
    // The first move freed this path, so a new file can take it. Its target differs from the moved
    // file in letter case alone, and that already counts as a conflict.
    try {
        add.move(server.entry("/Photos/Beach.JPG")->id, "/Apps/Tarvel Drive/Inbox/beach.jpg");
        ADD_FAILURE();
    } catch (const DriveError& err) {
        EXPECT_EQ(err.status(), 409);
        EXPECT_EQ(err.reason(), "to/conflict/file/..");
    }
    try {
        add.entry("id:gone");
        ADD_FAILURE();
    } catch (const DriveError& err) {
        EXPECT_EQ(err.kind(), DriveError::Kind::notFound);
    }
    // A token the server does not know: one attempt, no refresh.
    DropboxAdd stale([] { return std::string("stale"); }, session, server.apiURL());
    // The callback returns the same unknown token every time, so the 401 has to reach the caller.
    try {
        stale.email();
        ADD_FAILURE();
    } catch (const DriveError& err) {
        EXPECT_EQ(err.status(), 401);
    }
    // One request came from add.email() above and one from the stale token; a retry would make it
    // three.
    EXPECT_EQ(server.count("users/get_current_account"), 2u);
}

}  // namespace
}  // namespace tarvel::testing

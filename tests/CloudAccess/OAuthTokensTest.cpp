/*
 * Checks the OAuth helpers: form encoding, the token POST, scope checks, reading an email from an
 * ID token, and revocation. The POST tests share a fixture with a local fake server. It scripts
 * one answer, posts to it and folds the result, returned or thrown, into one variant, so that
 * successes and both error types can be compared in the same way. The other tests call the helpers
 * directly, and the revocation test starts its own server to show that no request arrives.
 */
#include "CloudAccess/AuthError.h"
#include "CloudAccess/DriveError.h"
#include "CloudAccess/OAuthTokens.h"
#include "Platform/Encoding.h"
#include "fakes/FakeServer.h"

#include <gtest/gtest.h>

#include <variant>

namespace tarvel {
namespace {

using testing::FakeServer;

TEST(OAuthTokensTest, FormEncodingKeepsOnlyUnreservedBytes) {
    // A space must become %20; the plus sign that form encoders often use for it is not accepted
    // here.
    EXPECT_EQ(OAuth::formBody({{"redirect_uri", "https://a.test/x y:z"}}), "redirect_uri=https%3A%2F%2Fa.test%2Fx%20y%3Az");
    EXPECT_EQ(OAuth::formBody({{"code", "AZaz09-._~"}, {"client_id", "id"}}), "code=AZaz09-._~&client_id=id");
    // Letters outside ASCII are encoded byte by byte, never sent raw.
    EXPECT_EQ(OAuth::formBody({{"v", "é+&="}}), "v=%C3%A9%2B%26%3D");
}

// A token endpoint that answers whatever the test scripts next.
class TokenPostTest : public ::testing::Test {
protected:
    TokenPostTest() {
        // Answers only a request that has no scripted fault. No case expects 418, so a post that
        // missed its script fails the test instead of passing by luck.
        server.on("POST", "/t", [](const auto&, httplib::Response& res) { res.status = 418; });
        server.start();
    }
    using Outcome = std::variant<OAuth::TokenResponse, DriveError, AuthError>;
    // Scripts one answer for /t, posts a refresh_token form and returns what came of it: the
    // decoded response, or a caught DriveError or AuthError. Exceptions of other types are not
    // caught here.
    Outcome postAnswering(int status, const std::string& body, const std::string& type = "application/json") {
        server.failNext("/t", FakeServer::Fault{.status = status, .body = body, .contentType = type});
        try {
            return OAuth::post({{"grant_type", "refresh_token"}}, server.baseURL() + "/t", HttpSession::shared());
        } catch (const DriveError& e) {
            return e;
        } catch (const AuthError& e) {
            return e;
        }
    }
    FakeServer server;
};

TEST_F(TokenPostTest, DecodesSuccessfulAnswers) {
    auto ok = postAnswering(200, R"({"access_token":"a","expires_in":3599,"unknown":[1]})");
    // Must stop the test on a mismatch, since std::get on the wrong alternative would throw and
    // hide which error came back.
    ASSERT_TRUE(std::holds_alternative<OAuth::TokenResponse>(ok));
    auto& t = std::get<OAuth::TokenResponse>(ok);
    EXPECT_EQ(t.access_token, "a");
    EXPECT_EQ(t.expires_in, 3599);
    // One check covers all three: the expression is false only when each optional field is empty.
    EXPECT_FALSE(t.refresh_token || t.id_token || t.scope);

    // A fractional lifetime such as 1.5 must survive, so expires_in cannot be read as a whole
    // number.
    auto full = std::get<OAuth::TokenResponse>(
        postAnswering(200, R"({"access_token":"a","expires_in":1.5,"refresh_token":"r","id_token":"i","scope":"s"})"));
    EXPECT_EQ(full.expires_in, 1.5);
    EXPECT_EQ(full.refresh_token, "r");
    EXPECT_EQ(full.scope, "s");

    // The server records requests in order, so back() is the second post above.
    auto request = server.requests("/t").back();
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.body, "grant_type=refresh_token");
}

TEST_F(TokenPostTest, ErrorAnswers) {
    using Kind = DriveError::Kind;
    struct Case {
        int status;
        std::string body;
        std::string type;
        Outcome expected;
    };
    // Only status 200 is decoded as a token: 201 with a good body is still a bad response. An
    // error code in a 400 body decides the kind, with invalid_grant meaning signed out, but 429
    // wins over that same body. Without a code the text itself is the message: cut from 300 to 200
    // characters, a broken UTF-8 byte replaced by U+FFFD, and "HTTP 400" when it is blank.
    const Case cases[] = {
        {200, R"({"access_token":"a"})", "application/json", DriveError(Kind::invalidResponse)},
        {200, R"({"access_token":"a","expires_in":"3600"})", "application/json", DriveError(Kind::invalidResponse)},
        {200, "not json", "text/plain", DriveError(Kind::invalidResponse)},
        {201, R"({"access_token":"a","expires_in":1})", "application/json",
         AuthError::badResponse(R"({"access_token":"a","expires_in":1})")},
        {400, R"({"error":"invalid_grant","error_description":"expired"})", "application/json",
         AuthError(AuthError::Kind::signedOut)},
        {400, R"({"error":"invalid_client","error_description":"x"})", "application/json", AuthError::badResponse("invalid_client")},
        {400, "bad request: something broke", "text/plain", AuthError::badResponse("bad request: something broke")},
        {400, "", "text/plain", AuthError::badResponse("HTTP 400")},
        {400, " \r\n", "text/plain", AuthError::badResponse("HTTP 400")},
        {400, std::string(300, 'x'), "text/html", AuthError::badResponse(std::string(200, 'x'))},
        {400, "caf\xC3", "text/plain", AuthError::badResponse("caf\xEF\xBF\xBD")},
        {429, R"({"error":"invalid_grant"})", "application/json", DriveError::http(429)},
        {503, "<html>", "text/html", DriveError::http(503)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        auto outcome = postAnswering(c.status, c.body, c.type);
        // Comparing the alternatives first makes the std::get calls on the expected value below
        // safe from throwing.
        ASSERT_EQ(outcome.index(), c.expected.index());
        if (auto* e = std::get_if<DriveError>(&outcome)) {
            EXPECT_EQ(*e, std::get<DriveError>(c.expected));
        }
        if (auto* e = std::get_if<AuthError>(&outcome)) {
            EXPECT_EQ(*e, std::get<AuthError>(c.expected));
        }
    }
}

TEST_F(TokenPostTest, TransportErrorsPassThrough) {
    // The status is 200 but the body breaks off early, so this must surface as a transport failure
    // and not as an invalid response.
    server.failNext("/t", FakeServer::Fault{.status = 200, .body = R"({"access_token":"a","expires_in":1})",
                                            .truncateAfter = 5});
    EXPECT_THROW(OAuth::post({}, server.baseURL() + "/t", HttpSession::shared()), TransportError);
}

TEST(OAuthTokensTest, Scopes) {
    OAuthProvider p;
    p.requiredScopes = {"a", "b"};
    // Turns the throw into a yes or no, and also checks that a refusal is missingScope and no
    // other AuthError.
    auto passes = [&](std::optional<std::string> scope) {
        try {
            OAuth::checkScopes(OAuth::TokenResponse{"t", 1, std::nullopt, std::nullopt, scope}, p);
            return true;
        } catch (const AuthError& e) {
            EXPECT_EQ(e, AuthError(AuthError::Kind::missingScope));
            return false;
        }
    };
    EXPECT_TRUE(passes("a b"));
    // The scopes are compared as a set: order and doubled spaces do not matter, but letter case
    // does.
    EXPECT_TRUE(passes("b  a"));
    // An absent scope field passes, while an empty one, tested last, grants nothing and fails.
    EXPECT_TRUE(passes(std::nullopt));
    EXPECT_FALSE(passes("a"));
    EXPECT_FALSE(passes("A b"));
    EXPECT_FALSE(passes(""));
}

TEST(OAuthTokensTest, EmailFromIDToken) {
    // Only the middle part carries data; the header and the signature are fillers.
    auto token = [](const std::string& payload) { return base64urlEncode("{}") + "." + base64urlEncode(payload) + ".sig"; };
    EXPECT_EQ(OAuth::emailFromIDToken(token(R"({"email":"me@example.test","sub":"1"})")), "me@example.test");
    // A payload of a length that needs padding back.
    EXPECT_EQ(OAuth::emailFromIDToken(token(R"({"email":"a@b.c"})")), "a@b.c");
    // Unusable input gives nullopt instead of an exception: an email that is not text, a payload
    // that is an array, a token without dots, a middle part that is not base64url, and an empty
    // token.
    EXPECT_EQ(OAuth::emailFromIDToken(token(R"({"email":7})")), std::nullopt);
    EXPECT_EQ(OAuth::emailFromIDToken(token(R"(["email"])")), std::nullopt);
    EXPECT_EQ(OAuth::emailFromIDToken(base64urlEncode(R"({"email":"a@b.c"})")), std::nullopt);
    EXPECT_EQ(OAuth::emailFromIDToken("x.!!!.y"), std::nullopt);
    EXPECT_EQ(OAuth::emailFromIDToken(""), std::nullopt);
}

TEST(OAuthTokensTest, RevokeWithoutEndpointSendsNothing) {
    FakeServer server;
    // This route would record a revocation wrongly sent to the token URL, the only endpoint the
    // provider is given.
    server.on("POST", "/token", [](const auto&, httplib::Response& res) { res.status = 500; });
    server.start();
    OAuthProvider p;
    p.tokenURL = server.baseURL() + "/token";
    OAuth::revoke("r", p, HttpSession::shared());
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace tarvel

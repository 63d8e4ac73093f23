// A local OAuth 2.0 authorization and token server for tests, on a FakeServer. It
// serves Google's and Dropbox's paths at once (point every provider URL at
// baseURL()):
//   GET  /o/oauth2/v2/auth, /oauth2/authorize   authorization: checks the client, the
//        redirect (a registered address; for a loopback entry any port), response_type
//        "code", the S256 challenge and the state; answers 302 to the redirect with a
//        one-time code and the state (or error=access_denied after denyNext()).
//   POST /token, /oauth2/token   code exchange (PKCE: S256 of the verifier must equal
//        the challenge; same client and redirect as the authorization; the client's
//        secret exactly when it has one) and refresh (rotating the refresh token when
//        asked). Unknown or revoked grants get 400 {"error":"invalid_grant"}.
//   POST /2/auth/token/revoke    revokes the grant of the bearer access token.
// Error answers of the token endpoint are injected with tokenFailsNext(). Access
// tokens expire after their lifetime by the server's clock (setClock), which may run
// ahead of a client's. Every request is logged by the FakeServer. Thread-safe.
#pragma once

#include "Platform/Clock.h"
#include "fakes/FakeServer.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarvel::testing {

class FakeOAuthServer {
public:
    struct Client {
        std::string id;
        std::string secret;                  // empty: the client must send none
        std::vector<std::string> redirects;  // "http://127.0.0.1/<path>" allows any loopback port
    };

    // What the token endpoint answers instead of tokens.
    enum class TokenFailure { invalidGrant, otherError, tooManyRequests, unavailable, plainText, emptyBody };

    FakeOAuthServer();
    // Stops answering before the grants and tokens go: a request still being served
    // reads them.
    ~FakeOAuthServer();
    FakeOAuthServer(const FakeOAuthServer&) = delete;
    FakeOAuthServer& operator=(const FakeOAuthServer&) = delete;
    FakeServer& server() { return server_; }
    std::string baseURL() const { return server_.baseURL(); }

    void addClient(Client client);
    // The e-mail put into id tokens; none: no id token.
    void setEmail(std::optional<std::string> email);
    // The "scope" of token answers; none: no scope field.
    void setGrantedScope(std::optional<std::string> scope);
    void setRotateRefreshTokens(bool rotate);
    void setIssueRefreshToken(bool issue);
    void setAccessTokenLifetime(int seconds);
    // The clock access tokens expire by (the system clock until set); must outlive
    // the server.
    void setClock(const Clock* clock);
    // The next authorization answers error=access_denied.
    void denyNext();
    // The next `times` token requests get this answer.
    void tokenFailsNext(TokenFailure failure, int times = 1, bool stall = false);

    // A grant made without a sign-in; returns its refresh token.
    std::string grant(const std::string& clientId);
    bool isRevoked(const std::string& refreshToken) const;
    // Issued, not past its lifetime, and of a grant that is not revoked.
    bool isValidAccessToken(const std::string& accessToken) const;
    size_t tokenRequests() const;  // both token paths

    // The token and revoke endpoints' answers, for a fake that serves them on a host of
    // its own (Dropbox's token endpoint lives on its API host).
    void token(const FakeServer::Request& r, httplib::Response& res);
    void revoke(const FakeServer::Request& r, httplib::Response& res);

private:
    struct Code {
        std::string clientId;
        std::string redirect;
        std::string challenge;
    };
    struct Grant {
        std::string clientId;
        bool revoked = false;
    };

    void authorize(const FakeServer::Request& r, httplib::Response& res);
    bool redirectAllowed(const Client& client, const std::string& redirect) const;
    std::string issueTokens(const std::string& refreshToken, bool includeRefresh);  // REQUIRES: mutex_ held
    std::string fresh(const char* prefix);                                          // REQUIRES: mutex_ held

    FakeServer server_;
    mutable std::mutex mutex_;
    std::map<std::string, Client> clients_;
    std::map<std::string, Code> codes_;
    std::map<std::string, Grant> grants_;               // by refresh token
    struct Access {
        std::string refreshToken;
        SystemTime expiresAt;
    };
    std::map<std::string, Access> accessTokens_;
    const Clock* clock_ = &Clock::system();
    std::optional<std::string> email_ = "user@example.test";
    std::optional<std::string> scope_;
    bool rotate_ = false;
    bool issueRefresh_ = true;
    int lifetime_ = 3600;
    bool denyNext_ = false;
    uint64_t counter_ = 0;
};

}  // namespace tarvel::testing

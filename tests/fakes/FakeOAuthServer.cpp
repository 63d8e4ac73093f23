/*
 * Plays an OAuth 2.0 provider in memory: an authorization request leaves a one-time code, the
 * token handler trades it for a grant and an access token, and later refreshes and revocations
 * work on that grant. Grants are keyed by refresh token and access tokens point back to them by
 * that key, so revoking a grant also ends the access tokens issued under it. Handlers run on the
 * server's threads while a test calls the setters and queries, so both sides lock the same mutex.
 * Injected token failures bypass these handlers: the underlying server answers them itself.
 */
#include "fakes/FakeOAuthServer.h"

#include "Platform/Encoding.h"
#include "Platform/Url.h"

#include <nlohmann/json.hpp>

namespace tarvel::testing {

namespace {

void jsonAnswer(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// Returns void so that a handler can refuse and leave in one statement. The status is 400 for
// every OAuth error, invalid_client included.
void oauthError(httplib::Response& res, const std::string& error, const std::string& description) {
    jsonAnswer(res, 400, {{"error", error}, {"error_description", description}});
}

// PKCE allows 43 to 128 characters from the unreserved set. The loop variable is unsigned because
// std::isalnum is undefined for negative values, which a plain char may hold for bytes above 127.
bool validVerifier(const std::string& v) {
    if (v.size() < 43 || v.size() > 128) return false;
    for (unsigned char c : v)
        if (!std::isalnum(c) && c != '-' && c != '.' && c != '_' && c != '~') return false;
    return true;
}

}  // namespace

FakeOAuthServer::FakeOAuthServer() {
    for (const char* path : {"/o/oauth2/v2/auth", "/oauth2/authorize"})
        server_.on("GET", path, [this](const auto& r, auto& res) { authorize(r, res); });
    for (const char* path : {"/token", "/oauth2/token"})
        server_.on("POST", path, [this](const auto& r, auto& res) { token(r, res); });
    server_.on("POST", "/2/auth/token/revoke", [this](const auto& r, auto& res) { revoke(r, res); });
    // Comes last, so no request can arrive before its route is registered.
    server_.start();
}

// server_ is declared before the maps and so is destroyed after them; leaving the stop to its own
// destructor would let handlers run on maps already gone.
FakeOAuthServer::~FakeOAuthServer() { server_.stop(); }

void FakeOAuthServer::addClient(Client client) {
    std::lock_guard lock(mutex_);
    // std::move is only a cast here, so client.id is still intact when it is read as the key.
    // Adding the same id again replaces the client.
    clients_[client.id] = std::move(client);
}

void FakeOAuthServer::setEmail(std::optional<std::string> email) {
    std::lock_guard lock(mutex_);
    email_ = std::move(email);
}

void FakeOAuthServer::setGrantedScope(std::optional<std::string> scope) {
    std::lock_guard lock(mutex_);
    scope_ = std::move(scope);
}

void FakeOAuthServer::setRotateRefreshTokens(bool rotate) {
    std::lock_guard lock(mutex_);
    rotate_ = rotate;
}

void FakeOAuthServer::setIssueRefreshToken(bool issue) {
    std::lock_guard lock(mutex_);
    issueRefresh_ = issue;
}

void FakeOAuthServer::setAccessTokenLifetime(int seconds) {
    std::lock_guard lock(mutex_);
    // Applies to tokens issued from now on; those already out keep the expiry computed when they
    // were issued.
    lifetime_ = seconds;
}

void FakeOAuthServer::setClock(const Clock* clock) {
    std::lock_guard lock(mutex_);
    clock_ = clock;
}

void FakeOAuthServer::denyNext() {
    std::lock_guard lock(mutex_);
    // Used up only by an authorization that passes all its checks; a refused request leaves it
    // set.
    denyNext_ = true;
}

void FakeOAuthServer::tokenFailsNext(TokenFailure failure, int times, bool stall) {
    FakeServer::Fault fault;
    fault.times = times;
    fault.stall = stall;
    switch (failure) {
        case TokenFailure::invalidGrant:
            fault.status = 400;
            fault.body = R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})";
            break;
        case TokenFailure::otherError:
            fault.status = 400;
            fault.body = R"({"error":"invalid_client","error_description":"The OAuth client was not found."})";
            break;
        case TokenFailure::tooManyRequests:
            fault.status = 429;
            // The error name is the one for a lost grant but the status is 429, so a client that
            // looks only at the name would mistake throttling for a revoked sign-in.
            fault.body = R"({"error":"invalid_grant"})";
            break;
        case TokenFailure::unavailable:
            fault.status = 503;
            fault.body = "<html>unavailable</html>";
            fault.contentType = "text/html";
            break;
        case TokenFailure::plainText:
            fault.status = 400;
            fault.body = "bad request: something broke";
            fault.contentType = "text/plain";
            break;
        case TokenFailure::emptyBody:
            fault.status = 400;
            fault.body = "";
            fault.contentType = "text/plain";
            break;
    }
    // Each path gets its own copy with its own count: with times = 2, /token and /oauth2/token can
    // each give this answer twice.
    for (const char* path : {"/token", "/oauth2/token"}) server_.failNext(path, fault);
}

// The client id is not checked here, but token() refreshes the grant only for a registered client
// with this same id.
std::string FakeOAuthServer::grant(const std::string& clientId) {
    std::lock_guard lock(mutex_);
    std::string refresh = fresh("refresh");
    grants_[refresh] = Grant{clientId};
    return refresh;
}

bool FakeOAuthServer::isRevoked(const std::string& refreshToken) const {
    std::lock_guard lock(mutex_);
    auto it = grants_.find(refreshToken);
    // An unknown token also gives false, so false does not mean that the token is usable.
    return it != grants_.end() && it->second.revoked;
}

bool FakeOAuthServer::isValidAccessToken(const std::string& accessToken) const {
    std::lock_guard lock(mutex_);
    auto it = accessTokens_.find(accessToken);
    // The expiry instant itself counts as expired: a token issued at second 0 with a lifetime of
    // 3600 is invalid from second 3600.
    if (it == accessTokens_.end() || clock_->now() >= it->second.expiresAt) return false;
    auto g = grants_.find(it->second.refreshToken);
    return g != grants_.end() && !g->second.revoked;
}

size_t FakeOAuthServer::tokenRequests() const { return server_.count("/token") + server_.count("/oauth2/token"); }

// One counter serves all prefixes, so a first sign-in yields code-1, refresh-2 and access-3.
std::string FakeOAuthServer::fresh(const char* prefix) { return std::string(prefix) + "-" + std::to_string(++counter_); }

bool FakeOAuthServer::redirectAllowed(const Client& client, const std::string& redirect) const {
    auto given = Url::parse(redirect);
    // Comes before the comparison with the list, so an address that does not parse is refused even
    // if it is registered.
    if (!given) return false;
    for (const auto& allowed : client.redirects) {
        if (allowed == redirect) return true;
        auto a = Url::parse(allowed);
        // Loopback redirects may use any port (RFC 8252).
        if (a && a->scheme == "http" && a->host == "127.0.0.1" && !a->port && given->scheme == "http" &&
            given->host == "127.0.0.1" && given->port && given->path == a->path && !given->query)
            return true;
    }
    return false;
}

void FakeOAuthServer::authorize(const FakeServer::Request& r, httplib::Response& res) {
    auto param = [&](const char* name) {
        auto it = r.query.find(name);
        return it == r.query.end() ? std::string() : it->second;
    };
    std::lock_guard lock(mutex_);
    auto client = clients_.find(param("client_id"));
    if (client == clients_.end()) return oauthError(res, "invalid_client", "unknown client");
    const std::string redirect = param("redirect_uri");
    // A bad redirect is never followed (that would hand a code to a stranger).
    if (!redirectAllowed(client->second, redirect)) return oauthError(res, "redirect_uri_mismatch", "redirect not registered");
    if (param("response_type") != "code") return oauthError(res, "unsupported_response_type", "code only");
    // A SHA-256 hash has 32 bytes, which is 43 characters in base64url without padding.
    if (param("code_challenge_method") != "S256" || param("code_challenge").size() != 43)
        return oauthError(res, "invalid_request", "an S256 challenge is required");
    const std::string state = param("state");
    if (state.empty()) return oauthError(res, "invalid_request", "state is required");

    std::string answer;
    if (denyNext_) {
        denyNext_ = false;
        answer = buildQuery({{"error", "access_denied"}, {"state", state}});
    } else {
        std::string code = fresh("code");
        // Keeps what token() later compares: the client, the exact redirect and the challenge.
        codes_[code] = Code{client->first, redirect, param("code_challenge")};
        answer = buildQuery({{"code", code}, {"state", state}});
    }
    res.status = 302;
    res.set_header("Location", redirect + "?" + answer);
}

std::string FakeOAuthServer::issueTokens(const std::string& refreshToken, bool includeRefresh) {
    std::string access = fresh("access");
    // The expiry follows clock_, while the client is told only the number of seconds and measures
    // them by its own clock.
    accessTokens_[access] = Access{refreshToken, clock_->now() + std::chrono::seconds(lifetime_)};
    nlohmann::json body = {{"access_token", access}, {"expires_in", lifetime_}, {"token_type", "Bearer"}};
    if (includeRefresh) body["refresh_token"] = refreshToken;
    if (scope_) body["scope"] = *scope_;
    if (email_) {
        nlohmann::json claims = {{"email", *email_}, {"sub", "1"}};
        // Has the three-part shape of a JWT, but the signature is a fixed word, so only a client
        // that reads the claims without verifying them can use it.
        body["id_token"] = base64urlEncode(R"({"alg":"none"})") + "." + base64urlEncode(claims.dump()) + ".sig";
    }
    return body.dump();
}

void FakeOAuthServer::token(const FakeServer::Request& r, httplib::Response& res) {
    auto field = [&](const char* name) -> std::optional<std::string> {
        auto it = r.form.find(name);
        if (it == r.form.end()) return std::nullopt;
        return it->second;
    };
    if (!r.header("Content-Type").starts_with("application/x-www-form-urlencoded"))
        return oauthError(res, "invalid_request", "form body expected");
    std::lock_guard lock(mutex_);
    auto client = clients_.find(field("client_id").value_or(""));
    if (client == clients_.end()) return oauthError(res, "invalid_client", "unknown client");
    auto secret = field("client_secret");
    // For a client without a secret, even an empty client_secret field is refused. For one with a
    // secret, a missing field compares unequal and is refused too.
    if (client->second.secret.empty() ? secret.has_value() : secret != client->second.secret)
        return oauthError(res, "invalid_client", "wrong client secret");

    const std::string grantType = field("grant_type").value_or("");
    if (grantType == "authorization_code") {
        auto code = codes_.find(field("code").value_or(""));
        // A code presented by the wrong client is refused before the erase below, so its owner can
        // still redeem it.
        if (code == codes_.end() || code->second.clientId != client->first)
            return oauthError(res, "invalid_grant", "unknown or used code");
        // Copied because the erase invalidates the iterator, and the checks below still need the
        // redirect and the challenge.
        Code issued = code->second;
        codes_.erase(code);  // one use, even when the exchange fails below
        if (field("redirect_uri") != issued.redirect) return oauthError(res, "invalid_grant", "redirect differs");
        auto verifier = field("code_verifier").value_or("");
        if (!validVerifier(verifier) || base64urlEncode(sha256(verifier)) != issued.challenge)
            return oauthError(res, "invalid_grant", "code verifier does not match");
        std::string refresh = fresh("refresh");
        // Recorded even when the refresh token is withheld from the answer, because the access
        // token is valid only while its grant exists.
        grants_[refresh] = Grant{client->first};
        res.set_content(issueTokens(refresh, issueRefresh_), "application/json");
        return;
    }
    if (grantType == "refresh_token") {
        auto grant = grants_.find(field("refresh_token").value_or(""));
        if (grant == grants_.end() || grant->second.revoked || grant->second.clientId != client->first)
            return oauthError(res, "invalid_grant", "token expired or revoked");
        std::string refresh = grant->first;
        // Rotation revokes the old grant, so its access tokens end with it: after refresh-2
        // becomes refresh-4, access-3 is no longer valid. Without rotation the answer carries no
        // refresh token and the client keeps using the one it has.
        if (rotate_) {
            grant->second.revoked = true;
            refresh = fresh("refresh");
            grants_[refresh] = Grant{client->first};
        }
        res.set_content(issueTokens(refresh, rotate_), "application/json");
        return;
    }
    oauthError(res, "unsupported_grant_type", grantType);
}

void FakeOAuthServer::revoke(const FakeServer::Request& r, httplib::Response& res) {
    std::string auth = r.header("Authorization");
    std::lock_guard lock(mutex_);
    // The lookup needs the lock taken above. The prefix is matched case-sensitively, and 7 is its
    // length including the space.
    auto access = auth.starts_with("Bearer ") ? accessTokens_.find(auth.substr(7)) : accessTokens_.end();
    if (access == accessTokens_.end() || clock_->now() >= access->second.expiresAt) {
        jsonAnswer(res, 401, {{"error_summary", "invalid_access_token/"}});
        return;
    }
    // The entry is already there, since grants are marked revoked but not erased; the subscript
    // does not create one.
    grants_[access->second.refreshToken].revoked = true;
    res.set_content("null", "application/json");
}

}  // namespace tarvel::testing

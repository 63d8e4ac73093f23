// The client side of an OAuth 2.0 token endpoint, shared by every account's token
// session: one form POST through which every token request goes, the code exchange
// and the refresh built on it, the check that a sign-in was granted the scopes the
// provider requires, the e-mail address of an OpenID Connect id token, and the
// background revocation of a grant at sign-out.
//
// Form values are percent-encoded byte by byte (everything outside A-Z a-z 0-9 - . _ ~).
// Nothing here retries or logs: tokens and codes never reach the log. Stateless; safe
// from any thread.
#pragma once

#include "CloudAccess/OAuthProvider.h"
#include "Platform/HttpSession.h"

#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace tarvel::OAuth {

// A successful token answer; field names are the JSON keys.
struct TokenResponse {
    std::string access_token;
    double expires_in = 0;  // seconds; any JSON number
    std::optional<std::string> refresh_token;
    std::optional<std::string> id_token;
    std::optional<std::string> scope;  // granted scopes, separated by spaces
};

// Field name and value; the order of the fields carries no meaning.
using Form = std::vector<std::pair<std::string, std::string>>;

// "name=value&..." with each value percent-encoded and the names as they are.
std::string formBody(const Form& form);

// POSTs the form to `url` and reads the answer. Throws: the session's TransportError
// unchanged; DriveError invalidResponse for a 200 whose body does not decode;
// DriveError http(status) for 429 and 5xx; AuthError signedOut for the error
// "invalid_grant"; AuthError badResponse with the error text (the body's "error", or
// the whole body) for anything else.
TokenResponse post(const Form& form, const std::string& url, HttpSession& session, std::stop_token stop = {});

// The authorization-code exchange: code, code_verifier, client_id,
// grant_type "authorization_code", redirect_uri (and client_secret when the provider
// has one).
TokenResponse exchangeCode(const std::string& code, const std::string& verifier, const std::string& redirectURI,
                           const OAuthProvider& provider, HttpSession& session, std::stop_token stop = {});

// The refresh: refresh_token, client_id, grant_type "refresh_token" (and
// client_secret when the provider has one).
TokenResponse refresh(const std::string& refreshToken, const OAuthProvider& provider, HttpSession& session,
                      std::stop_token stop = {});

// Throws AuthError missingScope when the answer names its scopes and one of the
// provider's required scopes is not among them (exact comparison).
void checkScopes(const TokenResponse& answer, const OAuthProvider& provider);

// The "email" claim of an id token's payload; none when it cannot be read. The
// token's signature is not checked (the address is only shown and stored).
std::optional<std::string> emailFromIDToken(const std::string& idToken);

// Revokes the grant of `refreshToken` at the provider's revocation endpoint (refresh
// for an access token, then POST with it as bearer, 10 s at most). Does nothing for
// providers without one; ignores every failure. Blocks: callers run it on a thread
// of its own.
void revoke(const std::string& refreshToken, const OAuthProvider& provider, HttpSession& session);

}  // namespace tarvel::OAuth

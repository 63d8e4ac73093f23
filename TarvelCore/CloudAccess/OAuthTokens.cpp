/*
 * Talks to the token endpoints: it trades a code or a refresh token for tokens, checks the granted
 * scopes, reads the email from an ID token and revokes a grant. exchangeCode and refresh both
 * build a form and go through post, which sorts the answer into tokens, a DriveError for
 * throttling, server trouble or an unreadable success, and an AuthError for a refusal. revoke
 * calls refresh first, because the revocation request is authorised by a fresh access token.
 */
#include "CloudAccess/OAuthTokens.h"

#include "CloudAccess/AuthError.h"
#include "CloudAccess/DriveError.h"
#include "Platform/Encoding.h"
#include "Platform/Strings.h"
#include "Platform/UnicodeText.h"
#include "Platform/Url.h"
#include "Platform/JsonInput.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tarvel::OAuth {

namespace {

// Accepts an answer whole or not at all. The access token and a numeric lifetime are required; the
// three other fields may be missing or null, but one of another type rejects the answer.
std::optional<TokenResponse> decodeTokens(const std::string& body) {
    auto doc = JsonInput::parseOrDiscarded(body);
    if (!doc.is_object()) return std::nullopt;
    auto access = doc.find("access_token");
    auto expires = doc.find("expires_in");
    if (access == doc.end() || !access->is_string() || expires == doc.end() || !expires->is_number()) return std::nullopt;
    TokenResponse r;
    r.access_token = access->get<std::string>();
    r.expires_in = expires->get<double>();
    for (auto [key, field] : {std::pair{"refresh_token", &r.refresh_token}, std::pair{"id_token", &r.id_token},
                              std::pair{"scope", &r.scope}}) {
        auto it = doc.find(key);
        if (it == doc.end() || it->is_null()) continue;
        if (!it->is_string()) return std::nullopt;
        *field = it->get<std::string>();
    }
    return r;
}

// What a refused token request says, for the user's message: the OAuth error code,
// else the start of the body (a page of any length may come back), else the status.
std::string errorText(const HttpResponse& response) {
    auto doc = JsonInput::parseOrDiscarded(response.body);
    if (doc.is_object()) {
        if (auto e = doc.find("error"); e != doc.end() && e->is_string()) return e->get<std::string>();
    }
    constexpr size_t shownBytes = 200;
    // The cut may fall inside a multi-byte character, so the repair has to come after it.
    std::string text = repairedUTF8(response.body.substr(0, shownBytes));
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return "HTTP " + std::to_string(response.status);
    return text;
}

// Works on its own copy of the form. A provider without a secret sends no client_secret item at
// all, not an empty one.
Form withSecret(Form form, const OAuthProvider& provider) {
    if (!provider.clientSecret.empty()) form.emplace_back("client_secret", provider.clientSecret);
    return form;
}

}  // namespace

// Only values are encoded, so names must already be fit for a form body. The items grant_type
// "refresh_token" and client_id "x" give "grant_type=refresh_token&client_id=x".
std::string formBody(const Form& form) {
    std::string body;
    for (const auto& [name, value] : form) {
        if (!body.empty()) body += '&';
        body += name;
        body += '=';
        body += percentEncode(value);
    }
    return body;
}

TokenResponse post(const Form& form, const std::string& url, HttpSession& session, std::stop_token stop) {
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = formBody(form);
    HttpResponse response = session.send(request, stop);

    if (response.status == 200) {
        if (auto tokens = decodeTokens(response.body)) return *tokens;
        // A 200 without usable tokens is reported as a bad answer, not as a refusal of the
        // account.
        throw DriveError(DriveError::Kind::invalidResponse);
    }
    // Tested before the body is read, so throttling or an outage cannot be taken for a lost
    // sign-in, whatever the body says.
    if (response.status == 429 || response.status >= 500) throw DriveError::http(response.status);
    std::string text = errorText(response);
    // invalid_grant is the standard OAuth code for a grant that is expired, revoked or otherwise
    // not valid, so it becomes signedOut instead of a general error.
    if (text == "invalid_grant") throw AuthError(AuthError::Kind::signedOut);
    throw AuthError::badResponse(text);
}

TokenResponse exchangeCode(const std::string& code, const std::string& verifier, const std::string& redirectURI,
                           const OAuthProvider& provider, HttpSession& session, std::stop_token stop) {
    Form form = {{"code", code},
                 {"code_verifier", verifier},
                 {"client_id", provider.clientID},
                 {"grant_type", "authorization_code"},
                 {"redirect_uri", redirectURI}};
    return post(withSecret(std::move(form), provider), provider.tokenURL, session, stop);
}

TokenResponse refresh(const std::string& refreshToken, const OAuthProvider& provider, HttpSession& session,
                      std::stop_token stop) {
    Form form = {{"refresh_token", refreshToken}, {"client_id", provider.clientID}, {"grant_type", "refresh_token"}};
    return post(withSecret(std::move(form), provider), provider.tokenURL, session, stop);
}

void checkScopes(const TokenResponse& answer, const OAuthProvider& provider) {
    // OAuth lets a server leave the scope out when it granted just what was asked, so a missing
    // scope passes.
    if (!answer.scope) return;
    auto granted = splitNonEmpty(*answer.scope, ' ');
    for (const auto& required : provider.requiredScopes) {
        // Whole pieces are compared, so a longer scope that merely contains the required one does
        // not count.
        if (std::find(granted.begin(), granted.end(), required) == granted.end())
            throw AuthError(AuthError::Kind::missingScope);
    }
}

std::optional<std::string> emailFromIDToken(const std::string& idToken) {
    auto pieces = splitNonEmpty(idToken, '.');
    if (pieces.size() < 2) return std::nullopt;
    std::string payload = pieces[1];
    // An ID token uses the base64url alphabet without padding; both are turned back into plain
    // base64 for the decoder.
    for (char& c : payload) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    // Fills up to a multiple of four: 10 characters get two '=', 12 get none because the outer % 4
    // turns 4 into 0.
    payload.append((4 - payload.size() % 4) % 4, '=');
    auto bytes = base64Decode(payload);
    if (!bytes) return std::nullopt;
    auto doc = JsonInput::parseOrDiscarded(*bytes);
    if (!doc.is_object()) return std::nullopt;
    auto email = doc.find("email");
    if (email == doc.end() || !email->is_string()) return std::nullopt;
    return email->get<std::string>();
}

void revoke(const std::string& refreshToken, const OAuthProvider& provider, HttpSession& session) {
    if (!provider.revokeURL) return;
    try {
        TokenResponse fresh = refresh(refreshToken, provider, session);
        HttpRequest request;
        request.method = "POST";
        request.url = *provider.revokeURL;
        request.headers = {{"Authorization", "Bearer " + fresh.access_token}};

        // The revocation gets 10 s in all; a timer stops it after that.
        std::stop_source limit;
        // Declared after `limit`, so it is destroyed first: its destructor requests the stop and
        // joins while `limit` still exists. A send that returns early therefore wakes the timer at
        // once instead of waiting out the ten seconds.
        std::jthread timer([&limit](std::stop_token done) {
            std::mutex m;
            std::condition_variable_any cv;
            std::unique_lock lock(m);
            // The predicate stays false, so wait_for returns false both at the timeout and when
            // the timer is told to end. The second test tells the two apart, and only a real
            // timeout stops the request.
            if (!cv.wait_for(lock, done, std::chrono::seconds(10), [] { return false; }) && !done.stop_requested())
                limit.request_stop();
        });
        session.send(request, limit.get_token());
    } catch (...) {
        // Nothing to report: the grant stays valid at the provider until it expires.
    }
}

}  // namespace tarvel::OAuth

// The token session of one connected account.
//
// It owns the account's two secrets (the refresh token and the e-mail address, named
// provider name + ".refreshToken" / ".email"), runs the interactive sign-in with PKCE,
// lets a fresh sign-in be used before it replaces the stored one (stage, then commit
// or discard, with rollback of a commit), hands out access tokens (cached, refreshed
// by one request at a time, and re-checked against the secret store every `recheck`
// so that a sign-in or sign-out made by the other process is noticed), and signs the
// account out. For a `stored` provider (SFTP) the refresh-token secret holds the
// credential itself, which is handed out as the access token without any request.
//
// An actor: every operation may be called from any thread. State is guarded by one
// mutex, released around network requests and the web sign-in; after a request the
// state is read again before it is changed. Concurrent callers needing a refresh of
// the stored token share one request. Tokens are never logged.
// REQUIRES: made with std::make_shared (tokenProvider keeps the session alive); the
// HTTP session outlives it and its background revocations.
#pragma once

#include "CloudAccess/HTTPRetry.h"
#include "CloudAccess/OAuth.h"
#include "CloudAccess/OAuthProvider.h"
#include "CloudAccess/SecretStore.h"
#include "Platform/Clock.h"
#include "Platform/HttpSession.h"

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace tarvel {

// A completed sign-in, passed by value.
struct SignedIn {
    std::string email;  // empty when unknown
    std::string refreshToken;
    std::string accessToken;
    SystemTime expiresAt;

    // The expiry of a stored credential, which never expires.
    static SystemTime farFuture() { return SystemTime::max(); }

    friend bool operator==(const SignedIn&, const SignedIn&) = default;
};

class AuthSession : public std::enable_shared_from_this<AuthSession> {
public:
    AuthSession(OAuthProvider provider, std::shared_ptr<const SecretStore> keychain, HttpSession& session,
                Duration recheckStoredToken, Clock& clock = Clock::system());
    AuthSession(const AuthSession&) = delete;
    AuthSession& operator=(const AuthSession&) = delete;

    const OAuthProvider& provider() const { return provider_; }
    const SecretStore& keychain() const { return *keychain_; }

    // The stored e-mail; none when missing, not UTF-8 or unreadable.
    std::optional<std::string> email() const;
    // True when the refresh-token secret exists (a failed read counts as false).
    // Looks only at the store, not at a staged sign-in.
    bool isSignedIn() const;

    // A token function over accessToken, for the cloud clients and the HTTP runner.
    // Keeps this session alive.
    HTTPRetry::TokenFunction tokenProvider();

    // Runs the web sign-in (OAuth::webAuth with `openInBrowser`), exchanges the code,
    // stages and returns the result. Nothing is written to the store. A provider with
    // a loopback redirect gets a listener on 127.0.0.1 for this sign-in only. Throws
    // AuthError (stateMismatch, accessDenied, badResponse, cancelled, missingScope),
    // Cancelled when `stop` came after the redirect, and the token request's errors.
    SignedIn signIn(const OAuth::OpenURL& openInBrowser = OAuth::openInDefaultBrowser, std::stop_token stop = {});

    // Makes `signIn` the staged sign-in (replacing any).
    void stage(const SignedIn& signIn);
    // Writes the staged sign-in when `signIn` belongs to it (else `signIn` itself) to
    // the store, with `email` or the sign-in's own. On a store error the items are put
    // back as they were and the error is thrown.
    void commit(const SignedIn& signIn, const std::optional<std::string>& email = std::nullopt);
    // Undoes the store changes of the last commit; never throws.
    void rollback();
    // Forgets the staged sign-in when `signIn` belongs to it.
    void discard(const SignedIn& signIn);
    // Deletes the account's secrets (throwing the store's errors) and revokes the old
    // grant in the background where the provider has a revocation endpoint.
    void signOut();

    // A bearer token with more than 300 s left: the staged sign-in's, else the cached
    // one, else a fresh one. Throws AuthError signedOut when nothing is stored, and
    // the token request's errors.
    std::string accessToken(bool forceRefresh, std::stop_token stop = {});

    // Callers currently waiting for the refresh in flight (not counting its starter).
    size_t refreshWaiting() const;

private:
    struct Cached {
        std::string token;
        SystemTime expiresAt;
        std::string from;  // SHA-256 of the refresh-token secret it belongs to
        Duration checked;  // uptime of the last comparison with the store
    };
    // Per item: the outer level says whether the read worked, the inner whether the
    // item existed.
    struct Replaced {
        std::optional<std::optional<std::string>> refresh;
        std::optional<std::optional<std::string>> email;
    };

    std::string refreshName() const { return provider_.name + ".refreshToken"; }
    std::string emailName() const { return provider_.name + ".email"; }
    bool belongsToStaged(const SignedIn& signIn) const;  // REQUIRES: mutex_ held
    void rollbackLocked();                               // REQUIRES: mutex_ held
    std::optional<std::optional<std::string>> readSwallowing(const std::string& name) const;
    SystemTime expiry(double expiresIn) const;
    std::string refreshStored();

    const OAuthProvider provider_;
    const std::shared_ptr<const SecretStore> keychain_;
    HttpSession& session_;
    const Duration recheck_;
    Clock& clock_;

    mutable std::mutex mutex_;
    std::optional<Cached> cached_;
    std::optional<SignedIn> staged_;
    std::optional<std::string> stagedOrigin_;
    std::optional<Replaced> replaced_;
    std::optional<std::shared_future<std::string>> refreshing_;
    size_t refreshWaiting_ = 0;
};

}  // namespace tarvel

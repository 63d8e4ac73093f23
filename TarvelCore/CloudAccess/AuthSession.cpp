#include "CloudAccess/AuthSession.h"

#include "CloudAccess/AuthError.h"
#include "CloudAccess/LoopbackListener.h"
#include "CloudAccess/OAuthTokens.h"
#include "Platform/Cancelled.h"
#include "Platform/Encoding.h"
#include "Platform/SecureRandom.h"
#include "Platform/UnicodeText.h"
#include "Platform/Url.h"

#include <thread>

namespace tarvel {

namespace {

using namespace std::chrono_literals;

constexpr auto kMargin = 300s;  // a token is handed out only while more than this is left

// The authorization URL: the provider's with its query replaced by the standard
// items, then the provider's own.
std::string authorizationURL(const OAuthProvider& p, const std::string& redirect, const std::string& challenge,
                             const std::string& state) {
    std::vector<std::pair<std::string, std::string>> items = {
        {"client_id", p.clientID},       {"redirect_uri", redirect},
        {"response_type", "code"},       {"code_challenge", challenge},
        {"code_challenge_method", "S256"}, {"state", state}};
    items.insert(items.end(), p.authItems.begin(), p.authItems.end());
    std::string base = p.authURL.substr(0, p.authURL.find_first_of("?#"));
    return base + "?" + buildQuery(items);
}

}  // namespace

AuthSession::AuthSession(OAuthProvider provider, std::shared_ptr<const SecretStore> keychain, HttpSession& session,
                         Duration recheckStoredToken, Clock& clock)
    : provider_(std::move(provider)),
      keychain_(std::move(keychain)),
      session_(session),
      recheck_(recheckStoredToken),
      clock_(clock) {}

std::optional<std::optional<std::string>> AuthSession::readSwallowing(const std::string& name) const {
    try {
        return keychain_->get(name);
    } catch (...) {
        return std::nullopt;
    }
}

SystemTime AuthSession::expiry(double expiresIn) const {
    // A lifetime beyond ten years (or below zero) is not believed.
    double seconds = std::clamp(expiresIn, 0.0, 10.0 * 365 * 24 * 3600);
    return clock_.now() + std::chrono::duration_cast<SystemTime::duration>(std::chrono::duration<double>(seconds));
}

std::optional<std::string> AuthSession::email() const {
    std::lock_guard lock(mutex_);
    auto item = readSwallowing(emailName());
    if (!item || !*item || !isValidUTF8(**item)) return std::nullopt;
    return **item;
}

bool AuthSession::isSignedIn() const {
    std::lock_guard lock(mutex_);
    auto item = readSwallowing(refreshName());
    return item && *item;
}

HTTPRetry::TokenFunction AuthSession::tokenProvider() {
    return [self = shared_from_this()](bool forceRefresh) { return self->accessToken(forceRefresh); };
}

SignedIn AuthSession::signIn(const OAuth::OpenURL& openInBrowser, std::stop_token stop) {
    const std::string verifier = base64urlEncode(randomBytes(32));
    const std::string state = base64urlEncode(randomBytes(16));

    // A listener of this sign-in alone. The browser is only ever handed its one-time
    // addresses, which send it on to the provider's page: the state and challenge
    // stay off the command line of the program that opens the browser. Google's
    // desktop sign-in also redirects back to it.
    auto listener = std::make_unique<LoopbackListener>([path = provider_.loopbackPath](const std::string& line) {
        auto target = LoopbackListener::getTarget(line);
        if (!path || !target || target->substr(0, target->find('?')) != *path) return false;
        return OAuth::handleCallback("http://127.0.0.1" + *target);
    });
    const std::string redirect =
        provider_.loopbackPath ? provider_.redirectFor(listener->port()) : provider_.redirectURI;

    const std::string url = authorizationURL(provider_, redirect, OAuth::challenge(verifier), state);
    std::string answer = OAuth::webAuth([&listener, &url] { return listener->oneTimeRedirect(url); },
                                        provider_.callbackScheme, state, openInBrowser, stop);
    listener.reset();

    auto items = OAuth::callbackItems(answer);
    auto given = items.find("state");
    if (given == items.end() || given->second != state) throw AuthError(AuthError::Kind::stateMismatch);
    std::string code = OAuth::authCode(items);
    if (stop.stop_requested()) throw Cancelled();

    OAuth::TokenResponse tokens = OAuth::exchangeCode(code, verifier, redirect, provider_, session_, stop);
    OAuth::checkScopes(tokens, provider_);
    if (!tokens.refresh_token) throw AuthError::badResponse("no refresh_token");
    std::string email = tokens.id_token ? OAuth::emailFromIDToken(*tokens.id_token).value_or("") : "";

    SignedIn result{email, *tokens.refresh_token, tokens.access_token, expiry(tokens.expires_in)};
    std::lock_guard lock(mutex_);
    staged_ = result;
    stagedOrigin_ = result.refreshToken;
    return result;
}

void AuthSession::stage(const SignedIn& signIn) {
    std::lock_guard lock(mutex_);
    staged_ = signIn;
    stagedOrigin_ = signIn.refreshToken;
}

bool AuthSession::belongsToStaged(const SignedIn& signIn) const {
    return (staged_ && staged_->refreshToken == signIn.refreshToken) ||
           (stagedOrigin_ && *stagedOrigin_ == signIn.refreshToken);
}

void AuthSession::commit(const SignedIn& signIn, const std::optional<std::string>& email) {
    std::lock_guard lock(mutex_);
    const bool fromStaged = staged_ && belongsToStaged(signIn);
    const SignedIn chosen = fromStaged ? *staged_ : signIn;
    replaced_ = Replaced{readSwallowing(refreshName()), readSwallowing(emailName())};
    try {
        keychain_->set(chosen.refreshToken, refreshName());
        keychain_->set(email.value_or(chosen.email), emailName());
    } catch (...) {
        rollbackLocked();
        throw;
    }
    cached_ = Cached{chosen.accessToken, chosen.expiresAt, sha256(chosen.refreshToken), clock_.uptime()};
    if (fromStaged) {
        staged_.reset();
        stagedOrigin_.reset();
    }
}

void AuthSession::rollback() {
    std::lock_guard lock(mutex_);
    rollbackLocked();
}

void AuthSession::rollbackLocked() {
    if (!replaced_) return;
    Replaced old = std::move(*replaced_);
    replaced_.reset();
    cached_.reset();
    auto restore = [this](const std::optional<std::optional<std::string>>& item, const std::string& name) {
        if (!item) return;  // unreadable before the commit: leave it alone
        try {
            if (*item)
                keychain_->set(**item, name);
            else
                keychain_->remove(name);
        } catch (...) {
        }
    };
    restore(old.refresh, refreshName());
    restore(old.email, emailName());
}

void AuthSession::discard(const SignedIn& signIn) {
    std::lock_guard lock(mutex_);
    if (!belongsToStaged(signIn)) return;
    staged_.reset();
    stagedOrigin_.reset();
}

void AuthSession::signOut() {
    std::optional<std::string> oldToken;
    {
        std::lock_guard lock(mutex_);
        auto item = readSwallowing(refreshName());
        if (item && *item && isValidUTF8(**item)) oldToken = **item;
        cached_.reset();
        staged_.reset();
        stagedOrigin_.reset();
        keychain_->remove(refreshName());
        keychain_->remove(emailName());
    }
    if (oldToken && provider_.revokeURL) {
        std::thread([provider = provider_, token = *oldToken, &session = session_] {
            OAuth::revoke(token, provider, session);
        }).detach();
    }
}

std::string AuthSession::accessToken(bool forceRefresh, std::stop_token stop) {
    std::unique_lock lock(mutex_);

    if (staged_) {
        if ((!provider_.stored && forceRefresh) || staged_->expiresAt - clock_.now() <= kMargin) {
            // Refreshes of a staged sign-in are not shared: each caller sends its own.
            const std::string used = staged_->refreshToken;
            lock.unlock();
            OAuth::TokenResponse answer = OAuth::refresh(used, provider_, session_, stop);
            lock.lock();
            if (staged_ && staged_->refreshToken == used) {
                staged_ = SignedIn{staged_->email, answer.refresh_token.value_or(used), answer.access_token,
                                   expiry(answer.expires_in)};
                return staged_->accessToken;
            }
            lock.unlock();  // committed, discarded or replaced meanwhile
            return accessToken(false, stop);
        }
        return staged_->accessToken;
    }

    if (cached_ && clock_.uptime() - cached_->checked >= recheck_) {
        auto item = readSwallowing(refreshName());
        if (!item || (*item && sha256(**item) == cached_->from))
            cached_->checked = clock_.uptime();
        else
            cached_.reset();  // signed out, or signed in anew, by the other process
    }

    if (!forceRefresh && cached_ && cached_->expiresAt - clock_.now() > kMargin) return cached_->token;

    if (refreshing_) {
        std::shared_future<std::string> running = *refreshing_;
        ++refreshWaiting_;
        lock.unlock();
        running.wait();
        lock.lock();
        --refreshWaiting_;
        lock.unlock();
        return running.get();
    }

    // The refresh is shared by everyone who arrives while it runs, so the caller's
    // stop token does not end it.
    std::promise<std::string> promise;
    std::shared_future<std::string> running = promise.get_future().share();
    refreshing_ = running;
    lock.unlock();
    try {
        promise.set_value(refreshStored());
    } catch (...) {
        promise.set_exception(std::current_exception());
    }
    lock.lock();
    refreshing_.reset();  // only the starter clears it, and only one runs at a time
    lock.unlock();
    return running.get();
}

size_t AuthSession::refreshWaiting() const {
    std::lock_guard lock(mutex_);
    return refreshWaiting_;
}

std::string AuthSession::refreshStored() {
    std::unique_lock lock(mutex_);
    const std::optional<std::string> used = keychain_->get(refreshName());
    if (!used || !isValidUTF8(*used)) throw AuthError(AuthError::Kind::signedOut);

    if (provider_.stored) {
        cached_ = Cached{*used, SignedIn::farFuture(), sha256(*used), clock_.uptime()};
        return *used;
    }

    lock.unlock();
    try {
        OAuth::TokenResponse answer = OAuth::refresh(*used, provider_, session_);
        lock.lock();
        std::string digestSource = *used;
        if (answer.refresh_token) {
            // Write the rotated token only over the one this refresh used; the other
            // process may have signed in anew meanwhile.
            if (keychain_->get(refreshName()) == used) {
                keychain_->set(*answer.refresh_token, refreshName());
                digestSource = *answer.refresh_token;
            }
        }
        cached_ = Cached{answer.access_token, expiry(answer.expires_in), sha256(digestSource), clock_.uptime()};
        return answer.access_token;
    } catch (const AuthError& e) {
        if (e.kind() != AuthError::Kind::signedOut) throw;
        if (!lock.owns_lock()) lock.lock();
        cached_.reset();
        if (keychain_->get(refreshName()) == used) keychain_->remove(refreshName());
        throw AuthError(AuthError::Kind::signedOut);
    }
}

}  // namespace tarvel

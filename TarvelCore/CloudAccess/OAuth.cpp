/*
 * Runs a browser sign-in as a blocking call whose answer arrives from elsewhere. webAuth publishes
 * a Pending in `current`, opens the browser and sleeps on the attempt's Once, which
 * handleCallback, cancelPending, a newer webAuth or the stop token can fill. Whoever takes an
 * attempt out of `current` also calls the observer, so webAuth reports the end only when it
 * removed the attempt itself. Results are delivered after boxMutex is released.
 */
#include "CloudAccess/OAuth.h"

#include "CloudAccess/AuthError.h"
#include "Platform/Browser.h"
#include "Platform/Encoding.h"
#include "Platform/UnicodeText.h"
#include "Platform/Url.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <variant>

namespace tarvel::OAuth {

namespace {

// One attempt's result box: the first result wins, later ones are dropped.
class Once {
public:
    void finish(std::variant<std::string, std::exception_ptr> result) {
        {
            std::lock_guard lock(mutex_);
            if (result_) return;
            result_ = std::move(result);
        }
        done_.notify_all();
    }
    std::string wait() {
        std::unique_lock lock(mutex_);
        // The predicate covers both a result that came before this call and a spurious wakeup.
        done_.wait(lock, [&] { return result_.has_value(); });
        if (auto* url = std::get_if<std::string>(&*result_)) return *url;
        std::rethrow_exception(std::get<std::exception_ptr>(*result_));
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::optional<std::variant<std::string, std::exception_ptr>> result_;
};

struct Pending {
    Address address;
    std::string scheme;
    std::string state;
    std::shared_ptr<Once> once;
};

std::exception_ptr cancelled() { return std::make_exception_ptr(AuthError(AuthError::Kind::cancelled)); }

// The current attempt. `boxMutex` guards `current` and `observer`; it is never held
// while a browser opens, a result is awaited or the observer runs.
std::mutex boxMutex;
std::shared_ptr<Pending> current;
std::shared_ptr<std::function<void()>> observer;

void notifyObserver() {
    // The copy keeps the function alive if setPendingObserver replaces it during the call. It also
    // means that an observer just removed may still be running or about to run.
    std::shared_ptr<std::function<void()>> o;
    {
        std::lock_guard lock(boxMutex);
        o = observer;
    }
    if (o && *o) (*o)();
}

}  // namespace

bool openInDefaultBrowser(const std::string& url) {
    // Without a display the user can still open the address elsewhere (another
    // machine, a terminal browser), so the sign-in waits for it.
    if (!Browser::hasDisplay()) {
        std::fprintf(stderr, "open this address in your browser to sign in:\n%s\n", url.c_str());
        return true;
    }
    return Browser::open(url);
}

std::string webAuth(const std::string& url, const std::string& scheme, const std::string& state,
                    const OpenURL& openInBrowser, std::stop_token stop) {
    return webAuth([url] { return url; }, scheme, state, openInBrowser, stop);
}

std::string webAuth(const Address& address, const std::string& scheme, const std::string& state,
                    const OpenURL& openInBrowser, std::stop_token stop) {
    if (stop.stop_requested()) throw AuthError(AuthError::Kind::cancelled);
    auto pending = std::make_shared<Pending>(Pending{address, scheme, state, std::make_shared<Once>()});
    // Made before the attempt is published, so an `address` that throws leaves an older attempt
    // untouched.
    const std::string url = address();
    std::shared_ptr<Pending> older;
    {
        std::lock_guard lock(boxMutex);
        // Swapping in one step leaves no moment in which a redirect could find neither attempt.
        older = std::exchange(current, pending);
    }
    if (older) older->once->finish(cancelled());
    notifyObserver();

    {
        // If a stop was requested since the check at the top, the callback runs at once, inside
        // this constructor. The test below then keeps the browser from opening for an attempt that
        // has already ended.
        std::stop_callback onStop(stop, [once = pending->once] { once->finish(cancelled()); });
        if (!stop.stop_requested() && !openInBrowser(url))
            pending->once->finish(std::make_exception_ptr(AuthError::badResponse("couldn't open the browser")));
        // A failure is held as a value so that the clean-up below runs for it just as for a
        // redirect; it is rethrown afterwards.
        std::variant<std::string, std::exception_ptr> result;
        try {
            result = pending->once->wait();
        } catch (...) {
            result = std::current_exception();
        }
        bool wasCurrent = false;
        {
            std::lock_guard lock(boxMutex);
            // Compares the pointer, not the contents: by now `current` may be empty or hold a
            // newer attempt, which must not be cleared here.
            if (current == pending) {
                current.reset();
                wasCurrent = true;
            }
        }
        if (wasCurrent) notifyObserver();
        if (auto* redirect = std::get_if<std::string>(&result)) return *redirect;
        std::rethrow_exception(std::get<std::exception_ptr>(result));
    }
}

bool isPending() {
    std::lock_guard lock(boxMutex);
    return current != nullptr;
}

bool isPendingInBrowser() { return isPending(); }

void cancelPending() {
    std::shared_ptr<Pending> pending;
    {
        std::lock_guard lock(boxMutex);
        // Once taken out under the lock, the attempt can no longer be matched by a redirect that
        // arrives now.
        pending = std::exchange(current, nullptr);
    }
    if (!pending) return;
    pending->once->finish(cancelled());
    notifyObserver();
}

std::optional<std::string> continueInBrowser() {
    std::lock_guard lock(boxMutex);
    if (!current) return std::nullopt;
    return current->address();
}

bool handleCallback(const std::string& url) {
    auto parsed = Url::parse(url);
    if (!parsed) return false;
    std::shared_ptr<Pending> pending;
    {
        std::lock_guard lock(boxMutex);
        if (!current || lowercased(parsed->scheme) != lowercased(current->scheme)) return false;
        // Going through callbackItems means the state may also come from the fragment when the
        // query has no items.
        auto items = callbackItems(url);
        auto state = items.find("state");
        if (state == items.end() || state->second != current->state) return false;
        // Claimed under the same lock as the comparison, so a second delivery of the same redirect
        // finds no attempt and returns false.
        pending = std::exchange(current, nullptr);
    }
    pending->once->finish(url);
    notifyObserver();
    return true;
}

void setPendingObserver(std::function<void()> o) {
    std::lock_guard lock(boxMutex);
    // An empty function becomes a null pointer, which notifyObserver skips.
    observer = o ? std::make_shared<std::function<void()>>(std::move(o)) : nullptr;
}

std::map<std::string, std::string> callbackItems(const std::string& url) {
    std::map<std::string, std::string> out;
    auto parsed = Url::parse(url);
    if (!parsed) return out;
    std::vector<QueryItem> items;
    if (parsed->query) items = parseQuery(*parsed->query).value_or(std::vector<QueryItem>{});
    // One item in the query is enough to leave the fragment unread, even if that item has no value
    // and is skipped below.
    if (items.empty() && parsed->fragment) items = parseQuery(*parsed->fragment).value_or(std::vector<QueryItem>{});
    // try_emplace does not overwrite, so "state=a&state=b" gives "a".
    for (auto& item : items)
        if (item.value) out.try_emplace(item.name, *item.value);
    return out;
}

// The 32 bytes of the digest become 43 characters.
std::string challenge(const std::string& verifier) { return base64urlEncode(sha256(verifier)); }

std::string authCode(const std::map<std::string, std::string>& items) {
    // Checked before the code, so an answer that carries both counts as a refusal.
    if (auto error = items.find("error"); error != items.end()) {
        if (error->second == "access_denied") throw AuthError(AuthError::Kind::accessDenied);
        throw AuthError::badResponse(error->second);
    }
    auto code = items.find("code");
    if (code == items.end() || code->second.empty()) throw AuthError::badResponse("no code");
    return code->second;
}

}  // namespace tarvel::OAuth

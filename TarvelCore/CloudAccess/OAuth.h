// The one web sign-in that may be in progress in this process.
//
// webAuth hands the authorization page to the browser and waits for the redirect of
// this attempt. Redirects arrive through handleCallback: from the loopback listener of
// the sign-in (Google) or from the application's "tarveldrive:" URL handling (Dropbox).
// Only one attempt is current: a newer webAuth, cancelPending or the caller's stop
// token ends the current one with AuthError cancelled; a redirect with another scheme
// or state is refused and the attempt keeps waiting. The first result of an attempt
// wins; later ones are dropped.
// Thread-safe: every operation may be called from any thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>

namespace tarvel::OAuth {

// Hands an address to the user's browser; true when that worked.
using OpenURL = std::function<bool(const std::string& url)>;

// The default hand-off: xdg-open when a display is reachable, returning whether it
// worked (a failure ends the sign-in rather than leaving it waiting for a page that
// never opened). Without a display the address is printed to standard error for the
// user to open, and the result is true.
bool openInDefaultBrowser(const std::string& url);

// Makes the attempt current (ending an older one with AuthError cancelled), opens
// `url` with `openInBrowser` and blocks until the redirect for `state` arrives;
// returns it. Throws AuthError cancelled (newer attempt, cancelPending, `stop`),
// AuthError badResponse "couldn't open the browser" when openInBrowser returns false.
std::string webAuth(const std::string& url, const std::string& scheme, const std::string& state,
                    const OpenURL& openInBrowser = openInDefaultBrowser, std::stop_token stop = {});
// The same, with the address to open made by `address` each time it is opened (the
// first time and at every continueInBrowser): a one-time address is good only once.
// `address` is called with the attempt's lock held and must not call back into OAuth.
using Address = std::function<std::string()>;
std::string webAuth(const Address& address, const std::string& scheme, const std::string& state,
                    const OpenURL& openInBrowser = openInDefaultBrowser, std::stop_token stop = {});

bool isPending();
// Every sign-in here runs in the browser: the same as isPending().
bool isPendingInBrowser();
// Ends the current attempt, if any, with AuthError cancelled.
void cancelPending();
// The current attempt's address for the caller to open again (a fresh one for an
// attempt made with an Address); none when nothing is pending.
std::optional<std::string> continueInBrowser();
// True when `url` is the redirect the current attempt waits for (same scheme without
// regard to case, same state) and has been delivered to it.
bool handleCallback(const std::string& url);

// Called (on the changing thread, after the change) whenever an attempt becomes
// current or stops being current. One observer; an empty function removes it.
void setPendingObserver(std::function<void()> observer);

// The redirect's items: the query's; when it has none, the fragment's read as a query.
// Items without a value are skipped; of repeated names the first counts.
std::map<std::string, std::string> callbackItems(const std::string& url);

// The PKCE S256 challenge of a verifier: unpadded base64url of SHA-256.
std::string challenge(const std::string& verifier);

// The authorization code of a redirect's items. Throws AuthError accessDenied for
// error "access_denied", badResponse with the error for any other error, and
// badResponse "no code" when the code is missing or empty.
std::string authCode(const std::map<std::string, std::string>& items);

}  // namespace tarvel::OAuth

/*
 * Checks the sign-in code from provider settings through the browser hand-off to the returned
 * code. Providers are built from a configuration and a slot, where an empty slot gives the plain
 * name and a filled one adds a suffix. OAuth::webAuth opens an address and blocks until
 * handleCallback brings a redirect with the right scheme and state, or until it is cancelled,
 * stopped or the browser fails. The pending attempt is shared by the whole process and there is
 * one at a time, so tests that start one run it on another thread and clear it afterwards. The
 * last tests cover how redirect items are read and how a code or an error comes out of them.
 */
#include "CloudAccess/AuthError.h"
#include "CloudAccess/OAuth.h"
#include "CloudAccess/OAuthProvider.h"
#include "fakes/Thrown.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <latch>
#include <optional>
#include <utility>
#include <vector>

namespace tarvel {
namespace {

using Kind = AuthError::Kind;

class OAuthProviderTest : public testing::TempHome {
protected:
    // The variable would otherwise outlive the temporary home and point later tests at a
    // configuration file that is gone.
    void TearDown() override {
        ::unsetenv("TARVELDRIVE_CONFIG");
        TempHome::TearDown();
    }
};

TEST_F(OAuthProviderTest, GoogleSlots) {
    TDConfig config("gid", "com.googleusercontent.apps.gid", "dbx", "site.test", "");
    config.googleClientSecret = "gsecret";
    OAuthProvider p = OAuthProvider::google(config, "");
    EXPECT_EQ(p.name, "google");
    EXPECT_EQ(p.clientID, "gid");
    EXPECT_EQ(p.clientSecret, "gsecret");
    EXPECT_EQ(p.authURL, "https://accounts.google.com/o/oauth2/v2/auth");
    EXPECT_EQ(p.tokenURL, "https://oauth2.googleapis.com/token");
    // The port goes into the redirect because the loopback listener's port is known only once it
    // runs.
    EXPECT_EQ(p.redirectFor(4711), "http://127.0.0.1:4711/oauth2redirect");
    EXPECT_EQ(p.authItems, (decltype(p.authItems){{"scope", "openid email https://www.googleapis.com/auth/drive.file"}}));
    EXPECT_EQ(p.requiredScopes, std::vector<std::string>{"https://www.googleapis.com/auth/drive.file"});
    EXPECT_FALSE(p.revokeURL);
    EXPECT_FALSE(p.stored);

    OAuthProvider slotted = OAuthProvider::google(config, "0a1b2c3d");
    EXPECT_EQ(slotted.name, "google-0a1b2c3d");
    ASSERT_EQ(slotted.authItems.size(), 2u);
    // A slotted account adds a prompt item after the scope, so that the account chooser is shown
    // instead of the current account being taken silently.
    EXPECT_EQ(slotted.authItems[1], (std::pair<std::string, std::string>{"prompt", "select_account"}));
}

// An empty site in the configuration falls back to tarveldrive.com; a given one replaces just the
// host of the redirect.
TEST_F(OAuthProviderTest, DropboxSlotsAndSiteFallback) {
    OAuthProvider p = OAuthProvider::dropbox(TDConfig("g", "r", "appkey", "", ""), "");
    EXPECT_EQ(p.name, "dropbox");
    EXPECT_EQ(p.clientID, "appkey");
    EXPECT_EQ(p.redirectURI, "https://tarveldrive.com/auth/dropbox");
    // Dropbox comes back through a fixed web address, so the port has no effect here, unlike with
    // Google.
    EXPECT_EQ(p.redirectFor(1), p.redirectURI);
    EXPECT_EQ(p.callbackScheme, "tarveldrive");
    EXPECT_EQ(p.authItems, (decltype(p.authItems){{"token_access_type", "offline"}}));
    EXPECT_EQ(p.revokeURL, "https://api.dropboxapi.com/2/auth/token/revoke");
    EXPECT_TRUE(p.clientSecret.empty());

    OAuthProvider slotted = OAuthProvider::dropbox(TDConfig("g", "r", "appkey", "site.test", ""), "3f09a7c1");
    EXPECT_EQ(slotted.name, "dropbox-3f09a7c1");
    EXPECT_EQ(slotted.redirectURI, "https://site.test/auth/dropbox");
    EXPECT_EQ(slotted.authItems.back(), (std::pair<std::string, std::string>{"force_reauthentication", "true"}));
}

TEST_F(OAuthProviderTest, EndpointsComeFromConfiguration) {
    // The first address ends in a slash and the second does not; both must join to their paths
    // with exactly one slash, as the expected URLs show.
    auto file = home() / "config.json";
    std::ofstream(file) << R"({"TDGoogleAccountsURL": "http://127.0.0.1:9/", "TDGoogleOAuthURL": "http://127.0.0.1:9",
                              "TDDropboxWebURL": "http://127.0.0.1:8", "TDDropboxAPIURL": "http://127.0.0.1:7"})";
    ::setenv("TARVELDRIVE_CONFIG", file.c_str(), 1);
    // The default constructor picks up the file named by the environment, so it has to run after
    // the variable is set.
    TDConfig config;
    EXPECT_EQ(OAuthProvider::google(config, "").authURL, "http://127.0.0.1:9/o/oauth2/v2/auth");
    EXPECT_EQ(OAuthProvider::google(config, "").tokenURL, "http://127.0.0.1:9/token");
    EXPECT_EQ(OAuthProvider::dropbox(config, "").authURL, "http://127.0.0.1:8/oauth2/authorize");
    EXPECT_EQ(OAuthProvider::dropbox(config, "").tokenURL, "http://127.0.0.1:7/oauth2/token");
    EXPECT_EQ(OAuthProvider::dropbox(config, "").revokeURL, "http://127.0.0.1:7/2/auth/token/revoke");
}

// SFTP has no OAuth sign-in: its provider is marked as stored and has a blank page for an address.
// An empty slot equals the default provider.
TEST_F(OAuthProviderTest, SftpPlaceholder) {
    EXPECT_EQ(OAuthProvider::sftp("0000ffff").name, "sftp-0000ffff");
    EXPECT_TRUE(OAuthProvider::sftpDefault().stored);
    EXPECT_EQ(OAuthProvider::sftpDefault(), OAuthProvider::sftp(""));
    EXPECT_EQ(OAuthProvider::sftpDefault().authURL, "about:blank");
}

TEST(AuthErrorTest, Messages) {
    EXPECT_STREQ(AuthError::badResponse("no code").what(), "the sign-in didn't finish (no code). please try again.");
    EXPECT_EQ(AuthError(Kind::signedOut).errorDescription(), "you were signed out. reconnect to keep syncing.");
    EXPECT_EQ(AuthError(Kind::cancelled).errorDescription(), "sign-in closed. try again, or open in browser.");
    EXPECT_EQ(AuthError(Kind::stateMismatch).errorDescription(), "that sign-in belonged to an older attempt. please try again.");
    EXPECT_EQ(AuthError(Kind::accessDenied).errorDescription(),
              "you didn't allow access. try again and allow access to your tarvel drive folder.");
    EXPECT_EQ(AuthError(Kind::missingScope).errorDescription(),
              "please tick the box that lets tarvel drive see its own files, then try again.");
    // Two errors are equal only when the detail text matches as well as the kind, which the later
    // tests rely on when they compare whole errors.
    EXPECT_EQ(AuthError::badResponse("a"), AuthError::badResponse("a"));
    EXPECT_NE(AuthError::badResponse("a"), AuthError::badResponse("b"));
}

// Runs webAuth on its own thread; `opened` is counted down once the browser hand-off ran.
class WebAuthTest : public ::testing::Test {
protected:
    // Returns only after the hand-off callback has run, so the attempt is already pending when the
    // test goes on. The callback must therefore be reached: a webAuth call that ended before it
    // would leave this waiting, which is why the test with an already stopped token calls webAuth
    // directly. Passing false for `browserWorks` makes the hand-off report failure.
    std::future<std::string> start(const std::string& state, std::stop_token stop = {}, bool browserWorks = true) {
        auto opened = std::make_shared<std::promise<void>>();
        auto wait = opened->get_future();
        auto f = std::async(std::launch::async, [=] {
            return OAuth::webAuth("https://auth.test/authorize?state=" + state, "tarveldrive", state,
                                  [=](const std::string& url) {
                                      opened->set_value();
                                      lastOpened = url;
                                      return browserWorks;
                                  },
                                  stop);
        });
        wait.wait();
        return f;
    }
    // The pending attempt belongs to the process, not to the fixture, so none may carry over into
    // the next test.
    void TearDown() override { OAuth::cancelPending(); }
    static inline std::string lastOpened;
};

TEST_F(WebAuthTest, MatchingRedirectEndsTheAttempt) {
    EXPECT_FALSE(OAuth::handleCallback("tarveldrive://auth?state=S&code=c"));  // nothing pending

    auto f = start("S");
    EXPECT_TRUE(OAuth::isPending());
    EXPECT_TRUE(OAuth::isPendingInBrowser());
    // Gives back the address of the running attempt, so that it can be opened again; the attempt
    // stays pending.
    EXPECT_EQ(OAuth::continueInBrowser(), "https://auth.test/authorize?state=S");
    // Each redirect that does not fit is refused and leaves the attempt waiting: another scheme,
    // no state, another state, a state in the wrong case, and text that is no URL.
    EXPECT_FALSE(OAuth::handleCallback("other://auth?state=S&code=c"));
    EXPECT_FALSE(OAuth::handleCallback("tarveldrive://auth?code=c"));
    EXPECT_FALSE(OAuth::handleCallback("tarveldrive://auth?state=T&code=c"));
    EXPECT_FALSE(OAuth::handleCallback("tarveldrive://auth?state=s&code=c"));  // states compare exactly
    EXPECT_FALSE(OAuth::handleCallback("not a url"));
    EXPECT_TRUE(OAuth::isPending());

    // The scheme is compared without regard to case, and the redirect is handed on exactly as it
    // came.
    EXPECT_TRUE(OAuth::handleCallback("TarvelDrive://auth?state=S&code=c"));
    EXPECT_EQ(f.get(), "TarvelDrive://auth?state=S&code=c");
    EXPECT_FALSE(OAuth::isPending());
    // The right state no longer helps once its attempt has ended.
    EXPECT_FALSE(OAuth::handleCallback("tarveldrive://auth?state=S&code=late"));
}

TEST_F(WebAuthTest, StateMayComeInTheFragment) {
    auto f = start("S2");
    EXPECT_TRUE(OAuth::handleCallback("tarveldrive://auth#state=S2&code=c"));
    EXPECT_EQ(f.get(), "tarveldrive://auth#state=S2&code=c");
}

// Starting B takes the single pending place, so A's waiter ends as cancelled and a late redirect
// for A is refused, while B goes on and finishes as usual.
TEST_F(WebAuthTest, NewerAttemptCancelsTheOlder) {
    auto first = start("A");
    auto second = start("B");
    EXPECT_EQ(testing::thrownBy<AuthError>([&] { first.get(); }), AuthError(Kind::cancelled));
    EXPECT_TRUE(OAuth::isPending());
    EXPECT_FALSE(OAuth::handleCallback("tarveldrive://x?state=A&code=1"));
    EXPECT_TRUE(OAuth::handleCallback("tarveldrive://x?state=B&code=2"));
    EXPECT_EQ(second.get(), "tarveldrive://x?state=B&code=2");
}

TEST_F(WebAuthTest, CancelPendingAndStopToken) {
    OAuth::cancelPending();  // nothing pending: no effect
    EXPECT_FALSE(OAuth::continueInBrowser());

    auto f = start("C");
    OAuth::cancelPending();
    EXPECT_EQ(testing::thrownBy<AuthError>([&] { f.get(); }), AuthError(Kind::cancelled));
    EXPECT_FALSE(OAuth::isPending());

    std::stop_source stop;
    auto g = start("D", stop.get_token());
    // A stop ends the wait with the same error as cancelPending, so callers need not tell the two
    // apart.
    stop.request_stop();
    EXPECT_EQ(testing::thrownBy<AuthError>([&] { g.get(); }), AuthError(Kind::cancelled));
    EXPECT_FALSE(OAuth::isPending());

    // With a token stopped beforehand, webAuth has to throw instead of waiting for a redirect.
    std::stop_source early;
    early.request_stop();
    EXPECT_THROW(OAuth::webAuth("https://auth.test", "tarveldrive", "E", [](const std::string&) { return true; },
                                early.get_token()),
                 AuthError);
}

TEST_F(WebAuthTest, BrowserThatFailsEndsTheAttempt) {
    auto f = start("F", {}, /*browserWorks=*/false);
    // No redirect will come from a browser that did not open, so the attempt ends at once and
    // gives up the pending place.
    EXPECT_EQ(testing::thrownBy<AuthError>([&] { f.get(); }), AuthError::badResponse("couldn't open the browser"));
    EXPECT_FALSE(OAuth::isPending());
}

// The default hand-off with a stand-in xdg-open on PATH that records its argument
// and exits with the status the test chose (or none at all on PATH).
class DefaultBrowserTest : public WebAuthTest {
protected:
    void SetUp() override {
        for (const char* name : {"PATH", "DISPLAY", "WAYLAND_DISPLAY"}) {
            const char* v = std::getenv(name);
            // An unset variable is kept apart from an empty one, so that TearDown can unset it
            // again rather than set it to nothing.
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        ::setenv("PATH", (dir_.path().string() + ":/usr/bin:/bin").c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("DISPLAY", ":99", 1);
    }
    // Puts the environment back first, then lets the base fixture clear the pending attempt.
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        WebAuthTest::TearDown();
    }
    // The script writes its first argument, without a newline, to a file named "opened" beside
    // itself and then exits with the given status. Further arguments would not be recorded, so an
    // address that had been split would show up as cut short.
    void installOpener(int exitStatus) {
        auto script = dir_.path() / "xdg-open";
        // The unnamed stream closes at the end of this statement. The script is then complete and
        // no longer open for writing, which Linux requires before it will run it.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/opened\"\nexit "
                              << exitStatus << "\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    // Empty when the file does not exist, which the tests read as "the opener did not run".
    std::string opened() const {
        std::ifstream in(dir_.path() / "opened");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    testing::TempDir dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DefaultBrowserTest, OpenerThatWorksGetsTheAddressAsOneArgument) {
    installOpener(0);
    // A shell would run the $(...) part and split at the space; getting the text back unchanged
    // shows that no shell handled the address.
    const std::string url = "https://auth.test/authorize?state=S&x=$(touch nope)";
    EXPECT_TRUE(OAuth::openInDefaultBrowser(url));
    EXPECT_EQ(opened(), url);
}

TEST_F(DefaultBrowserTest, OpenerThatFailsOrIsMissingEndsTheSignIn) {
    EXPECT_FALSE(OAuth::openInDefaultBrowser("https://auth.test/missing"));  // no xdg-open at all
    // The script still records the address before it exits with 3, so the test can tell an opener
    // that failed from one that was not started.
    installOpener(3);
    auto f = std::async(std::launch::async, [] {
        return OAuth::webAuth("https://auth.test/authorize?state=H", "tarveldrive", "H");
    });
    // Only a regression waits: it would sit there until cancelled.
    if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) OAuth::cancelPending();
    EXPECT_EQ(testing::thrownBy<AuthError>([&] { f.get(); }), AuthError::badResponse("couldn't open the browser"));
    EXPECT_EQ(opened(), "https://auth.test/authorize?state=H");
    EXPECT_FALSE(OAuth::isPending());
}

TEST_F(DefaultBrowserTest, WithoutADisplayTheAddressIsPrintedAndTheSignInWaits) {
    // The opener is installed although it should not run: only then does the empty record below
    // mean that it was passed over.
    installOpener(0);
    ::unsetenv("DISPLAY");
    ::testing::internal::CaptureStderr();
    // True although no browser started: a user can open the printed address elsewhere, so the
    // sign-in has to go on waiting.
    EXPECT_TRUE(OAuth::openInDefaultBrowser("https://auth.test/authorize?state=N"));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("https://auth.test/authorize?state=N\n"), std::string::npos);
    EXPECT_EQ(opened(), "");  // xdg-open is not tried
}

TEST_F(WebAuthTest, ObserverSeesChanges) {
    // Atomic because the observer may run on the thread inside webAuth while the test reads the
    // count.
    std::atomic<int> changes{0};
    OAuth::setPendingObserver([&] { ++changes; });
    auto f = start("G");
    // One call when the attempt becomes pending and one when it ends, which makes two in all.
    EXPECT_EQ(changes.load(), 1);
    EXPECT_TRUE(OAuth::handleCallback("tarveldrive://x?state=G&code=1"));
    f.get();
    EXPECT_EQ(changes.load(), 2);
    // The observer refers to the local counter, so it must be removed before the counter goes out
    // of scope.
    OAuth::setPendingObserver({});
}

TEST(OAuthItemsTest, CallbackItemsAndCodes) {
    using Items = std::map<std::string, std::string>;
    // The first of two equal names wins, and an item without "=" is left out.
    EXPECT_EQ(OAuth::callbackItems("tarveldrive://a?state=S&code=c&state=T&flag"), (Items{{"state", "S"}, {"code", "c"}}));
    EXPECT_EQ(OAuth::callbackItems("tarveldrive://a#code=c%20d&state=S"), (Items{{"code", "c d"}, {"state", "S"}}));
    // The fragment is read only when there is no query, so the code after # is ignored here.
    EXPECT_EQ(OAuth::callbackItems("tarveldrive://a?x=1#code=c"), (Items{{"x", "1"}}));
    // A plus stays a plus; only percent escapes are decoded, as with %20 above.
    EXPECT_EQ(OAuth::callbackItems("http://127.0.0.1:5/oauth2redirect?code=a+b"), (Items{{"code", "a+b"}}));

    EXPECT_EQ(OAuth::authCode({{"code", "abc"}}), "abc");
    // Returns the error that was thrown, or one with a text of its own when nothing was, so that a
    // missing throw fails the comparison.
    auto errorOf = [](const Items& items) {
        try {
            OAuth::authCode(items);
        } catch (const AuthError& e) {
            return e;
        }
        return AuthError::badResponse("none thrown");
    };
    // An error outweighs a code that came with it, and access_denied has a kind of its own, while
    // other errors keep their text.
    EXPECT_EQ(errorOf({{"error", "access_denied"}, {"code", "abc"}}), AuthError(Kind::accessDenied));
    EXPECT_EQ(errorOf({{"error", "server_error"}}), AuthError::badResponse("server_error"));
    // An empty code is treated like a missing one.
    EXPECT_EQ(errorOf({{"code", ""}}), AuthError::badResponse("no code"));
    EXPECT_EQ(errorOf({}), AuthError::badResponse("no code"));
}

// The challenge is the SHA-256 of the verifier in URL-safe base64 without padding, so 32 bytes
// give 43 characters.
TEST(OAuthItemsTest, ChallengeIsS256) {
    // RFC 7636 appendix B.
    EXPECT_EQ(OAuth::challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

}  // namespace
}  // namespace tarvel

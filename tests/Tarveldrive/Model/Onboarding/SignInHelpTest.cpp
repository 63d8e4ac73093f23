// The sign-in help row: hidden for 12 s while the sign-in sits in a sign-in window, at
// once when it is in the browser, the browser fallback, the set-up form, and a browser
// that could not be opened.
#include "Tarveldrive/Model/Onboarding/SignInHelp.h"

#include <gtest/gtest.h>

namespace tarvel::testing {
namespace {

using namespace tarvel::app;
using namespace std::chrono_literals;

struct HelpRig : SignInHelp::Program {
    FakeClock clock;
    MainQueue queue{clock};
    bool pending = true;
    bool inBrowser = false;
    bool browserOpens = true;
    std::vector<std::string> opened;
    std::vector<std::string> events;
    int cancels = 0;
    std::unique_ptr<SignInHelp> help;

    HelpRig() { help = std::make_unique<SignInHelp>(queue, *this, [this] { ++cancels; }); }

    bool isPending() override { return pending; }
    bool isPendingInBrowser() override { return inBrowser; }
    std::optional<std::string> continueInBrowser() override {
        if (!pending) return std::nullopt;
        inBrowser = true;
        return "https://accounts.example/auth?state=s1";
    }
    bool openInBrowser(const std::string& url) override {
        opened.push_back(url);
        return browserOpens;
    }
    void track(const std::string& e, const nlohmann::json&) override { events.push_back(e); }
};

TEST(SignInHelp, ASignInWindowRowRevealsAfterTwelveSeconds) {
    HelpRig rig;
    rig.help->appear();
    rig.clock.advance(11999ms);
    EXPECT_FALSE(rig.help->row().visible);
    EXPECT_EQ(rig.help->row().text, "no sign-in window?");
    EXPECT_EQ(rig.help->row().button, "open in browser");
    rig.clock.advance(1ms);
    EXPECT_TRUE(rig.help->row().visible);
}

TEST(SignInHelp, ASignInAlreadyInTheBrowserShowsAtOnce) {
    HelpRig rig;
    rig.inBrowser = true;
    rig.help->appear();
    EXPECT_EQ(rig.help->row(), (SignInHelp::Row{false, true, "finish signing in in your browser.", "open it again", "", ""}));
}

// The row appears before the sign-in starts (the connect runs first): once the
// sign-in reaches the browser, appearing again reveals it without the wait, and the
// wait's end changes nothing more.
TEST(SignInHelp, ASignInThatReachesTheBrowserLaterShowsThen) {
    HelpRig rig;
    rig.pending = false;
    rig.help->appear();
    EXPECT_TRUE(rig.help->row().settingUp);
    rig.pending = true;
    rig.inBrowser = true;
    rig.clock.advance(1s);
    EXPECT_FALSE(rig.help->shown.get());
    rig.help->appear();
    EXPECT_TRUE(rig.help->row().visible);
    EXPECT_EQ(rig.help->row().text, "finish signing in in your browser.");
    rig.help->shown.set(false);
    rig.clock.advance(SignInHelp::revealDelay);
    EXPECT_FALSE(rig.help->shown.get()) << "the wait was dropped";
}

TEST(SignInHelp, TheFallbackOpensTheAddressAndKeepsTheBrowserTexts) {
    HelpRig rig;
    rig.help->appear();
    rig.clock.advance(12s);
    rig.help->openInBrowser();
    rig.inBrowser = false;  // the sign-in's own flag not reported yet
    EXPECT_EQ(rig.help->row().text, "finish signing in in your browser.");
    EXPECT_EQ(rig.help->row().button, "open it again");
    rig.help->openInBrowser();
    EXPECT_EQ(rig.opened, (std::vector<std::string>(2, "https://accounts.example/auth?state=s1")));
    EXPECT_EQ(rig.events, (std::vector<std::string>(2, "sign_in_browser_fallback")));
}

TEST(SignInHelp, NothingPendingOpensNothingButStillCounts) {
    HelpRig rig;
    rig.pending = false;
    rig.help->openInBrowser();
    EXPECT_TRUE(rig.opened.empty());
    EXPECT_FALSE(rig.help->moved.get());
    EXPECT_EQ(rig.events, std::vector<std::string>{"sign_in_browser_fallback"});
    EXPECT_EQ(rig.help->row(), (SignInHelp::Row{true, true, "setting up your drive…", "", "", ""}));
    rig.help->cancel();
    EXPECT_EQ(rig.cancels, 1);
}

TEST(SignInHelp, ABrowserThatWontOpenShowsAnErrorAndTheAddressToCopy) {
    HelpRig rig;
    rig.browserOpens = false;
    rig.help->appear();
    rig.clock.advance(12s);
    rig.help->openInBrowser();
    const auto row = rig.help->row();
    EXPECT_FALSE(rig.help->moved.get());
    EXPECT_EQ(row.text, "no sign-in window?") << "never claims the sign-in is waiting in a browser";
    EXPECT_EQ(row.button, "open in browser");
    EXPECT_EQ(row.error, "couldn't open a browser. copy this address into one:");
    EXPECT_EQ(row.addressToCopy, "https://accounts.example/auth?state=s1");
    // A later open that works clears the error.
    rig.browserOpens = true;
    rig.help->openInBrowser();
    EXPECT_EQ(rig.help->row().error, "");
    EXPECT_EQ(rig.help->row().text, "finish signing in in your browser.");
}

TEST(SignInHelp, DestroyedBeforeTheRevealRunsNothing) {
    HelpRig rig;
    rig.help->appear();
    rig.help.reset();
    rig.clock.advance(20s);
}

}  // namespace
}  // namespace tarvel::testing

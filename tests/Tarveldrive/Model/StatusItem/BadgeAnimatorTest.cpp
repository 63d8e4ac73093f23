#include "Tarveldrive/Model/StatusItem/BadgeAnimator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarvel::app;
using namespace std::chrono_literals;

TEST(BadgeAnimatorTest, BadgeTable) {
    struct Case {
        BadgeState state;
        std::optional<std::string_view> symbol;
        std::string tooltip;
        std::string_view detail = {};
    };
    const Case cases[] = {
        {BadgeState::idle, std::nullopt, "tarvel drive"},
        {BadgeState::syncing, "arrow.up", "tarvel drive \u00B7 syncing"},
        {BadgeState::paused, "pause.circle.fill", "tarvel drive \u00B7 paused"},
        {BadgeState::offline, "wifi.slash", "tarvel drive \u00B7 offline"},
        {BadgeState::waiting, "wifi.exclamationmark", "tarvel drive \u00B7 waiting for the network"},
        {BadgeState::error, "exclamationmark.circle.fill", "tarvel drive \u00B7 needs attention"},
        {BadgeState::error, "exclamationmark.circle.fill", "tarvel drive \u00B7 home server's key changed",
         "home server's key changed"},
        {BadgeState::idle, std::nullopt, "tarvel drive", "only the error state names its cause"},
    };
    for (const Case& c : cases) EXPECT_EQ(badgeLook(c.state, 0, c.detail), (BadgeLook{c.symbol, c.tooltip}));
}

class BadgeAnimatorFixture : public ::testing::Test {
protected:
    FakeClock clock;
    MainQueue queue{clock};
    std::vector<BadgeLook> drawn;
    BadgeAnimator animator{queue, [this](const BadgeLook& look) { drawn.push_back(look); }};

    std::vector<std::string> symbols() const {
        std::vector<std::string> out;
        for (const auto& look : drawn) out.emplace_back(look.symbol.value_or("-"));
        return out;
    }
};

TEST_F(BadgeAnimatorFixture, TheFirstUpdateDrawsAndAnEqualOneDrawsNothing) {
    animator.update(BadgeState::idle);
    animator.update(BadgeState::idle);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].tooltip, "tarvel drive");
    EXPECT_FALSE(drawn[0].symbol);
    clock.advance(2s);
    EXPECT_EQ(drawn.size(), 1u);
}

TEST_F(BadgeAnimatorFixture, ANewCauseOfTheErrorStateDrawsAgain) {
    animator.update(BadgeState::error);
    animator.update(BadgeState::error, "home server's key changed");
    animator.update(BadgeState::error, "home server's key changed");
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[1].tooltip, "tarvel drive \u00B7 home server's key changed");
    animator.update(BadgeState::error);
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn[2].tooltip, "tarvel drive \u00B7 needs attention");
}

TEST_F(BadgeAnimatorFixture, SyncingStepsEveryThirtyFiveHundredthsAndResumesWhereItStopped) {
    animator.update(BadgeState::syncing);
    clock.advance(349ms);
    EXPECT_EQ(symbols(), (std::vector<std::string>{"arrow.up"}));
    clock.advance(1ms);
    clock.advance(350ms * 3);
    EXPECT_EQ(symbols(), (std::vector<std::string>{"arrow.up", "arrow.up.circle", "arrow.up.circle.fill",
                                                   "arrow.up.circle", "arrow.up"}));
    drawn.clear();
    animator.update(BadgeState::paused);
    EXPECT_FALSE(animator.spinning());
    clock.advance(2s);
    EXPECT_EQ(symbols(), (std::vector<std::string>{"pause.circle.fill"}));
    EXPECT_EQ(drawn[0].tooltip, "tarvel drive \u00B7 paused");
    drawn.clear();
    // Frame 4 was on screen; syncing again continues from it.
    animator.update(BadgeState::syncing);
    clock.advance(350ms);
    EXPECT_EQ(symbols(), (std::vector<std::string>{"arrow.up", "arrow.up.circle"}));
    EXPECT_EQ(animator.frame(), 5u);
}

TEST_F(BadgeAnimatorFixture, NoTimerOutlivesTheAnimator) {
    {
        BadgeAnimator shortLived(queue, [this](const BadgeLook& look) { drawn.push_back(look); });
        shortLived.update(BadgeState::syncing);
    }
    clock.advance(1s);
    EXPECT_EQ(drawn.size(), 1u);
}

// The onboarding's page machine: arrows and their events, the close event on a first
// run only, page 5's two forms, the theme and music buttons, and the page texts.
#include "Tarveldrive/Model/Onboarding/OnboardingFlow.h"
#include "Tarveldrive/Model/Onboarding/IllustrationTexts.h"

#include "FlowFakes.h"

#include <gtest/gtest.h>

namespace tarvel::testing {
namespace {

using app::OnboardingFlow;
using Step = OnboardingFlow::Step;

struct FlowRig : onboarding::FakeFlowSide {
    OnboardingFlow make(Step first = Step::drive, bool muted = false) { return OnboardingFlow(*this, *this, first, muted); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (auto& [e, props] : events) out.push_back(e + ":" + props.value("step", ""));
        return out;
    }
};

TEST(OnboardingFlow, FourRightArrowsGiveFourPagesAndAFifthIsNotHandled) {
    FlowRig rig;
    auto flow = rig.make();
    flow.appeared();
    EXPECT_FALSE(flow.leftArrow()) << "nothing before page 1";
    EXPECT_EQ(flow.counter(), "1 / 5");
    EXPECT_FALSE(flow.hasBack());
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(flow.rightArrow());
    EXPECT_FALSE(flow.rightArrow());
    EXPECT_EQ(flow.step(), Step::signIn);
    EXPECT_EQ(flow.counter(), "5 / 5");
    EXPECT_FALSE(flow.hasNext());
    EXPECT_EQ(rig.names(), (std::vector<std::string>{"onboarding_step:drive", "onboarding_step:drop",
                                                    "onboarding_step:open", "onboarding_step:addFrom",
                                                    "onboarding_step:signIn"}));
    for (auto& [e, props] : rig.events) EXPECT_EQ(props["replay"], false);
    EXPECT_TRUE(flow.move(0)) << "this page exists";
    EXPECT_EQ(rig.events.size(), 5u) << "and nothing was sent for it";
}

TEST(OnboardingFlow, DotsAndStepsFromRawValues) {
    FlowRig rig;
    auto flow = rig.make(Step::open);
    using Tone = OnboardingFlow::Dot::Tone;
    EXPECT_EQ(flow.dots(), (std::vector<OnboardingFlow::Dot>{
                               {7, Tone::before}, {7, Tone::before}, {22, Tone::current}, {7, Tone::after}, {7, Tone::after}}));
    EXPECT_EQ(OnboardingFlow::stepOf(4), Step::signIn);
    EXPECT_EQ(OnboardingFlow::stepOf(5), std::nullopt);
    EXPECT_EQ(OnboardingFlow::stepOf(-1), std::nullopt);
}

TEST(OnboardingFlow, ClosingAFirstRunSendsWhereTheUserLeft) {
    FlowRig rig;
    auto flow = rig.make(Step::open);
    flow.close();
    flow.disappeared();
    EXPECT_EQ(rig.closes, 1);
    EXPECT_EQ(rig.names().back(), "onboarding_closed:open");
}

TEST(OnboardingFlow, SetUpInSettingsOpensGeneralAndSendsNoClose) {
    FlowRig rig;
    auto flow = rig.make(Step::signIn);
    flow.setUpInSettings();
    flow.disappeared();
    EXPECT_TRUE(flow.finished());
    EXPECT_EQ(rig.settingsOpened, std::vector<std::string>{"general"});
    EXPECT_EQ(rig.closes, 1);
    EXPECT_TRUE(rig.events.empty());
}

TEST(OnboardingFlow, AReplayNeverSendsTheCloseAndMarksItsSteps) {
    FlowRig rig;
    rig.isOnboarded = true;
    auto flow = rig.make();
    flow.appeared();
    flow.disappeared();
    ASSERT_EQ(rig.events.size(), 1u);
    EXPECT_EQ(rig.events[0].second["replay"], true);
}

TEST(OnboardingFlow, PageFiveLabel) {
    struct Case {
        bool onboarded;
        std::vector<OnboardingFlow::ConnectedCloud> clouds;
        std::optional<std::string> label;
    } cases[] = {
        {false, {{"Work", "me@work.example"}}, std::nullopt},
        {true, {}, std::nullopt},
        {true, {{"Work", "me@work.example"}, {"nas", std::nullopt}}, "connected: me@work.example, nas"},
    };
    for (auto& c : cases) {
        FlowRig rig;
        rig.isOnboarded = c.onboarded;
        rig.connected = c.clouds;
        EXPECT_EQ(rig.make(Step::signIn).connectedLabel(), c.label);
    }
}

TEST(OnboardingFlow, ThemeIsStoredAsLightOrNight) {
    struct Case {
        bool dark;
        const char* before;
        const char* after;
    } cases[] = {{true, "night", "light"}, {false, "light", "night"}, {false, "system", "night"}, {true, "system", "light"}};
    for (auto& c : cases) {
        FlowRig rig;
        rig.theme = c.before;
        rig.make().toggleTheme(c.dark);
        EXPECT_EQ(rig.theme, c.after);
        ASSERT_EQ(rig.events.size(), 1u);
        EXPECT_EQ(rig.events[0].second,
                  (nlohmann::json{{"feature", "theme"}, {"value", c.after}, {"source", "onboarding"}}));
    }
}

TEST(OnboardingFlow, MusicTwiceStoresMutedThenPlaying) {
    FlowRig rig;
    auto flow = rig.make();
    EXPECT_EQ(flow.musicTooltip(), "mute music");
    flow.toggleMusic();
    EXPECT_EQ(flow.musicTooltip(), "play music");
    flow.toggleMusic();
    EXPECT_EQ(rig.mutedStored, (std::vector<bool>{true, false}));
    ASSERT_EQ(rig.events.size(), 2u);
    EXPECT_EQ(rig.events[0].second["value"], "off");
    EXPECT_EQ(rig.events[1].second["value"], "on");
}

TEST(OnboardingFlow, TextsNameThisSystemsThings) {
    EXPECT_EQ(OnboardingFlow::pageText(Step::drive).headline,
              "terabytes in your file manager, *zero bytes* on this computer.");
    EXPECT_NE(OnboardingFlow::pageText(Step::addFrom).body.find("press Ctrl+Alt+F and pick your cloud under “add”."),
              std::string::npos);
    EXPECT_EQ(OnboardingFlow::features()[1].title, "find anything with Ctrl+Alt+F");
    for (int i = 0; i < 5; ++i) {
        const auto t = OnboardingFlow::pageText(*OnboardingFlow::stepOf(i));
        for (const auto& word : {"finder", "mac", "menu bar", "⌃"}) {
            EXPECT_EQ(t.headline.find(word), std::string::npos) << word;
            EXPECT_EQ(t.body.find(word), std::string::npos) << word;
        }
    }
    // The file manager picture's information panel is called what this desktop's
    // file managers call it.
    EXPECT_EQ(app::illustration::infoLines()[0], "properties");
}

}  // namespace
}  // namespace tarvel::testing

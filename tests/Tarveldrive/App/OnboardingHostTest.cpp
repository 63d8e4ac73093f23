// The program's onboarding over a real model in a temporary home (offscreen): the
// pages' events reach the program's analytics, their theme button stores the theme
// in the shared settings and applies it at once, their close closes the window and
// tells the program, and the readiness guide probes the model's mount point and
// reports itself shown.
#include "SettingsWindowHarness.h"
#include "Tarveldrive/App/OnboardingHost.h"
#include "Tarveldrive/Model/Theme/ThemeSetting.h"
#include "Tarveldrive/Views/Onboarding/OnboardingView.h"
#include "Tarveldrive/Views/Onboarding/OnboardingWindow.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace tarvel::app {
namespace {

class OnboardingHostTest : public SettingsWindowHarness {
protected:
    void SetUp() override {
        SettingsWindowHarness::SetUp();
        makeApp();
        onboarding = std::make_unique<OnboardingHost>(host->model(), *actions, side, probe, sounds);
    }
    void beforeModelGoes() override { onboarding.reset(); }

    bool sent(const std::string& event) const {
        return std::find(program.events.begin(), program.events.end(), event) != program.events.end();
    }

    // This computer as ready for the drive, and where it was asked to look.
    // Probed on a background thread.
    struct ReadyProbe final : FuseProbe {
        std::mutex lock;
        std::vector<std::filesystem::path> asked;
        FuseReadiness probe(const std::filesystem::path& mountPoint, bool) override {
            std::lock_guard<std::mutex> hold(lock);
            asked.push_back(mountPoint);
            return FuseReadiness{};
        }
        std::vector<std::filesystem::path> seen() {
            std::lock_guard<std::mutex> hold(lock);
            return asked;
        }
    } probe;
    // The program's side: nothing may mount, the settings window never opens.
    struct Side final : OnboardingProgram {
        int closed = 0;
        std::vector<std::string> settingsAsked;
        void openSettings(const std::optional<std::string>& pane) override { settingsAsked.push_back(pane.value_or("")); }
        bool settingsVisibleOrMinimised() override { return false; }
        bool mayMount() override { return false; }
        void mountDrive() override {}
        void onboardingClosed() override { ++closed; }
    } side;
    std::unique_ptr<OnboardingHost> onboarding;
};

TEST_F(OnboardingHostTest, ThePagesReachTheProgram) {
    views::Theme::shared().apply(AppearanceChoice::light);
    onboarding->show();
    settle();
    ASSERT_TRUE(onboarding->open());
    OnboardingFlow* flow = onboarding->window() ? &onboarding->window()->view().flow() : nullptr;
    ASSERT_NE(flow, nullptr);
    EXPECT_TRUE(sent("onboarding_step"));

    flow->toggleTheme(false);
    EXPECT_EQ(ThemeSetting(&host->model().defaults().suite(), &host->model().settings().defaults()).currentTheme(),
              "night")
        << "stored where the settings window reads it";
    EXPECT_EQ(views::Theme::shared().appearance(), Appearance::night) << "and applied at once";
    views::Theme::shared().apply(AppearanceChoice::light);

    flow->close();
    settle();
    EXPECT_FALSE(onboarding->open());
    EXPECT_EQ(side.closed, 1);
    EXPECT_TRUE(sent("onboarding_closed"));
}

TEST_F(OnboardingHostTest, TheReadinessGuideProbesTheModelsMountPoint) {
    onboarding->showFuseGuide();
    ASSERT_TRUE(tarvel::testing::eventually([&] {
        settle();
        return !probe.seen().empty();
    }));
    EXPECT_EQ(probe.seen().front(), host->model().mountPoint());
    EXPECT_TRUE(sent("settings_guide_shown"));
}

}  // namespace
}  // namespace tarvel::app

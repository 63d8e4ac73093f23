// The onboarding in the running program: the full-screen onboarding window over the
// model's page flow (AppWindows decides when it opens, closes and comes forward), and
// the FUSE readiness guide, a floating panel that stays on top without taking the
// focus. Opening the onboarding probes this computer on background; when it is not
// ready for a user mount the guide comes up in front of the pages, so the first
// thing a new user sees is what to fix. The settings window reached from the pages
// is the program's (OnboardingProgram).
//
// The intro music is the program's music player's. X11 has no application-wide
// taskbar entry to switch, so the taskbar rule has nothing to change here.
//
// Main thread only; lives inside the shell, after the model host it reads.
#pragma once

#include "Tarveldrive/App/AppActions.h"
#include "Tarveldrive/App/OnboardingProgram.h"
#include "Tarveldrive/Model/App/AppModel.h"
#include "Tarveldrive/Model/Onboarding/AppWindows.h"
#include "Tarveldrive/Model/Onboarding/FuseGuide.h"
#include "Tarveldrive/Model/Theme/ThemeSetting.h"
#include "Tarveldrive/Views/Onboarding/FuseGuideView.h"

#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace tarvel::app {

namespace views {
class OnboardingWindow;
}

class OnboardingHost final : private WindowHost,
                             private views::FuseGuideView::Actions,
                             private FuseGuide::Program,
                             private OnboardingFlow::World {
public:
    // `probe`: this computer's readiness, probed on a background thread.
    // REQUIRES: every argument outlives this.
    OnboardingHost(AppModel& model, AppActions& actions, OnboardingProgram& program, FuseProbe& probe,
                   MusicPlayer& music);
    ~OnboardingHost() override;
    OnboardingHost(const OnboardingHost&) = delete;
    OnboardingHost& operator=(const OnboardingHost&) = delete;

    // Opens the onboarding (replacing an open one) at `step`, else at its first page,
    // and shows the readiness guide in front when the probe finds a check failing.
    void show(std::optional<OnboardingFlow::Step> step = std::nullopt);
    bool open() const { return windows_.onboardingOpen(); }
    // The onboarding, else nothing, comes forward.
    void bringFront() { windows_.bringWindowsFront(); }

    // The readiness guide on its own (a failed turn-on of the drive shows it too).
    void showFuseGuide();
    FuseGuide& fuseGuide() { return *guide_; }
    // The guide's panel while shown (tests find it by its object name too).
    QWidget* fuseGuidePanel() const { return guidePanel_.get(); }
    views::OnboardingWindow* window() const { return window_; }

private:
    // WindowHost
    void openOnboarding(OnboardingFlow& flow, bool takeFocus) override;
    void closeOnboarding() override;
    void raiseOnboarding(bool takeFocus) override;
    void buildSettings(const std::string& pane, bool takeFocus) override;
    void raiseSettings(const std::optional<std::string>& pane, bool takeFocus) override;
    bool settingsVisibleOrMinimised() const override;
    void setTaskbarEntry(bool) override {}
    // FuseGuideView::Actions
    void copy(const std::string& command) override;
    void back() override;

    // FuseGuide::Program
    std::filesystem::path mountPoint() override;
    bool wantsAllowOther() override;
    bool isMounted() override;
    void mountDrive() override;
    bool mayMount() override;
    // FuseGuide::Program and OnboardingFlow::World
    void track(const std::string& event, const nlohmann::json& properties) override;
    // OnboardingFlow::World
    bool onboarded() override;
    std::vector<OnboardingFlow::ConnectedCloud> connectedClouds() override;
    void setTheme(const std::string& theme) override;
    std::string currentTheme() override;

    void probeThenGuide();
    void guideOpenChanged(bool shown);
    void placeGuidePanel();
    // The guide in front of the onboarding's full-screen window, when both are open.
    void keepGuideAbove();

    AppModel& model_;
    AppActions& actions_;
    OnboardingProgram& program_;
    FuseProbe& probe_;
    ThemeSetting theme_;
    AppWindows windows_;
    std::unique_ptr<FuseGuide> guide_;
    // A closed window is deleted on a later turn of the event loop: the close arrives
    // from inside the window's own key or button handler.
    views::OnboardingWindow* window_ = nullptr;
    std::unique_ptr<QWidget> guidePanel_;
    std::vector<Subscription> subscriptions_;
    // While the guide's panel is shown: it follows the guide's rows.
    std::vector<Subscription> panelSubscriptions_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarvel::app

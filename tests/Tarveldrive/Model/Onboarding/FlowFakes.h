// The onboarding pages' application and window, recorded: a stand-in for both of the
// flow's ports. The tests set what the application reads as by hand.
#pragma once

#include "Tarveldrive/Model/Onboarding/OnboardingFlow.h"

#include <string>
#include <utility>
#include <vector>

namespace tarvel::testing::onboarding {

struct FakeFlowSide : app::OnboardingFlow::World, app::OnboardingFlow::Frame {
    bool isOnboarded = false;
    std::vector<app::OnboardingFlow::ConnectedCloud> connected;
    std::vector<std::pair<std::string, nlohmann::json>> events;
    std::vector<std::string> settingsOpened;
    int closes = 0;
    std::string theme = "system";
    std::vector<std::string> themesStored;
    std::vector<bool> mutedStored;

    bool onboarded() override { return isOnboarded; }
    std::vector<app::OnboardingFlow::ConnectedCloud> connectedClouds() override { return connected; }
    void track(const std::string& event, const nlohmann::json& properties) override {
        events.emplace_back(event, properties);
    }
    void setTheme(const std::string& value) override {
        themesStored.push_back(value);
        theme = value;
    }
    std::string currentTheme() override { return theme; }
    void openSettings(const std::string& pane) override { settingsOpened.push_back(pane); }
    void closeOnboarding() override { ++closes; }
    void setOnboardingMuted(bool muted) override { mutedStored.push_back(muted); }

    std::vector<std::string> eventNames() const {
        std::vector<std::string> out;
        for (const auto& [event, properties] : events) out.push_back(event);
        return out;
    }
};

}  // namespace tarvel::testing::onboarding

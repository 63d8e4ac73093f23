// The five onboarding pages as a small machine: the page shown, moving between pages
// (no wrap-around; an arrow at either end is not handled), the events a page change,
// a close and the top bar's buttons send, and every text of the pages.
//
// "onboarding_step" goes out when the window appears and after every page change, with
// whether this is a replay (the user was onboarded already); "onboarding_closed" only
// when a first run is left any way but "set up in settings". The flow never sets the
// onboarded flag itself.
//
// Confined to the main queue; one flow per open onboarding window.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tarvel::app {

class OnboardingFlow {
public:
    enum class Step { drive = 0, drop = 1, open = 2, addFrom = 3, signIn = 4 };
    static constexpr int pageCount = 5;

    // A connected cloud as page 5 names it.
    struct ConnectedCloud {
        std::string name;
        std::optional<std::string> email;
    };

    // Port: what the pages read of the application and change in it. The program
    // implements all of it; the tests' fakes implement the same interface.
    class World {
    public:
        virtual ~World() = default;
        virtual bool onboarded() = 0;
        virtual std::vector<ConnectedCloud> connectedClouds() = 0;
        virtual void track(const std::string& event, const nlohmann::json& properties) = 0;
        // The theme setting: "light", "night" or "system".
        virtual void setTheme(const std::string& theme) = 0;
        virtual std::string currentTheme() = 0;
    };

    // Port: the window around the pages (AppWindows).
    class Frame {
    public:
        virtual ~Frame() = default;
        // Opens the settings window on a pane.
        virtual void openSettings(const std::string& pane) = 0;
        virtual void closeOnboarding() = 0;
        // Stores "onboardingMuted" and stops or starts the music.
        virtual void setOnboardingMuted(bool muted) = 0;
    };

    struct PageText {
        std::string headline;  // *words* are emphasised
        std::string body;
    };
    struct Feature {
        std::string symbol;
        std::string title;
        std::string line;
    };
    // One dot of the bottom bar.
    struct Dot {
        double width = 7;
        enum class Tone { current, before, after } tone = Tone::after;
        friend bool operator==(const Dot&, const Dot&) = default;
    };

    // REQUIRES: both ports outlive the flow.
    OnboardingFlow(World& world, Frame& frame, Step first, bool muted);

    Step step() const { return step_; }
    bool finished() const { return finished_; }
    bool muted() const { return muted_; }

    static std::optional<Step> stepOf(int raw);
    static std::string name(Step step);

    // Moves by `delta` pages; true when the target page exists (it may be this one).
    bool move(int delta);
    // Arrow keys: whether the press was handled.
    bool rightArrow() { return move(1); }
    bool leftArrow() { return move(-1); }

    void appeared();
    void disappeared();

    // Page 5's buttons and the top bar's.
    void setUpInSettings();
    void done();
    void close();
    void toggleTheme(bool darkScheme);
    void toggleMusic();

    // "3 / 5".
    std::string counter() const;
    std::vector<Dot> dots() const;
    bool hasBack() const { return step_ != Step::drive; }
    bool hasNext() const { return step_ != Step::signIn; }
    // Page 5 on a replay with a connected cloud: "connected: a@b.c, Work"; else none
    // (the page then offers "set up in settings").
    std::optional<std::string> connectedLabel() const;
    std::string musicTooltip() const;

    static PageText pageText(Step step);
    static std::vector<Feature> features();
    static const char* setUpHint;
    static const char* privacyLine;

private:
    void sendStep();

    World& world_;
    Frame& frame_;
    Step step_;
    bool finished_ = false;
    bool muted_;
};

}  // namespace tarvel::app
